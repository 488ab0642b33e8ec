// A diff that adds fenced examples to a Markdown guide that already holds fenced
// blocks, and a check, written apart from the code it checks, that every added block
// shown is shown with both its fence lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tersify::markdown_diff {

// Sixteen hunks of a guide. Even hunks add an example block after a heading; odd hunks
// start inside an existing block, so their context holds its bare closing line, and add
// a block after it; the last but one changes a line between two context fence lines.
// The added block of hunk h holds the line "+run_step(h);".
inline std::string guide_diff() {
  std::string out =
      "diff --git a/docs/guide.md b/docs/guide.md\n"
      "index 4c1d2e9..7a8b3f0 100644\n"
      "--- a/docs/guide.md\n"
      "+++ b/docs/guide.md\n";
  for (int h = 0; h < 16; ++h) {
    const std::string n = std::to_string(h);
    const std::string at = std::to_string(10 + h * 40);
    if (h == 14) {
      out += "@@ -" + at + ",7 +" + at + ",7 @@ ## Step " + n + "\n";
      out += " ```js\n const client = connect(" + n + ");\n await client.ready();\n";
      out += "-client.send(" + n + ");\n+await client.send(" + n + ");\n";
      out += " await client.close();\n ```\n";
      continue;
    }
    out += "@@ -" + at + ",9 +" + at + ",15 @@ ## Step " + n + "\n";
    if (h % 2 == 0) {
      out += " ## Step " + n + "\n \n";
      out += "+Example " + n + ", with the step's own options:\n+\n+```js\n+run_step(" + n + ");\n+```\n+\n";
      out += " Step " + n + " reads its options from the configuration file and writes a report.\n";
      out += " The report lists every file the step changed, with its size before and after.\n";
      out += " A step that fails leaves the files it changed as they were.\n \n";
    } else {
      out += " const report = await load(" + n + ");\n print(report);\n ```\n \n";
      out += "+To run the step alone:\n+\n+```sh\n+run_step(" + n + ");\n+```\n+\n";
      out += " ## Step " + std::to_string(h + 1) + "\n \n";
      out += " The next step starts from the report this one wrote.\n";
    }
  }
  return out;
}

// The added blocks of `diff` that `out` shows some line of but not whole: both fence
// lines with everything between, as one stretch of lines.
inline size_t added_blocks_losing_a_fence(std::string_view diff, std::string_view out) {
  size_t lost = 0;
  for (size_t at = diff.find("\n+```"); at != std::string_view::npos; at = diff.find("\n+```", at + 1)) {
    const size_t open = at + 1;
    const size_t close = diff.find("\n+```\n", open);
    if (close == std::string_view::npos) break;
    const std::string_view block = diff.substr(open, close + 5 - open);
    bool shown = false;
    for (size_t p = block.find('\n'); p != std::string_view::npos; p = block.find('\n', p + 1)) {
      const size_t e = block.find('\n', p + 1);
      const std::string_view line = block.substr(p + 1, e - p - 1);
      if (line.starts_with("+```")) continue;
      shown = shown || (line.size() > 1 && out.find(line) != std::string_view::npos);
    }
    if (shown && out.find(block) == std::string_view::npos) ++lost;
    at = close + 1;
  }
  return lost;
}

}  // namespace tersify::markdown_diff
