#include "stages/parse_ledger.h"

#include "siphash.h"

namespace tersify {

ParseLedger::Key ParseLedger::key_of(const LangSpec& spec, std::string_view code) {
  return Key{&spec, siphash13(0x7061727365206c65ULL, 0x6467657220736970ULL, code), code.size()};
}

ParseAccount& ParseLedger::account(const LangSpec& spec, std::string_view code) {
  const auto [it, added] = index_.try_emplace(key_of(spec, code), accounts_.size());
  if (added) accounts_.push_back(parse_account_for(code.size()));
  return accounts_[it->second];
}

void ParseLedger::carry(const LangSpec& spec, std::string_view code, std::string_view rewritten) {
  if (rewritten == code) return;
  const size_t from = index_.try_emplace(key_of(spec, code), accounts_.size()).first->second;
  if (from == accounts_.size()) accounts_.push_back(parse_account_for(code.size()));
  index_.insert_or_assign(key_of(spec, rewritten), from);
}

}  // namespace tersify
