// Token counting on arbitrary bytes: no crash, count equals the encoded length, and
// the tokens concatenate back to the input (special tokens to their text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tokens.h"
#include "vocab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using namespace tersify;
  Encoding e = kAllEncodings[data[0] % std::size(kAllEncodings)];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const BytePairEncoding& bpe = bpe_for(e);
  auto ids = bpe.encode(text);
  if (bpe.count(text) != ids.size()) std::abort();
  std::string back;
  for (uint32_t r : ids) {
    std::string_view t = bpe.ranks().token(r);
    if (t.empty()) {
      // A special token: it stands at this point of the input.
      size_t close = text.find("|>", back.size());
      if (close == std::string_view::npos) std::abort();
      back.append(text.substr(back.size(), close + 2 - back.size()));
    } else {
      back.append(t);
    }
  }
  if (back != text) std::abort();
  (void)estimate_tokens(text);
  return 0;
}
