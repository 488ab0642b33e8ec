/*
 * Maps each Encoding to an embedded rank blob and builds, on first use, the rank table and the
 * BytePairEncoding for it. Rank tables come from the start and end symbols of the blobs through
 * load_ranks. Encodings come from build_encoding, which pairs a table with a pattern and a
 * special-token list. bpe_for and the per-blob accessors cache each result as a function-local
 * static reference to a heap object that is never deleted. A blob that fails to load or an
 * encoding that fails to build prints a message and aborts the process.
 */
#include "vocab.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tersify {

namespace {

// One entry of the generated special-token tables included below; specials() turns an array of
// them into SpecialToken values.
struct SpecialTokenDef {
  const char* text;
  uint32_t rank;
};

#include "tiktoken/tiktoken_meta.inc"

}  // namespace

// The rank blobs, embedded by the generated assembler file.
#define TERSIFY_VOCAB_BLOB(id)                                                   \
  extern "C" __attribute__((visibility("hidden"))) const char tersify_vocab_##id[]; \
  extern "C" __attribute__((visibility("hidden"))) const char tersify_vocab_##id##_end[];
// Each blob runs from its symbol up to the matching _end symbol, so its byte count is the
// difference of the two addresses.
TERSIFY_VOCAB_BLOB(r50k)
TERSIFY_VOCAB_BLOB(p50k)
TERSIFY_VOCAB_BLOB(cl100k)
TERSIFY_VOCAB_BLOB(o200k)
#undef TERSIFY_VOCAB_BLOB

namespace {

// Embedded data that does not load is a broken build, not a runtime condition.
[[noreturn]] void broken(const char* what, const EngineError& e) {
  std::fprintf(stderr, "tersify: embedded vocabulary %s is unusable: %s\n", what,
               e.full_text().c_str());
  std::abort();
}

// Tables and encodings live for the whole process and are never freed, so a count
// running while the process exits never sees a destroyed table.
const RankTable& load_ranks(const char* name, const char* begin, const char* end) {
  // Parses the whole blob; on error broken() never returns, so the reference returned below always
  // refers to a loaded table.
  auto t = RankTable::from_blob(std::string_view(begin, static_cast<size_t>(end - begin)));
  if (!t.ok()) broken(name, t.error());
  return *new RankTable(std::move(t).value());
}

// The static reference is set once, by the first call, even when several threads call at the same
// time; later calls return the same table.
const RankTable& r50k_ranks() {
  static const RankTable& t = load_ranks("r50k", tersify_vocab_r50k, tersify_vocab_r50k_end);
  return t;
}
const RankTable& p50k_ranks() {
  static const RankTable& t = load_ranks("p50k", tersify_vocab_p50k, tersify_vocab_p50k_end);
  return t;
}
const RankTable& cl100k_ranks() {
  static const RankTable& t =
      load_ranks("cl100k", tersify_vocab_cl100k, tersify_vocab_cl100k_end);
  return t;
}
const RankTable& o200k_ranks() {
  static const RankTable& t = load_ranks("o200k", tersify_vocab_o200k, tersify_vocab_o200k_end);
  return t;
}

// Copies a fixed-size array of definitions into a vector in order; N comes from the array type, so
// the generated tables need no separate count.
template <size_t N>
std::vector<SpecialToken> specials(const SpecialTokenDef (&defs)[N]) {
  std::vector<SpecialToken> out;
  for (const auto& d : defs) out.push_back({d.text, d.rank});
  return out;
}

// o200k_harmony: o200k_base's ranks and pattern with the harmony chat-format tokens.
std::vector<SpecialToken> harmony_specials() {
  // The ten named tokens come first; the loop then gives every remaining rank from 200000 through
  // 201087 a reserved name.
  std::vector<SpecialToken> out = {
      {"<|startoftext|>", 199998}, {"<|endoftext|>", 199999}, {"<|return|>", 200002},
      {"<|constrain|>", 200003},   {"<|channel|>", 200005},   {"<|start|>", 200006},
      {"<|end|>", 200007},         {"<|message|>", 200008},   {"<|call|>", 200012},
      {"<|endofprompt|>", 200018},
  };
  for (uint32_t r = 200000; r <= 201087; ++r) {
    // These are exactly the named ranks inside the loop's range, so no rank gets two names:
    // 200004, for example, is not named and becomes <|reserved_200004|>.
    bool named = r == 200002 || r == 200003 || (r >= 200005 && r <= 200008) || r == 200012 ||
                 r == 200018;
    if (!named) out.push_back({"<|reserved_" + std::to_string(r) + "|>", r});
  }
  return out;
}

// Encodings that share a vocabulary get the same cached table, so o200k_harmony and o200k_base
// load the o200k blob once between them; R50kBase and Gpt2 break to the final return, which also
// serves any value outside the enumerators.
const RankTable& ranks_for(Encoding e) {
  switch (e) {
    case Encoding::O200kHarmony:
    case Encoding::O200kBase: return o200k_ranks();
    case Encoding::Cl100kBase: return cl100k_ranks();
    case Encoding::P50kBase:
    case Encoding::P50kEdit: return p50k_ranks();
    case Encoding::R50kBase:
    case Encoding::Gpt2: break;
  }
  return r50k_ranks();
}

// Builds over the shared rank table and keeps the result on the heap for the life of the process;
// a failed build aborts with the encoding's name.
const BytePairEncoding& build_or_die(Encoding e) {
  auto r = build_encoding(e, ranks_for(e));
  if (!r.ok()) broken(std::string(encoding_name(e)).c_str(), r.error());
  return *new BytePairEncoding(std::move(r).value());
}

}  // namespace

std::string_view encoding_name(Encoding e) {
  switch (e) {
    case Encoding::O200kHarmony: return "o200k_harmony";
    case Encoding::O200kBase: return "o200k_base";
    case Encoding::Cl100kBase: return "cl100k_base";
    case Encoding::P50kBase: return "p50k_base";
    case Encoding::R50kBase: return "r50k_base";
    case Encoding::P50kEdit: return "p50k_edit";
    case Encoding::Gpt2: return "gpt2";
  }
  return "";
}

// Linear search comparing against encoding_name, so a name matches only exactly and
// case-sensitively; an unknown name gives nullopt.
std::optional<Encoding> encoding_from_name(std::string_view name) {
  for (Encoding e : kAllEncodings)
    if (encoding_name(e) == name) return e;
  return std::nullopt;
}

// The same bytes load_ranks parses, chosen by the same encoding-to-blob mapping as ranks_for, but
// neither parsed nor cached.
std::string_view embedded_rank_blob(Encoding e) {
  auto view = [](const char* begin, const char* end) {
    return std::string_view(begin, static_cast<size_t>(end - begin));
  };
  switch (e) {
    case Encoding::O200kHarmony:
    case Encoding::O200kBase: return view(tersify_vocab_o200k, tersify_vocab_o200k_end);
    case Encoding::Cl100kBase: return view(tersify_vocab_cl100k, tersify_vocab_cl100k_end);
    case Encoding::P50kBase:
    case Encoding::P50kEdit: return view(tersify_vocab_p50k, tersify_vocab_p50k_end);
    case Encoding::R50kBase:
    case Encoding::Gpt2: break;
  }
  return view(tersify_vocab_r50k, tersify_vocab_r50k_end);
}

// Each encoding pairs the given ranks with its own pattern and special tokens; only o200k_harmony
// builds its list at run time, the others copy a generated table.
Result<BytePairEncoding> build_encoding(Encoding e, const RankTable& ranks) {
  std::string name(encoding_name(e));
  switch (e) {
    case Encoding::O200kHarmony:
      return BytePairEncoding::create(name, ranks, kTiktokenPattern_o200k, harmony_specials());
    case Encoding::O200kBase:
      return BytePairEncoding::create(name, ranks, kTiktokenPattern_o200k,
                                      specials(kTiktokenSpecials_o200k));
    case Encoding::Cl100kBase:
      return BytePairEncoding::create(name, ranks, kTiktokenPattern_cl100k,
                                      specials(kTiktokenSpecials_cl100k));
    case Encoding::P50kBase:
      return BytePairEncoding::create(name, ranks, kTiktokenPattern_p50k,
                                      specials(kTiktokenSpecials_p50k));
    case Encoding::P50kEdit:
      return BytePairEncoding::create(name, ranks, kTiktokenPattern_p50k_edit,
                                      specials(kTiktokenSpecials_p50k_edit));
    case Encoding::R50kBase:
      return BytePairEncoding::create(name, ranks, kTiktokenPattern_r50k,
                                      specials(kTiktokenSpecials_r50k));
    case Encoding::Gpt2: break;
  }
  // Gpt2, and any value outside the enumerators, get the gpt2 pattern and specials.
  return BytePairEncoding::create(name, ranks, kTiktokenPattern_gpt2,
                                  specials(kTiktokenSpecials_gpt2));
}

const BytePairEncoding& bpe_for(Encoding e) {
  // One function-local static per encoding: built on first use, once, thread-safely.
  switch (e) {
    case Encoding::O200kHarmony: { static const BytePairEncoding& x = build_or_die(e); return x; }
    case Encoding::O200kBase: { static const BytePairEncoding& x = build_or_die(e); return x; }
    case Encoding::Cl100kBase: { static const BytePairEncoding& x = build_or_die(e); return x; }
    case Encoding::P50kBase: { static const BytePairEncoding& x = build_or_die(e); return x; }
    case Encoding::R50kBase: { static const BytePairEncoding& x = build_or_die(e); return x; }
    case Encoding::P50kEdit: { static const BytePairEncoding& x = build_or_die(e); return x; }
    case Encoding::Gpt2: break;
  }
  // Gpt2 breaks out of the switch so that this static also serves any value outside the
  // enumerators.
  static const BytePairEncoding& gpt2 = build_or_die(Encoding::Gpt2);
  return gpt2;
}

}  // namespace tersify
