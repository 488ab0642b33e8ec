// Counts, over real Markdown documents, the outputs of the lossy presets that hold a
// fence line whose partner the cut left behind (a block kept in part, two blocks read as
// one, a block left open that the input closed).
//
// Each document is sent as it is and in two variants with blocks opened mid-line ("Run
// it: ```sh"): its first block, and every block whose opening line follows a line of
// prose, joined to that line. Each variant stands in a request of every provider shape,
// once as a tool result and once as an earlier user text, with a short question last,
// and runs under rag, agent and aggressive. The documents as they are are also checked
// by a reading of line openings only (tests/stages/toolout/fence_check.h).
//
//   fence_pairs FILE...     one line per output that lost a partner, then the totals;
//                           exit status 1 when any did
//   fence_pairs -v FILE...  also the offending output
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "code_fence.h"
#include "config.h"
#include "agent_transcript.h"
#include "fence_shapes.h"
#include "json.h"
#include "pipeline.h"
#include "stages/lang_spec.h"
#include "stages/toolout/fence_check.h"

using namespace tersify;

namespace {

// Problems of the line check that a rewrite of code explains: a block whose tag names
// JSON (hygiene minifies it) or a grammar (skeleton and minify-code rewrite it) comes out
// changed, not cut.
std::vector<std::string> unexplained(const std::vector<std::string>& problems) {
  std::vector<std::string> out;
  for (const std::string& p : problems) {
    constexpr std::string_view kPart = "block kept in part: ";
    if (p.starts_with(kPart)) {
      std::string_view line = std::string_view(p).substr(kPart.size());
      line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
      line.remove_prefix(std::min(line.size(), line.find_first_not_of("`~")));
      const std::string tag(line.substr(0, line.find_first_of(" \t{")));
      std::string lower = tag;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (lower.starts_with("json") || lang_spec_for_tag(tag) != nullptr) continue;
    }
    out.push_back(p);
  }
  return out;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins the opening line of chosen blocks to the prose line before it: "Run it:\n\n```sh"
// becomes "Run it: ```sh". `all`: every block whose opening line starts with its run and
// follows a non-empty line of prose, across at most one blank line; else the first.
std::string mid_line_variant(const std::string& text, bool all) {
  std::string out;
  size_t last = 0;
  for (const CodeBlock& b : find_code_blocks(text)) {
    if (b.mid_line || b.open != b.line || b.line < 2 || b.mark != '`') continue;
    size_t prev_end = b.line - 1;  // the line feed before the opening line
    if (prev_end > 0 && text[prev_end - 1] == '\n') --prev_end;  // one blank line
    const size_t prev_start = text.rfind('\n', prev_end - 1) + 1;
    if (prev_end <= prev_start || prev_start < last) continue;
    const std::string_view prev(text.data() + prev_start, prev_end - prev_start);
    if (prev.find_first_not_of(" \t\r") == std::string_view::npos || prev.find('`') != std::string_view::npos ||
        prev.starts_with("#") || prev.starts_with("|") || prev.starts_with("<")) {
      continue;
    }
    size_t keep = prev_end;
    while (keep > prev_start && (text[keep - 1] == ' ' || text[keep - 1] == '\t' || text[keep - 1] == '\r')) --keep;
    out.append(text, last, keep - last).push_back(' ');
    last = b.open;
    if (!all) break;
  }
  out.append(text, last);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  size_t outputs = 0, shortened = 0, lost = 0, documents = 0, missing = 0, line_checked = 0, line_problems = 0;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "-v") == 0) {
      verbose = true;
      continue;
    }
    const std::string original = read_file(argv[a]);
    if (original.find("```") == std::string::npos && original.find("~~~") == std::string::npos) continue;
    ++documents;
    const std::pair<const char*, std::string> variants[] = {
        {"as-is", original},
        {"first-mid-line", mid_line_variant(original, false)},
        {"all-mid-line", mid_line_variant(original, true)},
    };
    for (const auto& [variant, doc] : variants) {
      if (std::string_view(variant) != "as-is" && doc == original) continue;
      for (const auto& [shape, provider, body] :
           agent_transcript::transcripts(doc, "How do I install it and run the tests?")) {
        for (const char* preset : {"rag", "agent", "aggressive"}) {
          const std::optional<DenseConfig> config = preset_config(preset);
          Result<PipelineOutput> out = run_pipeline(body.dump(), provider, *config);
          if (!out.ok()) {
            std::printf("error %s %s %s %s: %s\n", argv[a], variant, shape, preset, out.error().full_text().c_str());
            continue;
          }
          Result<Json> parsed = parse_json(out->request_json);
          if (!parsed.ok()) {
            std::printf("unparsable output %s %s %s %s\n", argv[a], variant, shape, preset);
            continue;
          }
          const Json result = std::move(parsed).value();
          for (const auto& [place, pointer] : agent_transcript::placements(shape, result)) {
            const std::string* text = agent_transcript::text_at(result, pointer);
            ++outputs;
            if (!text) {
              if (verbose) std::printf("not found: %s %s %s %s %s\n", argv[a], variant, shape, place, preset);
              ++missing;
              continue;
            }
            shortened += text->size() < doc.size();
            // The documents as they are, also by a reading of line openings only, written
            // apart from the engine's.
            if (std::string_view(variant) == "as-is") {
              ++line_checked;
              if (!unexplained(fence_check::problems(doc, *text)).empty()) {
                ++line_problems;
                std::printf("line check: %s %s %s %s\n", argv[a], shape, place, preset);
                if (verbose) {
                  for (const std::string& p : unexplained(fence_check::problems(doc, *text))) std::printf("  %s\n", p.c_str());
                  std::printf("%s\n----\n", text->c_str());
                }
              }
            }
            const size_t n = fence_shapes::lost_partners(doc, *text);
            if (n == 0) continue;
            ++lost;
            std::printf("lost %zu: %s %s %s %s %s\n", n, argv[a], variant, shape, place, preset);
            if (verbose) std::printf("%s\n----\n", text->c_str());
          }
        }
      }
    }
  }
  std::printf("documents %zu, outputs %zu, shortened %zu, not found %zu, with a fence line that lost its partner %zu\n",
              documents, outputs, shortened, missing, lost);
  std::printf("documents as they are, line openings only: outputs %zu, with a block kept in part (not a rewrite "
              "of its code) or left open %zu\n",
              line_checked, line_problems);
  // The line-opening reading knows no list items: a block opened at four columns inside
  // an item and closed at three is one block to a renderer and to the engine, but two
  // fence lines to it. Its findings are for review; the exit status is the partners'.
  return lost == 0 ? 0 : 1;
}
