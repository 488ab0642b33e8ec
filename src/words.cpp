#include "words.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "langdetect.h"
#include "unicode_words.h"

namespace tersify {
namespace {

constexpr size_t kDetectionPrefix = 8192;
constexpr double kMinConfidence = 0.9;

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string lowercase(std::string_view word) {
  if (is_ascii(word)) {
    std::string out(word);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  }
  // Full mapping with the root locale: the word is the context, so a capital sigma at
  // its end becomes the final form.
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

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
  std::vector<std::string_view> spans;
  spans.reserve(text.size() / 6 + 1);
  word_spans_into(text, spans);
  std::vector<std::string> out;
  out.reserve(spans.size());
  for (std::string_view w : spans) out.push_back(lowercase(w));
  return out;
}

std::string_view detection_prefix(std::string_view text) {
  if (text.size() <= kDetectionPrefix) return text;
  size_t cut = kDetectionPrefix;
  // A character is at most four bytes: at most three continuation bytes to step over.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
  return text.substr(0, cut);
}

const StopWordSet& stop_words_for(std::string_view text) {
  LanguageGuess guess = detect_language(detection_prefix(text));
  std::string_view list = guess.confidence > kMinConfidence ? list_for_language(guess.code) : "en";
  return stop_word_set(list);
}

std::unordered_set<std::string> extract_terms(std::string_view text, const StopWordSet& stop_words) {
  std::unordered_set<std::string> terms;
  std::vector<std::string_view> words;
  word_spans_into(text, words);
  for (std::string_view w : words) {
    size_t start = 0;
    while (start <= w.size()) {
      size_t bar = w.find('_', start);
      if (bar == std::string_view::npos) bar = w.size();
      std::string_view piece = w.substr(start, bar - start);
      if (piece.size() >= 2 && !stop_words.count(piece)) terms.emplace(piece);
      start = bar + 1;
    }
  }
  return terms;
}

const Regex& failure_regex() {
  static const Regex re = Regex::must_compile(
      "(?i)\\b(error|fatal|fail(?:ed|ure)?|panic(?:ked)?|exception|traceback|segfault|assert(?:ion)?|not ok)\\b"
      "|(?i)failure");
  return re;
}

}  // namespace tersify
