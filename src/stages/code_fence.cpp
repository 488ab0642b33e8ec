#include "stages/code_fence.h"

namespace tersify {

const Regex& code_fence_regex() {
  static const Regex re =
      Regex::must_compile("(?s)```([A-Za-z0-9_+#-]*)([ \\t][^\\r\\n]*)?\\r?\\n(.*?)```");
  return re;
}

Fence fence_parts(const RegexMatch& match) {
  Fence f;
  f.tag = match.group(1);
  if (match.matched(2)) f.info = match.group(2);
  f.code = match.group(3);
  return f;
}

std::string rebuild_fence(std::string_view tag, std::string_view info, std::string_view code) {
  std::string out;
  out.reserve(tag.size() + info.size() + code.size() + 7);
  out.append("```").append(tag).append(info).push_back('\n');
  out.append(code).append("```");
  return out;
}

}  // namespace tersify
