// Word segmentation, lowercasing, stop-word choice and language detection on arbitrary
// bytes. The fast paths must agree with ICU exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "langdetect.h"
#include "unicode_words.h"
#include "words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string_view> fast, icu;
  tersify::word_spans_into(text, fast);
  tersify::icu_word_spans(text, icu);
  if (fast != icu) std::abort();

  auto words = tersify::lowercase_words(text);
  if (words.size() != fast.size()) std::abort();

  const auto& stop = tersify::stop_words_for(text);
  (void)tersify::extract_terms(text, stop);

  tersify::LanguageGuess g = tersify::detect_language(text);
  if (!(g.confidence >= 0.0 && g.confidence <= 1.0)) std::abort();
  return 0;
}
