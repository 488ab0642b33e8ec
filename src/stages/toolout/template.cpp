#include "stages/toolout/template.h"

namespace tersify {

FoldResult fold_templates(std::string_view text) { return {std::string(text), false}; }

MaskedLine mask_variables(std::string_view line) { return {std::string(line), {}}; }

void push_collapsing_whitespace(std::string& out, std::string_view text) { out.append(text); }

std::vector<std::string> slot_values(std::string_view, std::string_view) { return {}; }

std::vector<std::string_view> whitespace_words(std::string_view) { return {}; }

}  // namespace tersify
