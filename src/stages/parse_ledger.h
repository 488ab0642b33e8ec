// The parse accounts of one call's fenced code blocks. The stages that parse fenced code
// (skeleton, minify-code) share one ledger per call, so that a block costs one account
// over all of them: the parses of the block, of its pieces, of what a stage rewrote it
// to, and of each check of a rewrite. A block that gave up in one stage is left as
// written by every later one, at no cost.
//
// Blocks of the same language and text share an account, which holds one block's
// allowance for each copy of the text that one pass over the blocks met: copies cost
// what different blocks of their size cost, and when one gives up, every copy stays as
// written.
//
// A ledger belongs to one call on one thread; it is not shared between threads.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "stages/lang_spec.h"

namespace tersify {

class ParseLedger {
 public:
  // Starts a pass over the blocks of the request, in which account() meets each block
  // once.
  void begin_pass();

  // The account of a block met in the current pass, opened with
  // parse_account_for(code.size()) when the ledger has none for its text, and given
  // another such allowance when the pass met more copies of the text than any pass
  // before. The reference stays valid for the ledger's life.
  ParseAccount& account(const LangSpec& spec, std::string_view code);

  // The account of a text, when there is one; meets no block.
  const ParseAccount* find(const LangSpec& spec, std::string_view code) const;

  // From now on `rewritten`, code a stage made from `code`, draws on the account of
  // `code`.
  void carry(const LangSpec& spec, std::string_view code, std::string_view rewritten);

 private:
  struct Key {
    const LangSpec* spec = nullptr;
    uint64_t hash = 0;
    uint64_t size = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return static_cast<size_t>(k.hash); }
  };
  struct Entry {
    ParseAccount account;
    uint64_t size = 0;    // of the text the account was opened for
    uint64_t copies = 0;  // allowances given
    uint64_t pass = 0;    // the last pass that met it, and how often
    uint64_t met = 0;
  };
  static Key key_of(const LangSpec& spec, std::string_view code);
  size_t entry_for(const Key& key, uint64_t size);

  std::deque<Entry> entries_;  // stable references
  std::unordered_map<Key, size_t, KeyHash> index_;
  uint64_t pass_ = 0;
};

}  // namespace tersify
