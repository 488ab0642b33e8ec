// Language detection: which language a text is written in, with a confidence.
//
// The writing system decides first: Han with enough kana is Japanese, Han alone
// Mandarin, Hangul Korean, Greek Greek, and so on for scripts that serve one language.
// Scripts shared by many languages (Latin, Cyrillic, Arabic, Devanagari...) are settled
// by comparing the ranks of the text's most frequent character trigrams with per-language
// profiles. Candidates are restricted to widely written languages, so that text in a
// close relative of a big language is not scattered among dozens of small ones.
//
// Tables are built once per process on first use and then only read; concurrent calls
// are safe.
#pragma once

#include <string_view>

namespace tersify {

struct LanguageGuess {
  // ISO 639-3 code ("eng", "cmn", "rus"...), or "und" when undetermined.
  std::string_view code = "und";
  // 0..1. Below 1 when the best language barely beats the runner-up, and always low
  // for short texts, where a few trigrams cannot tell close languages apart.
  double confidence = 0.0;
};

// Detects the language of UTF-8 `text` (invalid bytes are skipped). Texts with fewer
// than 10 letters are undetermined. Cost grows with the length of the text: callers
// pass a bounded prefix of long texts.
LanguageGuess detect_language(std::string_view text);

}  // namespace tersify
