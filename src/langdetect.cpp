/*
 * Guesses the language of a UTF-8 text in two stages. detect_language decodes the text into code
 * points, maps each one to scripts through disjoint intervals, and counts letters per script.
 * build_tables builds those intervals and the per-language trigram profiles once, from franc_data,
 * on the first call to tables(); after that they are only read. If the winning script has no
 * profile group, the answer is cmn or jpn (for Han and kana) or the script's own name, with the
 * script's share as confidence. Otherwise by_trigrams ranks the text's trigrams against the
 * profiles of that script's group.
 */
#include "langdetect.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "franc_data.h"

namespace tersify {
namespace {

// The same number serves as the profile cutoff and as the per-trigram distance charged when a
// profile lacks a trigram.
constexpr int kMaxRank = 300;           // profile length; also the penalty for a missing trigram
// Texts with fewer code points mapped to any script than this return the default "und" guess.
constexpr size_t kMinLetters = 10;
// Han-and-kana text counts as Japanese when kana make up more than this fraction of those
// characters.
constexpr double kKanaShareForJapanese = 0.2;

// Languages considered within the scripts that many languages share. Other scripts with
// profiles (Hebrew, Ethiopic, Myanmar) use every profile they have.
constexpr std::string_view kCandidates[] = {
    // Latin
    "eng", "spa", "por", "fra", "deu", "ita", "nld", "pol", "ces", "slk", "slv", "hrv", "bos",
    "srp", "ron", "hun", "fin", "ekk", "lit", "lvs", "swe", "dan", "nob", "cat", "tur", "azj",
    "uzn", "vie", "ind", "zlm", "tgl", "jav", "swh", "hau", "yor", "zul", "som", "afr", "als",
    // Cyrillic
    "rus", "ukr", "bel", "bul", "mkd", "kaz",
    // Arabic
    "arb", "urd", "pes", "pbu",
    // Devanagari
    "hin", "mar", "npi"};
// Profiles in these scripts are kept only if their code appears in kCandidates; profiles in any
// other script are all kept.
constexpr std::string_view kSharedScripts[] = {"Latin", "Cyrillic", "Arabic", "Devanagari"};

// Three code points packed 21 bits each.
using TrigramKey = uint64_t;
// A code point is at most 0x10FFFF and fits in 21 bits, so the three fields never overlap within
// 63 bits.
inline TrigramKey pack(UChar32 a, UChar32 b, UChar32 c) {
  return (static_cast<uint64_t>(a) << 42) | (static_cast<uint64_t>(b) << 21) | static_cast<uint64_t>(c);
}

struct Language {
  std::string_view code;
  std::string_view script;
};

struct ProfileEntry {
  uint16_t language;
  uint16_t rank;
};

struct ScriptGroup {
  std::string_view name;
  std::vector<uint16_t> languages;  // indices into Tables::languages
};

struct Interval {
  UChar32 first, last;
  uint32_t scripts;  // bit i: franc_data::kScripts[i]
};

// trigrams maps each packed trigram to every kept profile that lists it, together with its rank in
// that profile.
struct Tables {
  std::vector<Language> languages;
  std::vector<ScriptGroup> groups;
  std::unordered_map<TrigramKey, std::vector<ProfileEntry>> trigrams;
  std::vector<Interval> intervals;  // sorted, disjoint
  int cmn = -1, jpn = -1;           // script indices of the Han and Japanese expressions
};

bool contains(const auto& list, std::string_view v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

void add_profile(Tables& t, const franc_data::Profile& p, uint16_t index) {
  std::string_view all = p.trigrams;
  uint16_t rank = 0;
  size_t start = 0;
  // A profile is a '|'-separated list, most frequent first, so position gives the rank. Example:
  // in "abc|bcd", abc gets rank 0 and bcd rank 1.
  while (start <= all.size() && rank < kMaxRank) {
    size_t bar = all.find('|', start);
    if (bar == std::string_view::npos) bar = all.size();
    std::string_view tri = all.substr(start, bar - start);
    UChar32 cps[3];
    int n = 0;
    int32_t i = 0;
    const int32_t len = static_cast<int32_t>(tri.size());
    // Decoding stops at a fourth code point. Only entries of exactly three are stored, but a
    // skipped entry still uses up a rank.
    while (i < len && n < 4) {
      UChar32 c;
      U8_NEXT(tri.data(), i, len, c);
      if (n < 3) cps[n] = c;
      ++n;
    }
    if (n == 3) t.trigrams[pack(cps[0], cps[1], cps[2])].push_back({index, rank});
    ++rank;
    start = bar + 1;
  }
}

Tables build_tables() {
  Tables t;
  for (const auto& p : franc_data::kProfiles) {
    std::string_view script = p.script, code = p.code;
    if (contains(kSharedScripts, script) && !contains(kCandidates, code)) continue;
    auto index = static_cast<uint16_t>(t.languages.size());
    t.languages.push_back({code, script});
    auto g = std::find_if(t.groups.begin(), t.groups.end(), [&](const ScriptGroup& s) { return s.name == script; });
    // Groups are created in the order their script first appears among the kept profiles.
    if (g == t.groups.end()) g = t.groups.insert(t.groups.end(), ScriptGroup{script, {}});
    g->languages.push_back(index);
    add_profile(t, p, index);
  }

  // Flatten the overlapping script ranges into disjoint intervals carrying a bit set.
  std::vector<std::pair<UChar32, int>> events;  // (+i at first, -(i+1) after last)
  const size_t script_count = std::size(franc_data::kScripts);
  static_assert(std::size(franc_data::kScripts) <= 32);
  for (size_t s = 0; s < script_count; ++s) {
    const auto& sc = franc_data::kScripts[s];
    if (std::string_view(sc.name) == "cmn") t.cmn = static_cast<int>(s);
    if (std::string_view(sc.name) == "jpn") t.jpn = static_cast<int>(s);
    for (unsigned r = 0; r < sc.count; ++r) {
      // A range opens with +(s+1) at its first code point and closes with -(s+1) just past its
      // last. After sorting, closings at a point come before openings there.
      events.emplace_back(static_cast<UChar32>(sc.ranges[r].first), static_cast<int>(s) + 1);
      events.emplace_back(static_cast<UChar32>(sc.ranges[r].last) + 1, -(static_cast<int>(s) + 1));
    }
  }
  std::sort(events.begin(), events.end());
  // depth counts the overlapping ranges of each script, so one range ending while another still
  // covers the point keeps that script's bit set.
  std::array<int, 32> depth{};
  uint32_t mask = 0;
  for (size_t i = 0; i < events.size();) {
    UChar32 at = events[i].first;
    for (; i < events.size() && events[i].first == at; ++i) {
      int s = std::abs(events[i].second) - 1;
      depth[s] += events[i].second > 0 ? 1 : -1;
      if (depth[s] > 0) mask |= 1u << s; else mask &= ~(1u << s);
    }
    // Each interval spans from this event point up to the next one, or up to the end of Unicode
    // after the last event. Points whose mask is empty form gaps and are not stored.
    UChar32 next = i < events.size() ? events[i].first : 0x110000;
    if (mask && next > at) t.intervals.push_back({at, next - 1, mask});
  }
  return t;
}

const Tables& tables() {
  // A function-local static is initialised once, even when the first calls come from several
  // threads at the same time.
  static const Tables t = build_tables();
  return t;
}

// The scripts of `c`, and the range around `c` that has the same scripts.
uint32_t scripts_of(const Tables& t, UChar32 c, UChar32& first, UChar32& last) {
  // upper_bound finds the first interval starting after c, so only the interval before it can
  // contain c.
  auto it = std::upper_bound(t.intervals.begin(), t.intervals.end(), c,
                             [](UChar32 v, const Interval& iv) { return v < iv.first; });
  // Gap between the previous interval (if any) and `it` (if any).
  first = it == t.intervals.begin() ? 0 : std::prev(it)->last + 1;
  // When c falls in a gap, first..last describe that gap, which lets the caller cache a zero mask
  // for the whole gap.
  last = it == t.intervals.end() ? 0x10FFFF : it->first - 1;
  if (it != t.intervals.begin() && c <= std::prev(it)->last) {
    first = std::prev(it)->first;
    last = std::prev(it)->last;
    return std::prev(it)->scripts;
  }
  return 0;
}

// JavaScript's \s, which the profiles were built with.
bool is_js_space(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The text as the profiles saw it: ASCII punctuation and digits (U+0021..U+0040) and
// white space become single spaces, lowercase, padded with one space on each side.
std::vector<UChar32> normalised(const std::vector<UChar32>& cps) {
  std::vector<UChar32> out;
  out.reserve(cps.size() + 2);
  out.push_back(' ');
  for (UChar32 c : cps) {
    // U+0021..U+0040 covers ASCII punctuation and digits. Runs of these and of white space
    // collapse to a single space.
    if ((c >= 0x21 && c <= 0x40) || is_js_space(c)) {
      if (out.back() != ' ') out.push_back(' ');
    } else {
      // ASCII letters are lowered directly; every other code point goes through ICU's u_tolower.
      out.push_back(c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) : u_tolower(c));
    }
  }
  if (out.back() != ' ') out.push_back(' ');
  return out;
}

LanguageGuess by_trigrams(const Tables& t, const ScriptGroup& group, const std::vector<UChar32>& cps) {
  std::vector<UChar32> s = normalised(cps);
  struct Count {
    int count;
    size_t first;
  };
  std::unordered_map<TrigramKey, Count> counts;
  // This counts every window of three, including windows over the padding. Example: "ab" becomes "
  // ab ", which gives " ab" and "ab ".
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    auto [it, fresh] = counts.try_emplace(pack(s[i], s[i + 1], s[i + 2]), Count{0, i});
    ++it->second.count;
  }
  std::vector<std::pair<TrigramKey, Count>> ranked(counts.begin(), counts.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    // Ordering by count and then by earliest first occurrence keeps the ranking deterministic when
    // counts tie.
    return a.second.count != b.second.count ? a.second.count > b.second.count : a.second.first < b.second.first;
  });
  if (ranked.size() > static_cast<size_t>(kMaxRank)) ranked.resize(kMaxRank);
  if (ranked.empty() || group.languages.empty()) return {};

  // distance[l] = sum over the text's trigrams of |rank in text - rank in profile|,
  // kMaxRank when the profile lacks it.
  std::vector<long> distance(t.languages.size(), 0);
  std::vector<char> in_group(t.languages.size(), 0);
  for (uint16_t l : group.languages) in_group[l] = 1;
  // Each candidate starts as though every text trigram were missing. Each match then swaps its
  // kMaxRank charge for the real rank gap. Example: 100 trigrams start at 30000, and a trigram at
  // text rank 5 and profile rank 8 subtracts 297.
  const long missing_total = static_cast<long>(ranked.size()) * kMaxRank;
  for (uint16_t l : group.languages) distance[l] = missing_total;
  for (size_t r = 0; r < ranked.size(); ++r) {
    auto it = t.trigrams.find(ranked[r].first);
    if (it == t.trigrams.end()) continue;
    for (const ProfileEntry& e : it->second) {
      if (!in_group[e.language]) continue;
      long diff = std::abs(static_cast<long>(r) - static_cast<long>(e.rank));
      distance[e.language] += diff - kMaxRank;
    }
  }

  // A score is (kScale - distance) / kScale. Example: a distance of 45000 gives 0.5.
  constexpr double kScale = static_cast<double>(kMaxRank) * kMaxRank;
  int best = -1, second = -1;
  // One pass keeps the two smallest distances. On a tie, the language that comes earlier in the
  // group wins.
  for (uint16_t l : group.languages) {
    if (best < 0 || distance[l] < distance[best]) {
      second = best;
      best = l;
    } else if (second < 0 || distance[l] < distance[second]) {
      second = l;
    }
  }
  const double best_score = (kScale - static_cast<double>(distance[best])) / kScale;
  // With a single candidate, confidence is all or nothing, depending on whether its score is
  // positive.
  if (second < 0) return {t.languages[best].code, best_score > 0 ? 1.0 : 0.0};
  const double second_score = (kScale - static_cast<double>(distance[second])) / kScale;
  double confidence;
  if (second_score <= 0) {
    confidence = best_score > 0 ? 1.0 : 0.0;
  } else {
    // The runner-up must be beaten by a relative margin that shrinks as the text gives more
    // trigrams. Example: with scores 0.51 and 0.5 the margin is 0.02; 300 trigrams need 0.025,
    // giving confidence 0.8.
    const double margin = (best_score - second_score) / second_score;
    const double needed = 3.0 / static_cast<double>(ranked.size()) + 0.015;
    confidence = margin > needed ? 1.0 : margin / needed;
  }
  return {t.languages[best].code, confidence};
}

}  // namespace

LanguageGuess detect_language(std::string_view text) {
  const Tables& t = tables();
  const size_t script_count = std::size(franc_data::kScripts);

  std::vector<UChar32> cps;
  cps.reserve(text.size());
  std::array<size_t, 32> per_script{};
  size_t han = 0, kana = 0, letters = 0;
  // Starting with first greater than last makes the cached range empty, so the first code point
  // always triggers a lookup.
  UChar32 last_first = 1, last_last = 0;  // empty
  uint32_t last_mask = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's U8_NEXT takes int32_t lengths, so any bytes beyond INT32_MAX are ignored.
  const int32_t len = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(bytes, i, len, c);
    // A malformed sequence decodes to a negative value and is dropped; decoding then continues
    // after it.
    if (c < 0) continue;
    cps.push_back(c);
    // Neighbouring characters mostly share a range: try the last one before searching.
    if (c < last_first || c > last_last) {
      last_mask = scripts_of(t, c, last_first, last_last);
    }
    uint32_t mask = last_mask;
    // Code points outside every script still feed the trigrams but do not count as letters.
    if (!mask) continue;
    ++letters;
    // A code point in several scripts counts toward each of them. Clearing the lowest set bit
    // visits each bit once.
    for (uint32_t bits = mask; bits; bits &= bits - 1) ++per_script[std::countr_zero(bits)];
    const bool is_han = t.cmn >= 0 && (mask & (1u << t.cmn));
    const bool is_jpn = t.jpn >= 0 && (mask & (1u << t.jpn));
    // A code point that is in both the Han and the Japanese ranges counts as Han only.
    if (is_han) ++han;
    else if (is_jpn) ++kana;
  }
  if (letters < kMinLetters) return {};

  // Han and kana compete as one writing system; the other expressions stand alone.
  size_t top_count = han + kana;
  int top = -1;  // -1: Han and kana
  for (size_t s = 0; s < script_count; ++s) {
    if (static_cast<int>(s) == t.cmn || static_cast<int>(s) == t.jpn) continue;
    // The comparison is strict, so a tie goes to Han and kana, or else to the script that comes
    // earlier.
    if (per_script[s] > top_count) {
      top_count = per_script[s];
      top = static_cast<int>(s);
    }
  }
  const double share = static_cast<double>(top_count) / static_cast<double>(letters);
  if (top < 0) {
    // Example: 80 Han and 30 kana give 30 > 0.2 × 110 = 22, so the text is called Japanese.
    const bool japanese = static_cast<double>(kana) > kKanaShareForJapanese * static_cast<double>(han + kana);
    return {japanese ? "jpn" : "cmn", share};
  }

  std::string_view name = franc_data::kScripts[top].name;
  auto g = std::find_if(t.groups.begin(), t.groups.end(), [&](const ScriptGroup& s) { return s.name == name; });
  if (g == t.groups.end()) {
    // A script of its own language; its expression is named by the language code.
    return {name, share};
  }
  // For a shared script, confidence comes from the trigram margin, not from the script's share.
  return by_trigrams(t, *g, cps);
}

}  // namespace tersify
