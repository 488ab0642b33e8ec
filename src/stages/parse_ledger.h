// The parse accounts of one call's fenced code blocks. The stages that parse fenced code
// (skeleton, minify-code) share one ledger per call, so that a block costs one account
// over all of them: the parses of the block, of its pieces, of what a stage rewrote it
// to, and of each check of a rewrite. A block that gave up in one stage is left as
// written by every later one, at no cost.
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
  // The account of the code of a block under a language, opened with
  // parse_account_for(code.size()) when the ledger has none for that text. The
  // reference stays valid for the ledger's life.
  ParseAccount& account(const LangSpec& spec, std::string_view code);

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
  static Key key_of(const LangSpec& spec, std::string_view code);

  std::deque<ParseAccount> accounts_;  // stable references
  std::unordered_map<Key, size_t, KeyHash> index_;
};

}  // namespace tersify
