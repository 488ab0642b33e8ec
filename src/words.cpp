/*
 * Word helpers built on for_each_word: lists of word spans or lowercased words, a streaming
 * lowercased variant, stop-word sets chosen by the detected language of a text, term extraction
 * that splits words on underscores, and a shared case-insensitive regex for failure keywords.
 * All-ASCII words are lowercased by shifting A to Z in place; any other word goes through the full
 * Unicode mapping of to_lower_full.
 */
#include "words.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "ascii_words.h"
#include "langdetect.h"
#include "unicode_words.h"

namespace tersify {
namespace {

// Language detection reads at most this many bytes, cut back to a character boundary by
// detection_prefix.
constexpr size_t kDetectionPrefix = 8192;
constexpr double kMinConfidence = 0.9;

// Stop-word list of a detected language (ISO 639-3); others use English.
std::string_view list_for_language(std::string_view code) {
  struct Entry {
    std::string_view language, list;
  };
  static constexpr Entry kMap[] = {
      {"rus", "ru"}, {"cmn", "zh"}, {"spa", "es"}, {"por", "pt"}, {"ita", "it"}, {"fra", "fr"},
      {"deu", "de"}, {"ukr", "uk"}, {"arb", "ar"}, {"hin", "hi"}, {"jpn", "ja"}, {"pol", "pl"},
      {"kor", "ko"}, {"dan", "da"}, {"swe", "sv"}, {"fin", "fi"}, {"tur", "tr"}, {"nld", "nl"},
      {"hun", "hu"}, {"ces", "cs"}, {"ell", "el"}, {"ron", "ro"}, {"vie", "vi"}, {"ind", "id"},
  };
  for (const Entry& e : kMap) {
    if (e.language == code) return e.list;
  }
  return "en";
}

}  // namespace

std::vector<std::string_view> word_spans(std::string_view text) {
  std::vector<std::string_view> out;
  word_spans_into(text, out);
  return out;
}

std::vector<std::string> lowercase_words(std::string_view text) {
  std::vector<std::string> out;
  // One slot per eight bytes is only a first guess; the vector still grows past it.
  out.reserve(text.size() / 8 + 1);
  for_each_word(text, [&out](std::string_view w) {
    // ASCII words (the common case) are lowercased in place, without a temporary.
    if (std::all_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      std::string& s = out.emplace_back(w);
      for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      }
    } else {
      out.push_back(to_lower_full(w));
    }
  });
  return out;
}

void for_each_lowercase_word(std::string_view text, void (*fn)(void* ctx, std::string_view word),
                             void* ctx) {
  // The stretches of for_each_word, the ASCII ones scanned inline.
  std::string word;
  auto each = [&](std::string_view w) {
    if (std::all_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      word.assign(w);
      for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      }
    } else {
      word = to_lower_full(w);
    }
    // fn sees a view into the one reused string, valid only until the next word overwrites it.
    fn(ctx, word);
  };
  std::unique_ptr<icu::BreakIterator> bi;
  for_each_word_inline(text, bi, each);
}

std::string_view detection_prefix(std::string_view text) {
  if (text.size() <= kDetectionPrefix) return text;
  size_t cut = kDetectionPrefix;
  // A character is at most four bytes: at most three continuation bytes to step over.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  // Example: if byte 8192 is the second byte of a two-byte character starting at 8191, cut backs
  // up to 8191 and the prefix ends before that character.
  return text.substr(0, cut);
}

const StopWordSet& stop_words_for(std::string_view text) {
  LanguageGuess guess = detect_language(detection_prefix(text));
  // The guess must be strictly above kMinConfidence; a guess of exactly 0.9, or one for a language
  // missing from the map, falls back to English.
  std::string_view list = guess.confidence > kMinConfidence ? list_for_language(guess.code) : "en";
  return stop_word_set(list);
}

std::unordered_set<std::string> extract_terms(std::string_view text, const StopWordSet& stop_words) {
  std::unordered_set<std::string> terms;
  for_each_word(text, [&](std::string_view w) {
    size_t start = 0;
    // The loop runs once past the last underscore so the final piece is seen: "my_var_x" yields
    // "my", "var" and "x", then start becomes size + 1 and the loop stops.
    while (start <= w.size()) {
      size_t bar = w.find('_', start);
      if (bar == std::string_view::npos) bar = w.size();
      std::string_view piece = w.substr(start, bar - start);
      // Pieces shorter than two bytes, including the empty ones between doubled underscores, are
      // dropped, as are stop words; the set drops duplicates.
      if (piece.size() >= 2 && !stop_words.count(piece)) terms.emplace(piece);
      start = bar + 1;
    }
  });
  return terms;
}

const Regex& failure_regex() {
  // Compiled once on the first call and then shared; the \b anchors keep the first alternative to
  // whole words, so "errors" does not match it.
  static const Regex re = Regex::must_compile(
      "(?i)\\b(error|fatal|fail(?:ed|ure)?|panic(?:ked)?|exception|traceback|segfault|assert(?:ion)?|not ok)\\b"
      "|(?i)failure");
  return re;
}

}  // namespace tersify
