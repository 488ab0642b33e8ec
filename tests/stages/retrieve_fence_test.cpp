// retrieve keeps a fenced code block whole or drops it whole: no chunk ends inside one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "code_fence.h"
#include "fence_shapes.h"
#include "json.h"
#include "stages/retrieve.h"
#include "stages/retrieve_chunk.h"
#include "stages/retrieve_select.h"

namespace tersify {
namespace {

// Reads in binary mode so carriage returns and every byte come back unchanged. A missing file
// fails the test but yields an empty string, so the caller still runs.
std::string read_markdown(const std::string& name) {
  std::ifstream in(std::string(TERSIFY_TEST_DATA_DIR) + "/markdown/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies each span fence_spans reports, from start up to but not including end.
std::vector<std::string> blocks(std::string_view text) {
  std::vector<std::string> out;
  for (const FenceSpan& f : fence_spans(text)) {
    out.emplace_back(text.substr(f.start, f.end - f.start));
  }
  return out;
}

// Splits on '\n' only, so carriage returns stay on their lines. Because the loop runs while pos <=
// size, "a\nb\n" gives "a", "b", "" and an empty text gives one empty line.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    out.emplace_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// Every block of `out` is a block of `in`, byte for byte, and a block of `in` that is
// not in `out` left none of its own lines behind. Answers the number of blocks dropped.
size_t expect_blocks_whole(const std::string& in, const std::string& out, const std::string& name) {
  const std::vector<std::string> in_blocks = blocks(in);
  const std::set<std::string> in_set(in_blocks.begin(), in_blocks.end());
  const std::vector<std::string> out_blocks = blocks(out);
  const std::set<std::string> out_set(out_blocks.begin(), out_blocks.end());
  for (const std::string& b : out_blocks) {
    EXPECT_TRUE(in_set.contains(b)) << name << ": a block that is not the input's:\n" << b;
  }
  // Each line of the input is counted. Lines that occur more than once are not checked, because
  // their presence in the output may come from another place.
  std::map<std::string, size_t> in_line_count;
  for (const std::string& l : lines(in)) ++in_line_count[l];
  const std::vector<std::string> out_lines_list = lines(out);
  const std::set<std::string> out_lines(out_lines_list.begin(), out_lines_list.end());
  size_t dropped = 0;
  // A block counts as dropped when its exact text is not among the output's blocks, even if it
  // came back changed.
  for (const std::string& b : in_blocks) {
    if (out_set.contains(b)) continue;
    ++dropped;
    for (const std::string& l : lines(b)) {
      // Blank and whitespace-only lines are skipped, since they cannot be told apart from the
      // prose around them.
      if (in_line_count[l] == 1 && l.find_first_not_of(" \t\r") != std::string::npos) {
        EXPECT_FALSE(out_lines.contains(l)) << name << ": a line of a dropped block is left: " << l;
      }
    }
  }
  return dropped;
}

// Runs the stage on a conversation: the document, a reply, the question.
std::string retrieve_document(const std::string& doc, const std::string& question,
                              const DenseConfig& config) {
  // The document goes first and the question last, with a reply between them; only the first
  // message's content is read back.
  Json::Array messages;
  for (const auto& [role, content] : std::vector<std::pair<const char*, std::string>>{
           {"user", doc}, {"assistant", "I have read it."}, {"user", question}}) {
    JsonObject m;
    m.set("role", Json::string(role));
    m.set("content", Json::string(content));
    messages.push_back(Json::object(std::move(m)));
  }
  JsonObject body;
  body.set("model", Json::string("claude-sonnet-4"));
  body.set("messages", Json::array(std::move(messages)));
  Request request{Json::object(std::move(body)), Provider::Anthropic};
  std::vector<Json> artifacts;
  RetrieveStage stage(config);
  // apply answers an optional error, so an empty result means the stage succeeded.
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  return request.body.get("messages")->as_array()[0].get("content")->as_string();
}

TEST(RetrieveFenceTest, DocumentsWithCodeAreShortenedBlockByBlock) {
  struct Document {
    const char* file;
    const char* question;
  };
  // Blocks that hold blank lines; in the first, no prose between two blocks is long
  // enough to be shortened on its own.
  const Document documents[] = {
      {"undici-diagnostics-channel.md", "Which channel reports the response headers?"},
      {"node-path.md", "How does path.relative work on Windows?"},
  };
  // Each selection changes a fresh default config; "budgeted" leaves it as it is.
  struct Selection {
    const char* name;
    std::function<void(DenseConfig&)> set;
  };
  const Selection selections[] = {
      {"budgeted", [](DenseConfig&) {}},
      {"mmr", [](DenseConfig& c) { c.retrieve_mmr = true; }},
      {"reorder", [](DenseConfig& c) { c.retrieve_reorder = true; }},
      {"sentence", [](DenseConfig& c) { c.retrieve_sentence = true; }},
  };
  for (const Document& d : documents) {
    const std::string doc = read_markdown(d.file);
    for (const Selection& s : selections) {
      // The config is rebuilt for every selection so that flags set by one do not carry into the
      // next.
      DenseConfig config = default_config();
      config.retrieve = true;
      config.retrieve_keep_ratio = 0.35;
      s.set(config);
      const std::string name = std::string(d.file) + ", " + s.name;
      const std::string out = retrieve_document(doc, d.question, config);
      EXPECT_LT(out.size(), doc.size()) << name;
      // This notice text shows the stage really removed chunks rather than passing the document
      // through.
      EXPECT_NE(out.find("chunk(s) omitted"), std::string::npos) << name;
      // At least one block must be dropped, so the whole-block rule is exercised and not met
      // vacuously.
      EXPECT_GE(expect_blocks_whole(doc, out, name), 1u) << name;
    }
  }
}

// chunk_text answers chunks and the separator they were split on. It is "\n\n" when the text has
// blank lines outside blocks and "\n" when it has none, as in "a block is one line". A blank line
// inside a block never splits it.
TEST(RetrieveFenceTest, ChunksHoldWholeBlocks) {
  const std::string go = "```go\nfunc main() {\n\tdial()\n\n\tserve()\n}\n```";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> chunks;
    std::string separator;
  };
  const Case cases[] = {
      {"a blank line inside a block is no paragraph break",
       "Start the daemon:\n\n" + go + "\n\nIt listens on the socket.",
       {"Start the daemon:", go, "It listens on the socket."}, "\n\n"},
      {"a block under its lead-in line", "Start the daemon:\n" + go + "\n\nIt listens.",
       {"Start the daemon:\n" + go, "It listens."}, "\n\n"},
      {"an unclosed block runs to the end",
       "Install it.\n\n```sh\nnpm install undici\n\nnode index.js",
       {"Install it.", "```sh\nnpm install undici\n\nnode index.js"}, "\n\n"},
      {"tildes, and four backticks around three",
       "Quote it.\n\n~~~md\n```js\nx()\n\n```\n~~~\n\n````\n```\n\n```\n````\n\nDone.",
       {"Quote it.", "~~~md\n```js\nx()\n\n```\n~~~", "````\n```\n\n```\n````", "Done."}, "\n\n"},
      {"an indented block keeps its indentation",
       "1. Run it:\n\n   ```sh\n   make\n\n   make test\n   ```\n\n2. Done.",
       {"1. Run it:", "   ```sh\n   make\n\n   make test\n   ```", "2. Done."}, "\n\n"},
      {"a block is one line", "dial the socket\n```\ndial()\nserve()\n```\nserve requests",
       {"dial the socket", "```\ndial()\nserve()\n```", "serve requests"}, "\n"},
      {"backticks inside a line open nothing", "Wrap code in ``` fences.\n\nLike this.",
       {"Wrap code in ``` fences.", "Like this."}, "\n\n"},
      // The closing line is the partner of the opening, not a block left open.
      {"a block opened mid-line", "Install it.\n\nRun it: ```sh\nnpm ci\n\nnpm test\n```\n\nDone.",
       {"Install it.", "Run it: ```sh\nnpm ci\n\nnpm test\n```", "Done."}, "\n\n"},
      {"a block opened mid-line is one line", "dial it\nRun it: ```sh\nnpm ci\nnpm test\n```\nserve it",
       {"dial it", "Run it: ```sh\nnpm ci\nnpm test\n```", "serve it"}, "\n"},
  };
  // Both the chunks and the separator must match, because the separator decides how kept chunks
  // are joined again.
  for (const Case& c : cases) {
    const Chunks got = chunk_text(c.text);
    EXPECT_EQ(got.chunks, c.chunks) << c.name;
    EXPECT_EQ(got.separator, c.separator) << c.name;
  }
}

// Six sections, one whose commands open mid-line, under the settings of the rag preset:
// the block comes out whole or not at all, and no fence line is left without its partner.
TEST(RetrieveFenceTest, BlockOpenedMidLineIsKeptOrDroppedWhole) {
  // The block opens after prose on the same line, so its opening line is both prose and fence.
  const std::string block = "Run it: ```sh\nnpm ci\nnpm run build -- --watch\nnpm test -- --coverage\n```";
  const char* const topics[] = {"installing", "configuring", "building", "testing", "deploying", "monitoring"};
  std::string doc;
  // Six sections of three paragraphs each; the block follows the fourth, "testing", section.
  for (int k = 0; k < 6; ++k) {
    doc += "## " + std::string(topics[k]) + "\n\n";
    for (int i = 0; i < 3; ++i) {
      // The number differs per paragraph so that no two paragraphs are equal; for k = 3 and i = 2
      // it is 40 + 21 + 2 = 63.
      doc += "The " + std::string(topics[k]) + " step " + std::to_string(i) + " of the service reads " +
             std::to_string(40 + 7 * k + i) + " settings from the environment and reports what it did.\n\n";
    }
    if (k == 3) doc += block + "\n\n";
  }
  // A closing block ends the document, so the last chunk is code too.
  doc += "```js\nconst done = true;\n```\n";
  DenseConfig config = default_config();
  config.retrieve = true;
  config.retrieve_sentence = true;
  config.retrieve_keep_ratio = 0.35;
  // One question points at the block's commands and the other at a different section, so the block
  // may be kept in one run and dropped in the other.
  for (const char* question : {"How do I run the tests with coverage?", "What does monitoring report?"}) {
    const std::string out = retrieve_document(doc, question, config);
    EXPECT_LT(out.size(), doc.size()) << question;
    // lost_partners must find no fence line that came through without its partner.
    EXPECT_EQ(fence_shapes::lost_partners(doc, out), 0u) << question << "\n" << out;
    const bool kept = out.find(block) != std::string::npos;
    // Each of these three lines must be present exactly when the whole block is, so a partial
    // block fails here.
    for (std::string_view line : {"Run it: ```sh", "npm ci", "npm test -- --coverage"}) {
      EXPECT_EQ(out.find(line) != std::string::npos, kept) << question << ": " << line << "\n" << out;
    }
  }
}

// Each shape of block, in a long document, under every selection: whole or dropped whole.
TEST(RetrieveFenceTest, EveryShapeIsKeptOrDroppedWhole) {
  // Every shape gets three paragraphs of prose before it, which makes the document long enough for
  // shortening.
  std::string doc;
  const std::vector<fence_shapes::Shape> shapes = fence_shapes::shapes();
  for (size_t k = 0; k < shapes.size(); ++k) {
    for (int i = 0; i < 3; ++i) {
      // The setting number runs on across parts; for k = 2 and i = 1 it is 7.
      doc += "Part " + std::to_string(k) + " line " + std::to_string(i) + " tells how the " +
             std::to_string(k * 3 + i) + "th setting changes the build output and its logs.\n\n";
    }
    doc += shapes[k].block + "\n\n";
  }
  // Both paragraph and sentence selection must keep every fence paired.
  for (bool sentence : {false, true}) {
    DenseConfig config = default_config();
    config.retrieve = true;
    config.retrieve_sentence = sentence;
    config.retrieve_keep_ratio = 0.35;
    const std::string out = retrieve_document(doc, "Which setting changes the logs of part 5?", config);
    EXPECT_LT(out.size(), doc.size());
    EXPECT_EQ(fence_shapes::lost_partners(doc, out), 0u) << out;
  }
}

// The text has no blank line, so it is split into topic segments on "\n". The block holds a blank
// line and ". " inside, and either could split it if it were read as prose.
TEST(RetrieveFenceTest, TopicSegmentsSetBlocksOnTheirOwnLines) {
  const std::string block = "```sh\nnpm install apples\n\nnpm test. Then ship.\n```";
  const std::string text =
      "Apples grow on orchard trees. Orchard apples ripen in autumn. Farmers pick apples "
      "from orchard trees. Apples keep well in cold stores.\n" +
      block +
      "\nRockets burn liquid fuel. Rocket engines need fuel pumps. Engineers test rocket "
      "engines. Fuel pumps feed rocket engines.";
  const Chunks got = chunk_text(text);
  ASSERT_GE(got.chunks.size(), 2u);
  EXPECT_EQ(got.separator, "\n");
  size_t holding = 0;
  for (const std::string& c : got.chunks) {
    const size_t at = c.find(block);
    if (at == std::string::npos) {
      // Chunks without the block must hold no backticks at all, so no fence piece escaped into
      // them.
      EXPECT_EQ(c.find("```"), std::string::npos) << c;
      continue;
    }
    ++holding;
    // The block must start its own line in the chunk and end at a line end or at the chunk's end.
    EXPECT_TRUE(at == 0 || c[at - 1] == '\n') << c;
    EXPECT_TRUE(at + block.size() == c.size() || c[at + block.size()] == '\n') << c;
  }
  // Exactly one chunk holds the block, so it was neither split nor duplicated.
  EXPECT_EQ(holding, 1u);
}

// The block's code contains ". Then close it.", which a sentence splitter would cut.
// trimmed_sentences must answer the whole block as one sentence.
TEST(RetrieveFenceTest, SentenceModeKeepsOrDropsABlockWhole) {
  const std::string block =
      "```js\nconst client = new Client('http://localhost:3000')\n\n"
      "const { body } = await client.request({ path: '/', method: 'GET' }). Then close it.\n```";
  const std::string text =
      "Undici ships its own HTTP client. It keeps connections alive between requests. "
      "Create one client per origin:\n" +
      block +
      "\nThe pool spreads requests over several clients. Pipelining sends requests without "
      "waiting. Each client counts its pending requests. Closing a client waits for them. "
      "Destroying it aborts them at once.";
  const std::vector<std::string> sentences = trimmed_sentences(text);
  EXPECT_NE(std::find(sentences.begin(), sentences.end(), block), sentences.end());

  // compress_text is called directly with these settings, without the stage or a request.
  RetrieveSettings settings;
  settings.sentence = true;
  settings.keep_ratio = 0.35;
  struct Case {
    const char* name;
    std::vector<std::string> query;
    bool block_kept;
  };
  // Queries are given as lowercase word lists: one shares words with the block's code, the other
  // with a later sentence.
  const Case cases[] = {
      {"a question about the block", {"which", "port", "on", "localhost", "do", "i", "await"},
       true},
      {"a question elsewhere", {"what", "does", "destroying", "abort"}, false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> out = compress_text(text, c.query, settings);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_EQ(out->find(block) != std::string::npos, c.block_kept) << c.name << "\n" << *out;
    // The dropped count is not checked here; only the whole-block expectations inside the helper
    // apply.
    expect_blocks_whole(text, *out, c.name);
  }
}

TEST(RetrieveFenceTest, ProtectedBlockInsideCodeKeepsTheWholeBlock) {
  std::string doc;
  // Fourteen paragraphs, each with its own build number, such as 1000 + 7 × 13 = 1091 for the
  // last.
  for (int k = 0; k < 14; ++k) {
    doc += "The nightly report, part " + std::to_string(k) + ", lists build " +
           std::to_string(1000 + 7 * k) + " with its warnings and the files it touched.\n\n";
  }
  // A prompt template in code: its tags are a protected block, inside a fence.
  const std::string block =
      "```python\nPROMPT = \"\"\"\n<system-reminder>\nKeep answers short.\n\n"
      "</system-reminder>\n{question}\n\"\"\"\n\n\ndef ask(question):\n"
      "    return PROMPT.format(question=question)\n```";
  // The same prose is placed on both sides of the block, so chunks can be dropped around it.
  const std::string text = doc + block + "\n\n" + doc;
  DenseConfig config = default_config();
  config.retrieve = true;
  const std::string out = retrieve_document(text, "Which build had warnings?", config);
  EXPECT_LT(out.size(), text.size());
  // The block must come back intact on its own lines, with its protected tags and its blank lines.
  EXPECT_NE(out.find("\n" + block + "\n"), std::string::npos) << out;
  // The only block in the text must not be dropped.
  EXPECT_EQ(expect_blocks_whole(text, out, "protected"), 0u);
}

}  // namespace
}  // namespace tersify
