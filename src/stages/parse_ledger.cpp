/*
 * Keeps one parse account per language spec and code text, found by a hash of the text and its
 * size. begin_pass opens a new count, account() adds an allowance when the current pass has met a
 * text more often than any earlier pass, and carry() makes a rewritten text share the entry of its
 * source.
 */
#include "stages/parse_ledger.h"

#include "siphash.h"

namespace tersify {

ParseLedger::Key ParseLedger::key_of(const LangSpec& spec, std::string_view code) {
  return Key{&spec, siphash13(0x7061727365206c65ULL, 0x6467657220736970ULL, code), code.size()};
}

size_t ParseLedger::entry_for(const Key& key, uint64_t size) {
  const auto [it, added] = index_.try_emplace(key, entries_.size());
  // A new entry starts with no allowance; account() gives the first one when it meets the text.
  if (added) entries_.push_back(Entry{ParseAccount{0, false}, size, 0, 0, 0});
  return it->second;
}

void ParseLedger::begin_pass() { ++pass_; }

ParseAccount& ParseLedger::account(const LangSpec& spec, std::string_view code) {
  Entry& e = entries_[entry_for(key_of(spec, code), code.size())];
  if (e.pass != pass_) {
    e.pass = pass_;
    e.met = 0;
  }
  // Example: a text met twice in pass 1 gets two allowances, since met reaches 1 and then 2 while
  // copies is 0 and then 1. Met once in pass 2, it gets none, since 1 does not exceed 2.
  if (++e.met > e.copies) {
    ++e.copies;
    e.account.work_left += parse_account_for(e.size).work_left;
  }
  return e.account;
}

const ParseAccount* ParseLedger::find(const LangSpec& spec, std::string_view code) const {
  const auto it = index_.find(key_of(spec, code));
  return it == index_.end() ? nullptr : &entries_[it->second].account;
}

void ParseLedger::carry(const LangSpec& spec, std::string_view code, std::string_view rewritten) {
  if (rewritten == code) return;
  const size_t from = entry_for(key_of(spec, code), code.size());
  // The rewritten text's key points at the same entry index, so both texts share one account.
  index_.insert_or_assign(key_of(spec, rewritten), from);
}

}  // namespace tersify
