// Tool output that holds fenced code: READMEs and docs pages read by a tool, build logs
// that quote a snippet, diffs of Markdown files. They are shortened like any other
// output of their kind, and every fenced block comes out whole or not at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fence_shapes.h"
#include "json_fixture.h"
#include "markdown_diff.h"
#include "pipeline.h"
#include "stages/toolout/fence_check.h"
#include "stages/toolout/toolout.h"

namespace tersify {
namespace {

std::vector<std::string> run_toolout(const DenseConfig& config, const std::vector<std::string>& texts) {
  Request request{anthropic_chat(texts), Provider::Anthropic};
  std::vector<Json> artifacts;
  ToolOutputStage stage(config);
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  std::vector<std::string> out;
  for (const Json& m : request.body.get("messages")->as_array()) out.push_back(m.get("content")->as_string());
  return out;
}

DenseConfig toolout_config(const char* mode = "auto") {
  DenseConfig c = default_config();
  c.toolout = true;
  c.toolout_mode = mode;
  return c;
}

std::string stamp(int i) {
  const int s = 2 + i * 7;
  return "2024-11-03 10:" + std::to_string(15 + s / 60 % 40) + ":" + (s % 60 < 10 ? "0" : "") +
         std::to_string(s % 60) + "," + std::to_string(100 + i % 900) + " ";
}

// A CI run of `lines` lines that fails in its docs check, which prints the snippet of
// the README that does not compile.
std::string ci_log(int lines, const std::string& snippet) {
  const char* const modules[] = {"detect", "diff", "grep", "lines", "log", "normalize", "salience",
                                 "select", "signals", "slots", "template", "toolout"};
  std::string out;
  for (int i = 0; i < lines; ++i) {
    const std::string m = modules[i % 12];
    if (i == lines - 40) {
      out += stamp(i) + "ERROR [docs] README.md:42: example does not compile\n" + snippet;
      out += stamp(i) + "ERROR [docs] TS2339: Property 'tokensAfter' does not exist on type 'CompressOutput'.\n";
    } else if (i % 5 == 4) {
      out += stamp(i) + "DEBUG [cache] hit " + m + " " + std::to_string(40961 * i % 65536) + "\n";
    } else if (i % 3 == 0) {
      out += stamp(i) + "INFO  [test] PASS tests/" + m + ".test.ts (" + std::to_string(3 + i % 17) +
             " tests, " + std::to_string(12 + i * 13 % 300) + " ms)\n";
    } else {
      out += stamp(i) + "INFO  [build] compiled src/stages/toolout/" + m + ".ts in " +
             std::to_string(5 + i * 7 % 90) + " ms\n";
    }
  }
  return out + stamp(lines) + "INFO  [ci] job finished with exit code 1\n";
}

const std::string kSnippet =
    "```ts\n"
    "import { compress } from \"tersify\";\n"
    "\n"
    "const out = compress(body, { preset: \"agent\" });\n"
    "console.log(out.tokensAfter);\n"
    "```\n";
const std::string kFailingSnippet =
    "```ts\n"
    "export function presetOf(name: string): Preset {\n"
    "  if (!(name in presets)) throw new Error(`unknown preset ${name}`);\n"
    "  return presets[name];\n"
    "}\n"
    "```\n";

// A README of about 250 lines with three small fences, an options list and a table.
std::string readme_page() {
  std::string out =
      "# tersify-js\n\n"
      "[![npm](https://img.shields.io/npm/v/tersify-js.svg)](https://www.npmjs.com/package/tersify-js)\n\n"
      "Shrinks the input of LLM API requests: tool output, logs and long documents cost\n"
      "fewer tokens, and the request keeps its shape.\n\n"
      "## Install\n\n"
      "```sh\n"
      "npm install tersify-js\n"
      "```\n\n"
      "## Usage\n\n"
      "```js\n"
      "const { compress } = require('tersify-js')\n"
      "\n"
      "const out = compress(body, { preset: 'agent' })\n"
      "console.log(out.inputTokensBefore, out.inputTokensAfter)\n"
      "```\n\n"
      "## Options\n\n";
  const char* const names[] = {"preset", "provider", "model", "maxLines", "minLines", "mode",
                               "template", "cache", "dedup", "toon", "retrieve", "keepRatio"};
  for (int i = 0; i < 96; ++i) {
    out += "- `" + std::string(names[i % 12]) + (i >= 12 ? std::to_string(i / 12) : "") +
           "`: sets how the " + names[(i + 5) % 12] + " stage treats texts of kind " +
           std::to_string(i % 4) + ".\n";
    if (i % 12 == 11) out += "\n";
  }
  out += "\n## Benchmarks\n\n| Input | Time | Speed |\n| --- | --- | --- |\n";
  for (int kb = 1; kb <= 64; ++kb) {
    out += "| " + std::to_string(kb * 16) + " KB | " + std::to_string(kb * 3 / 10) + "." +
           std::to_string(kb % 10) + " ms | " + std::to_string(400 + kb * 7) + " MB/s |\n";
  }
  out +=
      "\n## Configuration file\n\n"
      "Settings can also come from `tersify.toml`:\n\n"
      "~~~toml\n"
      "preset = \"agent\"\n"
      "toolout_max_lines = 40\n"
      "~~~\n\n"
      "## License\n\n"
      "MIT\n";
  return out;
}

// A diff of a README whose context lines hold fences: in each hunk `before` lines of
// the code block stand before the change and `after` lines after it.
std::string readme_diff(int before, int after) {
  std::string out =
      "diff --git a/README.md b/README.md\n"
      "index 3f2a1c4..9b0d7e2 100644\n"
      "--- a/README.md\n"
      "+++ b/README.md\n";
  for (int h = 0; h < 4; ++h) {
    const int at = 10 + h * 60;
    const int n = before + after + 7;
    out += "@@ -" + std::to_string(at) + "," + std::to_string(n) + " +" + std::to_string(at) + "," +
           std::to_string(n) + " @@ ## Section " + std::to_string(h) + "\n";
    out += " Run the example of section " + std::to_string(h) +
           " against a local proxy and compare the token counts it prints:\n \n ```js\n";
    for (int i = 0; i < before; ++i) out += " const step" + std::to_string(i) + " = await client.run(" + std::to_string(i) + ")\n";
    out += "-console.log(step.tokens)\n+console.log(step.inputTokensAfter)\n";
    for (int i = 0; i < after; ++i) out += " await client.close(" + std::to_string(i) + ")\n";
    out += " ```\n \n";
  }
  return out;
}

struct FenceCase {
  const char* name;
  std::string text;
  const char* mode;
  bool shortened;
  int whole_blocks;  // blocks kept whole; -1: any number
};

// Lines shown plus lines the markers count make the total of the header. (A diff shows
// the first line of a file it drops and counts it in the marker too.)
void expect_counts_add_up(const std::string& name, const std::string& out) {
  const std::string header = "[tersify: showing ";
  const size_t at = out.find(header);
  if (at == std::string::npos) return;
  const std::vector<std::string> lines = fence_check::split_lines(out.substr(at));
  uint64_t shown = 0, total = 0, kept = 0, omitted = 0;
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "[tersify: showing %lu of %lu", &shown, &total), 2) << name;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.starts_with("[\u2026 ") && l.ends_with(" omitted \u2026]")) {
      omitted += std::stoull(l.substr(4));
    } else {
      ++kept;
    }
  }
  EXPECT_EQ(kept, shown) << name;
  EXPECT_EQ(kept + omitted, total) << name << "\n" << out;
}

void check(const FenceCase& c) {
  const std::vector<std::string> out = run_toolout(toolout_config(c.mode), {c.text, "Why does the docs check fail?"});
  if (!c.text.starts_with("diff") && !c.text.starts_with("```diff")) expect_counts_add_up(c.name, out[0]);
  EXPECT_TRUE(fence_check::problems(c.text, out[0]).empty())
      << c.name << ": " << testing::PrintToString(fence_check::problems(c.text, out[0])) << "\n" << out[0];
  if (c.shortened) {
    EXPECT_LT(out[0].size(), c.text.size()) << c.name;
  } else {
    EXPECT_EQ(out[0], c.text) << c.name;
  }
  if (c.whole_blocks >= 0) {
    EXPECT_EQ(fence_check::whole_blocks(c.text, out[0]), static_cast<size_t>(c.whole_blocks))
        << c.name << "\n" << out[0];
  }
}

TEST(ToolOutputFenceTest, LogsQuotingSnippets) {
  std::string unclosed = ci_log(300, "```ts\nimport { compress } from \"tersify\";\n");
  const FenceCase cases[] = {
      // Errors only: the snippet holds no failure line and goes whole.
      {"log quoting a snippet", ci_log(407, kSnippet), "auto", true, 0},
      {"log quoting a failing snippet", ci_log(407, kFailingSnippet), "auto", true, 1},
      // Folded and cut by salience: the snippet is one entry of five lines.
      {"log quoting a snippet, cut by salience", ci_log(407, kSnippet), "adaptive", true, -1},
      {"log quoting a failing snippet, cut by salience", ci_log(407, kFailingSnippet), "adaptive", true, 1},
      // An opening line that nothing closes leads the rest of the log, kept or not.
      {"log with an unclosed fence", unclosed, "auto", true, 0},
      {"log with an unclosed fence, cut by salience", unclosed, "adaptive", true, 0},
      // The fence around the whole output holds its ends: it is not cut in part.
      {"log inside one fence", "```text\n" + ci_log(200, "") + "```\n", "adaptive", false, 1},
  };
  for (const FenceCase& c : cases) check(c);
}

TEST(ToolOutputFenceTest, MarkdownPages) {
  std::string repeats_in_code = readme_page();
  // Repeated shapes only inside a fence: the page is still one that folding finds
  // repetitive, and the block stays as it is.
  std::string numbered = "```text\n";
  for (int i = 0; i < 12; ++i) numbered += "request " + std::to_string(i) + " done in " + std::to_string(10 + i) + " ms\n";
  numbered += "```\n";
  std::string prose;
  for (int i = 0; i < 50; ++i) {
    prose += "Paragraph " + std::string(1, static_cast<char>('A' + i % 26)) +
             " explains one more part of the configuration in plain words.\n";
  }
  const FenceCase cases[] = {
      {"README with three small fences", readme_page(), "auto", true, -1},
      {"page whose repeats are all fenced", "# Runs\n\n" + numbered + "\n" + prose, "auto", true, -1},
  };
  for (const FenceCase& c : cases) check(c);
  const std::vector<std::string> out =
      run_toolout(toolout_config(), {"# Runs\n\n" + numbered + "\n" + prose, "How long do requests take?"});
  EXPECT_NE(out[0].find(numbered), std::string::npos) << "the folded-looking block stays whole\n" << out[0];
}

// Search results with the snippet a tool printed for its best hit.
TEST(ToolOutputFenceTest, SearchResults) {
  std::string hits;
  for (int i = 0; i < 70; ++i) {
    hits += "src/stages/toolout/" + std::string(i % 2 ? "select" : "template") + ".cpp:" +
            std::to_string(20 + i * 3) + ":  const KeepMask mask = keep_mask(scores, budget_" +
            std::to_string(i) + ");\n";
    if (i == 30) {
      hits += "best match, src/stages/toolout/select.cpp:110:\n```cpp\n"
              "  const KeepMask mask = keep_mask(scores, line_budget(words, max_lines));\n"
              "  if (std::all_of(mask.begin(), mask.end(), [](bool b) { return b; })) return {};\n"
              "  return render_kept_lines(lines, mask);\n```\n";
    }
  }
  const FenceCase cases[] = {
      {"search results quoting a snippet", hits, "auto", true, -1},
      {"search results inside a fence", "````\n" + hits + "````\n", "auto", false, 1},
  };
  for (const FenceCase& c : cases) check(c);
}

// A block whose opening backticks follow other text on their line ("Run it: ```sh"): its
// closing line is its partner, and the block is kept whole or left out whole.
TEST(ToolOutputFenceTest, BlocksOpenedMidLine) {
  const std::string snippet =
      "README.md:42 reads: ```ts\n"
      "import { compress } from \"tersify\";\n"
      "const out = compress(body, { preset: \"agent\" });\n"
      "console.log(out.tokensAfter);\n"
      "```\n";
  std::string page = readme_page();
  const std::string install = "## Install\n\n```sh\nnpm install tersify-js\n```\n";
  const std::string install_mid = "## Install\n\nRun it: ```sh\nnpm install tersify-js\nnpm test\n```\n";
  page.replace(page.find(install), install.size(), install_mid);
  struct Case {
    const char* name;
    std::string text;
    const char* mode;
    std::vector<std::string> block_lines;
  };
  const std::vector<std::string> snippet_lines = {"README.md:42 reads: ```ts", "console.log(out.tokensAfter);"};
  const Case cases[] = {
      {"log quoting a snippet", ci_log(407, snippet), "auto", snippet_lines},
      {"log quoting a snippet, cut by salience", ci_log(407, snippet), "adaptive", snippet_lines},
      {"README", page, "auto", {"Run it: ```sh", "npm install tersify-js", "npm test"}},
      {"README, cut by salience", page, "adaptive", {"Run it: ```sh", "npm install tersify-js", "npm test"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> out = run_toolout(toolout_config(c.mode), {c.text, "Why does the docs check fail?"});
    EXPECT_LT(out[0].size(), c.text.size()) << c.name;
    EXPECT_EQ(fence_shapes::lost_partners(c.text, out[0]), 0u) << c.name << "\n" << out[0];
    const bool kept = out[0].find(c.block_lines.front()) != std::string::npos;
    for (const std::string& line : c.block_lines) {
      EXPECT_EQ(out[0].find(line) != std::string::npos, kept) << c.name << ": " << line << "\n" << out[0];
    }
  }
}

TEST(ToolOutputFenceTest, DiffsOfMarkdown) {
  const FenceCase cases[] = {
      // The opening fence is context of the change, the closing one too far from it.
      {"diff whose context holds fences", readme_diff(2, 8), "adaptive", true, 0},
      {"diff whose context holds fences, no context", readme_diff(2, 8), "aggressive", true, 0},
      {"diff whose fences are both context", readme_diff(1, 1), "adaptive", true, 4},
      // Lines before the first file go when anything is cut: so does the closing fence.
      {"diff inside a fence", "```diff\n" + readme_diff(8, 1) + "```\n", "adaptive", true, 0},
  };
  for (const FenceCase& c : cases) check(c);
}

// A diff that adds fenced examples next to blocks the file already holds: fences are
// read within one hunk, so an added block shows whole in every kept hunk and no fence
// line pairs with one of another hunk.
TEST(ToolOutputFenceTest, DiffAddingFencedExamples) {
  const std::string diff = markdown_diff::guide_diff();
  for (const char* mode : {"auto", "adaptive", "aggressive"}) {
    const std::vector<std::string> out = run_toolout(toolout_config(mode), {diff, "Which step writes the report?"});
    EXPECT_LT(out[0].size(), diff.size()) << mode;
    EXPECT_EQ(markdown_diff::added_blocks_losing_a_fence(diff, out[0]), 0u) << mode << "\n" << out[0];
    for (int h : {0, 1, 15}) {
      EXPECT_NE(out[0].find("+run_step(" + std::to_string(h) + ");"), std::string::npos) << mode << " " << h;
    }
    EXPECT_EQ(fence_shapes::lost_partners(diff, out[0]), 0u) << mode << "\n" << out[0];
  }
}

// Search results of two Markdown files: a fence hit pairs with a later hit of its own
// file only, so the first file's last opening, which nothing of its file closes, does
// not pair with the second file's first, and every fence of that file shown is shown
// with its partner.
TEST(ToolOutputFenceTest, SearchResultsReadFencesPerFile) {
  std::string hits;
  for (int i = 0; i < 30; ++i) hits += "docs/a.md:" + std::to_string(10 + i * 4) + ":```js\n";
  hits += "docs/a.md:200:```py\n";
  for (int i = 0; i < 40; ++i) {
    hits += "docs/b.md:" + std::to_string(3 + i * 2) + ":" + (i % 2 ? "```" : "```sh") + "\n";
  }
  const std::vector<std::string> out = run_toolout(toolout_config(), {hits, "Which fences does b.md use?"});
  EXPECT_LT(out[0].size(), hits.size());
  for (size_t p = out[0].find("docs/b.md:"); p != std::string::npos; p = out[0].find("docs/b.md:", p + 1)) {
    const size_t line = std::stoul(out[0].substr(p + 10));
    const bool opening = line % 4 == 3;
    const std::string partner = "docs/b.md:" + std::to_string(opening ? line + 2 : line - 2) + ":";
    EXPECT_NE(out[0].find(partner), std::string::npos) << line << "\n" << out[0];
  }
}

}  // namespace
}  // namespace tersify
