// retrieve leaves JSON of any depth, protected blocks of any size and fenced code whole.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json.h"
#include "json_samples.h"
#include "stages/retrieve.h"

namespace tersify {
namespace {

using namespace json_samples;

// Collects the spans the hand-written scanner protected_block_spans reports, as start and end
// pairs.
std::vector<std::pair<size_t, size_t>> scanned(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const ProtectedSpan& s : protected_block_spans(text)) out.emplace_back(s.start, s.end);
  return out;
}

// Collects the same kind of pairs from the regex, so the scanner can be compared with the pattern
// match for match.
std::vector<std::pair<size_t, size_t>> matched(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  protected_block_regex().for_each_match(
      text, [&](const RegexMatch& m) { out.emplace_back(m.start(), m.end()); });
  return out;
}

// Each case compares the full list of spans, so an extra, missing or shifted span fails. The empty
// text must give no spans from either.
TEST(RetrieveProtectedSpansTest, SameSpansAsThePattern) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"reminder", "a <system-reminder>\nUse tabs.\n</system-reminder> b"},
      {"attributes and any closing name", "<Directive priority=\"high\">x</INSTRUCTIONS>"},
      {"two blocks", "<system>a</system> mid <instructions>b</instructions>"},
      {"important spellings",
       "<important_instructions>a</important-instructions><importantinstructions>b"
       "</importantinstructions><important-instructions>c</system>"},
      {"name must end at a word boundary", "<systems>x</system> <system-x>y</system>"},
      {"longer name tried first", "<system-reminderx>y</system-reminder>"},
      {"closing tag needs its exact form", "<system>a</system > b</ system> c</system>"},
      {"nested blocks close at the first closing tag",
       "<system><directive>a</directive>b</system>"},
      {"opening without a closing tag", "<system>never closed"},
      {"opening without its >", "<system never closed</system>"},
      {"unrelated tags", "<div>x</div> <sys>y</sys>"},
      {"an early unclosed opening hides nothing after it", "<system a <system>b</system>"},
      {"closing before opening", "</system><system>x</directive>"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(scanned(text), matched(text)) << name;
}

// Paragraphs are joined by one blank line with none at the end; part k has build 1000 + 7k, such
// as 1021 for k = 3.
std::string paragraphs(size_t n, const char* topic) {
  std::string out;
  for (size_t k = 0; k < n; ++k) {
    if (k) out += "\n\n";
    out += "The " + std::string(topic) + " report, part " + std::to_string(k) +
           ", lists build number " + std::to_string(1000 + k * 7) +
           " with its warnings, timings and the files it touched in step " + std::to_string(k) +
           ".";
  }
  return out;
}

// Runs the stage on an Anthropic conversation whose first user text is `text`.
std::string run_first_text(const std::string& text) {
  Json::Array messages;
  for (const auto& [role, content] : std::vector<std::pair<const char*, std::string>>{
           {"user", text}, {"assistant", "Read it."}, {"user", "What failed in the build?"}}) {
    JsonObject m;
    m.set("role", Json::string(role));
    m.set("content", Json::string(content));
    messages.push_back(Json::object(std::move(m)));
  }
  JsonObject body;
  body.set("model", Json::string("claude-sonnet-4"));
  body.set("messages", Json::array(std::move(messages)));
  Request request{Json::object(std::move(body)), Provider::Anthropic};
  // Only retrieve is turned on over the defaults, so the selection is the default budgeted one.
  DenseConfig config = default_config();
  config.retrieve = true;
  std::vector<Json> artifacts;
  RetrieveStage stage(config);
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  return request.body.get("messages")->as_array()[0].get("content")->as_string();
}

// The Python source has blank lines inside docstrings and two blank lines between functions. A
// paragraph splitter that ignored the fence would cut it there.
constexpr const char* kBisect = R"(def insort_right(a, x, lo=0, hi=None, *, key=None):
    """Insert item x in list a, and keep it sorted assuming a is sorted.

    If x is already in a, insert it to the right of the rightmost x.
    """
    if key is None:
        lo = bisect_right(a, x, lo, hi)
    else:
        lo = bisect_right(a, key(x), lo, hi, key=key)
    a.insert(lo, x)


def bisect_right(a, x, lo=0, hi=None, *, key=None):
    """Return the index where to insert item x in list a, assuming a is sorted."""
    if lo < 0:
        raise ValueError('lo must be non-negative')
    if hi is None:
        hi = len(a)
    while lo < hi:
        mid = (lo + hi) // 2
        if x < a[mid]:
            hi = mid
        else:
            lo = mid + 1
    return lo)";

// The Go source has tab-indented lines and blank lines inside the import list and the function
// body.
constexpr const char* kSocket = R"(package main

import (
	"fmt"
	"net"
	"os"
)

// Socket is a Unix socket the daemon listens on.
type Socket struct {
	path string
}

func (s *Socket) listen() (net.Listener, error) {
	if err := os.Remove(s.path); err != nil && !os.IsNotExist(err) {
		return nil, fmt.Errorf("remove %s: %v", s.path, err)
	}

	return net.Listen("unix", s.path)
})";

TEST(RetrieveGuardTest, TextsLeftWhole) {
  const std::string doc = paragraphs(14, "nightly");
  const std::string python = std::string("```python\n") + kBisect + "\n```";
  const std::string go = std::string("```go\n") + kSocket + "\n```";
  const std::string tilde = std::string("~~~go\n") + kSocket + "\n~~~";
  std::string huge_block = "<system-reminder>\n";
  // 11u << 20 is 11 × 1,048,576 = 11,534,336 bytes, so the block grows just past that size.
  while (huge_block.size() < (11u << 20)) {
    huge_block += "Remember: run the linter before every commit; keep the public API stable.\n\n";
  }
  huge_block += "</system-reminder>";
  struct Case {
    const char* name;
    std::string text;
    std::string kept;  // must come back as it was
  };
  // In the fenced cases the kept text includes the blank lines or newlines around the fence, so
  // the fence must still stand on its own lines.
  const Case cases[] = {
      {"JSON nested deeper than the parser takes", reply_thread(600), reply_thread(600)},
      {"11 MB reminder block between passages", doc + "\n\n" + huge_block + "\n\n" + doc,
       huge_block},
      // Code cut into paragraphs no longer parses.
      {"a file read as one fence", python, python},
      // The passages are shortened; the fence lines still stand alone on their lines.
      {"a fence between passages", doc + "\n\n" + go + "\n\n" + doc, "\n\n" + go + "\n\n"},
      {"a tilde fence between passages", doc + "\n\n" + tilde + "\n\n" + doc,
       "\n\n" + tilde + "\n\n"},
      {"a fence whose code writes backticks in a string",
       doc + "\n\n```python\ndef fenced(code):\n    return \"```\\n\" + code + \"\\n```\"\n\n\n" +
           kBisect + "\n```\n\n" + doc,
       "```python\ndef fenced(code):\n    return \"```\\n\" + code + \"\\n```\"\n\n\n" +
           std::string(kBisect) + "\n```\n\n"},
      {"an indented fence after a list item",
       doc + "\n\n1. Run it:\n\n   " + go + "\n" + doc, "\n\n   " + go + "\n"},
      {"a fence inside a reminder block", "<system-reminder>\n" + go + "\n</system-reminder>\n\n" + doc,
       go},
  };
  for (const Case& c : cases) {
    const std::string out = run_first_text(c.text);
    // Only the presence of the kept text is checked, so the rest of the output may be shortened
    // freely.
    EXPECT_NE(out.find(c.kept), std::string::npos) << c.name << "\n" << out;
  }
}

}  // namespace
}  // namespace tersify
