// Runs the ngram stage on arbitrary text placed twice in a small chat request, plus the
// phrase search on the raw bytes as word ids. Any crash, hang or sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "json.h"
#include "provider/request.h"
#include "stages/ngram.h"
#include "stages/ngram_sa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tersify;
  if (size == 0) return 0;
  DenseConfig config;
  config.ngram = true;
  config.ngram_max_entries = data[0] % 40;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Bytes as ids: the suffix array and the grams must hold for any sequence.
  const std::vector<uint32_t> ids(text.begin(), text.end());
  const RepeatedPhrases phrases = find_repeated_phrases(ids);
  for (const PhraseCandidate& c : phrases.candidates) {
    if (c.occurrence_count() < 2 || c.first_occurrence + c.length > ids.size()) __builtin_trap();
  }
  (void)replace_phrase(text, text.substr(0, text.size() / 3), "\xc2\xa7" "1");

  std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":"x"},)"
                     R"({"role":"user","content":)";
  append_json_string(body, text);
  body += R"(},{"role":"assistant","content":)";
  append_json_string(body, text);
  body += "}]}";
  auto parsed = parse_json(body);
  if (!parsed.ok()) return 0;
  Request request{std::move(*parsed), Provider::OpenAi};
  std::vector<Json> artifacts;
  NgramStage stage(config);
  if (stage.apply(request, adapter_for(Provider::OpenAi), artifacts)) __builtin_trap();
  if (!artifacts.empty()) __builtin_trap();
  if (!parse_json(request.body.dump()).ok()) __builtin_trap();
  return 0;
}
