// Fenced code blocks: the one reading of where a block begins and ends that every
// stage protecting or cutting around code shares.
//
// The text is read line by line (lines end at "\n"; a carriage return before it counts
// as white space). Outside a block, a line opens one
// - when, after any run of blanks and tabs, it holds three or more "~", or three or
//   more "`" with no further backtick on the line (a line opening); or
// - when its first run of three or more backticks stands after other text ("Run it:
//   ```sh", "1. ```py", "+```js") and is followed by a tag (ASCII letters, digits and
//   "_+#-", possibly none) and nothing else but white space, or by a tag, a blank or
//   tab and an info without backticks ("1. Run this ```python title=x"), and another
//   line follows (a mid-line opening). "Wrap code in ``` fences." opens nothing, nor
//   does inline code ("use ```js f()``` here").
// The tag is the run of tag characters after the opening run; the info the rest of the
// opening line (carriage return excluded).
//
// A block closes at the first later line that holds, after any indentation, a run of
// the opening character at least as long as the opening run and nothing after it but
// white space. Code that writes "```" inside a line does not close a block, so a "````"
// block may quote a "```" one whole. A mid-line opening without such a line closes at
// the first later "```" anywhere (as in "x = f()```"). A block with no closing runs to
// the end of the text. Blocks do not share lines: after a block the reading goes on on
// the line after its closing line.
//
// Linear in the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tersify {

struct CodeBlock {
  size_t line = 0;        // the first byte of the opening line
  size_t open = 0;        // the opening run
  size_t code_start = 0;  // the first byte after the opening line's line feed (text size if none)
  size_t close = 0;       // the closing run; text size when unclosed
  size_t end = 0;         // one past the closing run; text size when unclosed
  size_t line_end = 0;    // the end of the closing line, before its line feed; text size when unclosed
  char mark = '`';        // '`' or '~'
  size_t run = 0;         // length of the opening run
  bool mid_line = false;
  bool closed = false;
  std::string_view tag;
  std::string_view info;
  std::string_view code;  // from code_start to the closing run
};

// The blocks of a text, in order and without overlap.
std::vector<CodeBlock> find_code_blocks(std::string_view text);

// Where a block lies as whole lines: from its opening line's first byte to the end of
// its closing line (the end of the text when unclosed).
struct FenceSpan {
  size_t start = 0;
  size_t end = 0;
};
std::vector<FenceSpan> fence_spans(std::string_view text);

// The same reading over lines already split (each without its "\n"; lines need not be
// one contiguous text). `open` and `last` are line indices: the opening line, and the
// closing line or, when unclosed, the last line.
struct FenceBlock {
  size_t open = 0;
  size_t last = 0;
  bool closed = false;

  size_t size() const { return last - open + 1; }
};
std::vector<FenceBlock> fence_blocks(const std::vector<std::string_view>& lines);

// True for a line that opens or closes a block in some text: a line opening, a line of
// backticks or tildes only, or a line that holds "```" anywhere. Such a line shown
// without the rest of its block may pair with another fence line.
bool is_fence_line(std::string_view line);

// A backtick opening read as the common "```tag info" form reads it: after the tag,
// nothing or a blank or tab. Stages that parse a block's code by its tag take only
// these.
bool plain_opening(const CodeBlock& block);

// `text` with every closed block, from its opening run up to its closing run, replaced
// by what f(const CodeBlock&) returns (a std::string); the closing run, the rest of its
// line and the text between blocks stay byte for byte.
template <class F>
std::string replace_code_blocks(std::string_view text, F&& f) {
  std::string out;
  out.reserve(text.size());
  size_t last = 0;
  for (const CodeBlock& b : find_code_blocks(text)) {
    if (!b.closed) continue;
    out.append(text.substr(last, b.open - last));
    out += f(b);
    last = b.close;
  }
  out.append(text.substr(last));
  return out;
}

// The opening run, tag and info of `block` and "\n", then `code`: what
// replace_code_blocks takes for a block whose code was rewritten. A carriage return
// that ended the opening line is not written back.
std::string rebuild_fence(const CodeBlock& block, std::string_view code);

}  // namespace tersify
