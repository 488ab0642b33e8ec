// Shapes of fenced code blocks that every stage must read alike, and a check that a
// rewritten text lost no fence line's partner.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "code_fence.h"

namespace tersify::fence_shapes {

struct Shape {
  const char* name;
  std::string block;  // from the first byte of its opening line to the end of its closing line
  bool closed = true;
};

// Each block holds a blank line, so paragraph cuts meet it.
inline std::vector<Shape> shapes() {
  return {
      {"opened mid-line", "Run it: ```sh\nnpm ci\n\nnpm run build\nnpm test\n```"},
      {"indented, as in a list item", "   ```sh\n   make -j4\n\n   make check\n   ```"},
      {"closing line indented deeper", "```py\nimport sys\n\nprint(sys.argv)\n      ```"},
      {"four backticks around three", "````md\n```js\nlet a = 1;\n\n```\n````"},
      {"tildes", "~~~ruby\nputs 1\n\nputs 2\n~~~"},
      {"code that writes a fence", "```python\nFENCE = \"```\"\n\ndef wrap(s):\n    return FENCE + s\n```"},
      {"closed by backticks glued to code", "Call: ```js\nconst x = f();\n\nx.run()```"},
      // Opened mid-line with an info after the tag; code lines repeat, as dedup would
      // count them outside a block.
      {"opened mid-line with an info",
       "1. Run this ```python title=\"demo.py\"\n    import os\n\n    print(os.getcwd())\n"
       "    print(os.getcwd())\n    print(os.getcwd())\n    print(os.getcwd())\n   ```"},
      {"opened mid-line, a tab before the info",
       "Then:\t```sh\t{.numberLines}\nmake clean\n\nmake -j8\nmake -j8\nmake -j8\nmake -j8\n```"},
      {"opened mid-line with a longer run and an info",
       "Example: ````js file=app.js\nimport run from './run.js';\n\nawait run();\nawait run();\nawait run();\n"
       "await run();\n````"},
      {"opened mid-line with an info, closed by backticks glued to code",
       "See ```js {1,3}\nconst step = next();\n\nstep.call();\nstep.call();\nstep.call();\nstep.call();```"},
      // Last, as it runs to the end of whatever text holds it.
      {"unclosed", "```go\nfunc main() {\n\n\tserve()\n}", false},
  };
}

// A fence line as the check compares it: the line from its run of backticks or tildes,
// trailing white space dropped.
inline std::string fence_text(std::string_view text, size_t from, size_t line_end) {
  std::string_view s = text.substr(from, line_end - from);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// The number of fence lines of `out` that lost their partner on the way from `in`:
// blocks left open that `in` did not leave open, and closed blocks whose two fence lines
// were not the two fence lines of one block of `in`, or that hold a fence-like line no
// such block of `in` held (two blocks read as one after a cut).
inline size_t lost_partners(std::string_view in, std::string_view out) {
  using Pair = std::tuple<std::string, std::string>;
  std::multiset<Pair> pairs;
  std::multiset<std::tuple<std::string, std::string, std::string>> fence_like;
  size_t open_in = 0;
  const auto fence_like_lines = [](std::string_view code) {
    std::string lines;
    for (size_t p = 0; p < code.size();) {
      size_t nl = code.find('\n', p);
      if (nl == std::string_view::npos) nl = code.size();
      const std::string_view l = code.substr(p, nl - p);
      if (is_fence_line(l)) lines.append(l).push_back('\n');
      p = nl + 1;
    }
    return lines;
  };
  for (const CodeBlock& b : find_code_blocks(in)) {
    if (!b.closed) {
      ++open_in;
      continue;
    }
    const std::string opening = fence_text(in, b.open, in.find('\n', b.open));
    const std::string closing = fence_text(in, b.close, b.line_end);
    pairs.insert({opening, closing});
    fence_like.insert({opening, closing, fence_like_lines(b.code)});
  }
  size_t lost = 0;
  size_t open_out = 0;
  for (const CodeBlock& b : find_code_blocks(out)) {
    if (!b.closed) {
      ++open_out;
      continue;
    }
    const std::string opening = fence_text(out, b.open, out.find('\n', b.open));
    const std::string closing = fence_text(out, b.close, b.line_end);
    const std::string inner = fence_like_lines(b.code);
    if (!pairs.contains({opening, closing})) {
      lost += 2;
      continue;
    }
    bool held = false;
    for (auto it = fence_like.lower_bound({opening, closing, ""});
         it != fence_like.end() && std::get<0>(*it) == opening && std::get<1>(*it) == closing; ++it) {
      const std::string& had = std::get<2>(*it);
      // Every fence-like line left in the block was in the input's block (a cut inside
      // code may drop some, never bring in others).
      bool all = true;
      for (size_t p = 0; p < inner.size();) {
        const size_t nl = inner.find('\n', p);
        if (had.find(inner.substr(p, nl - p + 1)) == std::string::npos) all = false;
        p = nl + 1;
      }
      held = held || all;
    }
    if (!held) lost += 2;
  }
  if (open_out > open_in) lost += open_out - open_in;
  return lost;
}

}  // namespace tersify::fence_shapes
