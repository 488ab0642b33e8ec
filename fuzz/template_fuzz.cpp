// Template folding and slot summaries on arbitrary text. Any crash, hang or sanitizer
// report is a bug, and so is a fold that lengthens the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stages/toolout/slots.h"
#include "stages/toolout/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tersify;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const FoldResult folded = fold_templates(text);
  if (folded.changed && folded.text.size() > text.size()) __builtin_trap();

  // Lines as rows of words: every shape of rows must give some text.
  SlotRows rows;
  std::vector<std::string> row;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == '\n') {
      row.emplace_back(text.substr(start, i - start));
      if (i == text.size() || text[i] == '\n') rows.push_back(std::move(row)), row.clear();
      start = i + 1;
    }
  }
  (void)summarize_slots(rows, rows.size(), MissedFoldSink());
  (void)slot_values(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
  return 0;
}
