// Growth of one run_pipeline call with one stage switched on, at a base size N and at
// 4N, each run in a fresh process (the program re-runs itself with a case name and a
// size), so that tables built once, allocator state and caches of one run never help
// another. Per case it prints the CPU time at N and 4N, the growth exponent
// log(t4N / tN) / log 4 (1.0 for linear work, 2.0 for quadratic), the call's peak
// resident memory above the process's resident size before the call, the body size
// and the throughput at 4N.
//
//   scaling                    every case
//   scaling toolout-listing …  the named cases
//   scaling --list             case names
//   scaling --reps 5           fresh processes per size (3 unless given); the fastest counts
//   scaling --child CASE SIZE  one measured call (used by the above)
//   scaling --output CASE SIZE the call's output body and stage reports, to compare the
//                              results of two builds byte for byte
//   scaling --output-file CASE FILE [QUESTION]
//                              the same with FILE's text as the tool output (or FILE
//                              as the body itself when it holds a JSON object)
//
// A case passes when the exponent is at most 1.25 and the peak is at most
// 64 MB + 20 × the body size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "config.h"
#include "json.h"
#include "pipeline.h"

namespace {

using namespace tersify;

// ---------------------------------------------------------------- body pieces

using bench::Rng;

// Generates synthetic request bodies of a chosen size and times one run_pipeline call on them,
// with one configuration per named case. Each Case pairs a body generator with a config factory
// that starts from nothing() and switches stages on. main dispatches: --child runs child(), which
// warms up, measures one call and prints one line of figures. Without it, parent() runs each case
// through best_of and run_child, which start this same program with --child, parse that line and
// keep the fastest run's times. parent() then derives the exponent and memory verdict, and exits 0
// only when every case passes.
const char* const kWords[] = {
    "the",     "service", "request", "failed",  "deploy",  "config", "value",   "cluster",
    "node",    "retry",   "timeout", "cache",   "user",    "token",  "stream",  "handler",
    "queue",   "worker",  "build",   "test",    "module",  "import", "error",   "warning",
    "update",  "schema",  "field",   "index",   "latency", "memory", "disk",    "network",
    "session", "policy",  "version", "replica", "shard",   "budget", "report",  "parser",
    "lexer",   "linker",  "runtime", "storage", "backup",  "region", "gateway", "metric"};
// Counts all 48 words. prose and the code and tool generators draw from all of them, while
// paragraphs() draws only from the first 18.
constexpr size_t kWordCount = std::size(kWords);

const char* const kUnits[] = {"parser", "lexer",     "codegen",   "linker",
                              "optimizer", "runtime", "scheduler", "allocator"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string prose(Rng& rng, size_t words) {
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    // Words are joined by spaces, with a period after every 14th word, and a final period closes
    // the text; for 30 words, periods follow words 14 and 28 and the last word.
    if (i) out += (i % 14 == 0) ? ". " : " ";
    out += kWords[rng.below(kWordCount)];
  }
  out += ".";
  return out;
}

std::string quoted(std::string_view s) {
  std::string out;
  // The generators splice the result directly after a key's colon, so it has to be a complete JSON
  // string value.
  append_json_string(out, s);
  return out;
}

// An OpenAI chat body: a system prompt, `text` in a user turn (or a tool turn), a short
// assistant answer and a last user question.
std::string chat_body(std::string_view text, std::string_view question, bool as_tool = false,
                      std::string_view model = "gpt-4o") {
  std::string body = "{\"model\":" + quoted(model) + ",\"messages\":[";
  body += R"({"role":"system","content":"You are a helpful assistant."},)";
  // In tool form the text arrives as the answer to a shell call; the assistant turn and the tool
  // turn share the id c1, so the tool turn answers that call.
  if (as_tool) {
    body += R"({"role":"user","content":"Run it."},)";
    body += R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
            R"("function":{"name":"shell","arguments":"{\"cmd\":\"run\"}"}}]},)";
    body += R"({"role":"tool","tool_call_id":"c1","content":)" + quoted(text) + "},";
  } else {
    body += R"({"role":"user","content":)" + quoted(text) + "},";
    body += R"({"role":"assistant","content":"I have read it."},)";
  }
  body += R"({"role":"user","content":)" + quoted(question) + "}]}";
  return body;
}

// `ls -laR` of a source tree: n lines.
std::string listing(size_t lines) {
  Rng rng(17);
  std::string out = ".:\n";
  // n counts the lines written so far, starting at 1 for the ".:" line. Each directory after the
  // first adds a blank line and a path line, then three fixed lines, then 8 to 47 entries until n
  // reaches the target. For 10 lines, the first block brings n to 4 and six entries bring it to
  // 10.
  size_t n = 1, dir = 0;
  while (n < lines) {
    // Headers and the three fixed lines are added without checking n, so the output can run a few
    // lines past the target.
    if (n > 1) {
      out += "\n./src/" + std::string(kUnits[dir % 8]) + "/pkg" + std::to_string(dir) + ":\n";
      n += 2;
    }
    out += "total " + std::to_string(100 + rng.below(900)) + "\n";
    out += "drwxr-xr-x  2 dev staff    4096 Mar  3 10:22 .\n";
    out += "drwxr-xr-x 14 dev staff    4096 Mar  3 10:21 ..\n";
    n += 3;
    const size_t files = 8 + rng.below(40);
    for (size_t f = 0; f < files && n < lines; ++f, ++n) {
      char line[160];
      // About one entry in ten is a directory with a link count of 2 to 7. The rest have one link,
      // a fifth of them are executable, and a third end in .h, the others in .cc.
      const bool is_dir = rng.below(10) == 0;
      std::snprintf(line, sizeof line, "%s %2zu dev staff %7zu %s %2zu %02zu:%02zu %s_%zu%s\n",
                    is_dir ? "drwxr-xr-x" : (rng.below(5) == 0 ? "-rwxr-xr-x" : "-rw-r--r--"),
                    is_dir ? 2 + rng.below(6) : size_t{1}, rng.below(200000),
                    kMonths[rng.below(12)], 1 + rng.below(28), rng.below(24), rng.below(60),
                    kUnits[rng.below(8)], rng.below(1000),
                    is_dir ? "" : (rng.below(3) == 0 ? ".h" : ".cc"));
      out += line;
    }
    ++dir;
  }
  return out;
}

// A build log with a few failures: n lines.
std::string build_log(size_t lines) {
  Rng rng(7);
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    // About one line in 97 is a failure spanning two lines. ++i counts the second line, so the
    // total stays at `lines`; a failure drawn at the last index adds one extra line.
    if (rng.below(97) == 0) {
      out += "error: test " + std::string(kUnits[rng.below(8)]) + "_" +
             std::to_string(rng.below(1000)) + " failed: expected 3, got " +
             std::to_string(rng.below(10)) + "\n    at " + kUnits[rng.below(8)] +
             ".cc:" + std::to_string(rng.below(900)) + "\n";
      ++i;
    } else {
      // INFO lines carry their own index and the total, which makes every one distinct.
      out += "2024-05-01T12:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49) +
             "Z INFO [" + std::to_string(i) + "/" + std::to_string(lines) + "] compiling " +
             kUnits[rng.below(8)] + "/" + kUnits[rng.below(8)] + "_" +
             std::to_string(rng.below(50)) + ".cc in " + std::to_string(rng.below(900)) +
             "ms\n";
    }
  }
  return out;
}

// One paragraph of n near-identical sentences.
std::string same_sentences(size_t n) {
  Rng rng(5);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    // Only ten request numbers occur, so the sentences differ in a single digit and repeat often.
    out += "The cache server handled request " + std::to_string(rng.below(10)) +
           " for the user without error.";
  }
  return out;
}

// n paragraphs of four sentences over a small vocabulary.
std::string paragraphs(size_t n) {
  // Same shape and seed value as the retrieve benchmark's text: four 12-word sentences per
  // paragraph from the first 18 words, with paragraphs split by blank lines.
  Rng rng(7);
  std::string out;
  for (size_t p = 0; p < n; ++p) {
    if (p) out += "\n\n";
    for (int s = 0; s < 4; ++s) {
      for (int w = 0; w < 12; ++w) {
        out += kWords[rng.below(18)];
        out += w == 11 ? ". " : " ";
      }
    }
  }
  return out;
}

// A Python fence of n small functions.
std::string python_fence(size_t n) {
  Rng rng(3);
  std::string out = "Here is the module:\n\n```python\nimport os\n\n";
  for (size_t i = 0; i < n; ++i) {
    const char* w = kWords[rng.below(kWordCount)];
    // Function names end in their index, so every name is unique even when the random word
    // repeats.
    out += "def " + std::string(w) + "_" + std::to_string(i) + "(value, limit=" +
           std::to_string(rng.below(100)) + "):\n    total = value + " +
           std::to_string(rng.below(1000)) + "\n    if total > limit:\n        return limit\n"
           "    return total\n\n";
  }
  out += "```\n";
  return out;
}

// A JavaScript fence of n small indented functions.
std::string javascript_fence(size_t n) {
  Rng rng(5);
  std::string out = "Here is the module:\n\n```js\nimport fs from 'fs';\n\n";
  for (size_t i = 0; i < n; ++i) {
    const char* w = kWords[rng.below(kWordCount)];
    out += "function " + std::string(w) + "_" + std::to_string(i) + "(value, limit = " +
           std::to_string(rng.below(100)) + ") {\n    const total = value + " +
           std::to_string(rng.below(1000)) + ";\n    if (total > limit) {\n        return limit;\n    }\n"
           "    return total;\n}\n\n";
  }
  out += "```\n";
  return out;
}

// A word of a 4,000-word vocabulary, the common ones far more often (as in prose).
std::string vocabulary_word(Rng& rng) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                           "ba", "de", "fu", "go", "hi", "ja", "ke", "pu"};
  size_t id = rng.below(4000);
  // Multiplying by a second uniform pick and dividing by 4000 skews ids low: for example, 2000 ×
  // 1000 / 4000 = 500.
  id = id * rng.below(4000) / 4000;  // skewed towards small ids
  std::string w;
  // The id plus 16 is written in base 16, lowest digit first, with one syllable per digit. Adding
  // 16 ensures at least two syllables, and the largest value, 4015, keeps words to three. For id
  // 500, 516 is 0x204, which gives syllables 4, 0 and 2 in that order.
  for (size_t k = 0, v = id + 16; v > 0 && k < 4; ++k, v /= 16) w += kSyllables[v % 16];
  return w;
}

// n lines of 8 to 16 words, a third of them one word away from an earlier line.
std::string near_lines(size_t n) {
  Rng rng(9);
  std::vector<std::string> lines;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    std::string line;
    // From the fifth line on, one line in three copies a random earlier line and appends one word.
    // The copied line may itself be a copy.
    if (i > 3 && rng.below(3) == 0) {
      line = lines[rng.below(lines.size())];
      line += " " + vocabulary_word(rng);
    } else {
      // Fresh lines have 8 to 16 words.
      const size_t words = 8 + rng.below(9);
      for (size_t w = 0; w < words; ++w) {
        if (w) line += ' ';
        line += vocabulary_word(rng);
      }
    }
    out += line + "\n";
    lines.push_back(std::move(line));
  }
  return out;
}

// n lines of 8 to 16 words of an even 4,000-word vocabulary, every 64th one a copy of
// an earlier line: near lookups of the others miss and look at every line they may.
std::string distinct_lines(size_t n) {
  Rng rng(13);
  std::vector<size_t> starts;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // starts holds each line's offset into out, so a copy can be cut straight from the text
    // without keeping the lines separately.
    starts.push_back(out.size());
    if (i % 64 == 63) {
      const size_t from = starts[rng.below(i)];
      const std::string line = out.substr(from, out.find('\n', from) + 1 - from);
      out += line;
      continue;
    }
    const size_t words = 8 + rng.below(9);
    for (size_t w = 0; w < words; ++w) {
      if (w) out += ' ';
      // Each word's id is uniform from 16 to 4015, unlike vocabulary_word, and each base-16 digit
      // picks a two-letter syllable from the packed string.
      for (size_t k = 0, v = 16 + rng.below(4000); v > 0 && k < 4; ++k, v /= 16) {
        out += "kalomineruesatvobadefugohijakepu"[2 * (v % 16)];
        out += "kalomineruesatvobadefugohijakepu"[2 * (v % 16) + 1];
      }
    }
    out += '\n';
  }
  return out;
}

// n different short log lines: their SimHashes crowd a few band values, so the near
// lookups of distances up to 3 meet long buckets and miss.
std::string crowded_lines(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // i × 7919 differs for every i, so every line is unique while the words around the numbers
    // never change.
    out += "request " + std::to_string(i * 7919) + " took " + std::to_string(i % 97) + " ms\n";
  }
  return out;
}

// `tools` declared tools and a first user turn of about `conversation_bytes` (a pasted
// conversation) naming some of them.
// Tagged blocks nested n deep, a line of prose in each: every opening line starts a
// block that dedup checks for an equal one after it.
std::string nested_blocks(size_t n) {
  std::string out;
  // All n openings come before any closing, so block i holds every later block and ends at its
  // matching closing near the end, making each block longer than all the blocks after it.
  for (size_t i = 0; i < n; ++i) {
    out += "<section>\nThe notes of part " + std::to_string(i) + " list what changed and why.\n";
  }
  for (size_t i = 0; i < n; ++i) out += "</section>\n";
  return out;
}

std::string tools_body(size_t tools, size_t conversation_bytes) {
  Rng rng(11);
  std::string text;
  // Turns alternate user and assistant labels, each with 120 words, and every fourth turn names a
  // tool index below `tools`. The loop stops once the text reaches conversation_bytes, so it can
  // run one turn over.
  for (size_t turn = 0; text.size() < conversation_bytes; ++turn) {
    text += turn % 2 ? "assistant: " : "user: ";
    text += prose(rng, 120);
    if (turn % 4 == 0) text += " Then call tool_" + std::to_string(rng.below(tools)) + "_fetch.";
    text += "\n";
  }
  // The question ends the single user turn that holds the whole pasted conversation.
  text += "Which tool reports the cluster latency?";
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":"You are an agent."},)"
                     R"({"role":"user","content":)" + quoted(text) + R"(}],"tools":[)";
  // Each tool gets a distinct name tool_i_fetch, a random three-word description and the same
  // parameter schema.
  for (size_t i = 0; i < tools; ++i) {
    if (i) body += ',';
    const std::string n = std::to_string(i);
    body += R"({"type":"function","function":{"name":"tool_)" + n + R"(_fetch","description":)" +
            quoted("Fetches the " + std::string(kWords[rng.below(kWordCount)]) + " " +
                   kWords[rng.below(kWordCount)] + " report of a " +
                   kWords[rng.below(kWordCount)] + ".") +
            R"(,"parameters":{"type":"object","properties":{"path":{"type":"string"},)"
            R"("limit":{"type":"integer"}},"required":["path"]}}})";
  }
  body += "]}";
  return body;
}

// Prose of about `bytes`, pasted twice.
std::string pasted_twice(size_t bytes) {
  Rng rng(13);
  std::string doc;
  // The half is built up to bytes / 2 and then repeated after a blank line, so the result is about
  // `bytes`, with its second half an exact copy of the first.
  while (doc.size() < bytes / 2) {
    doc += prose(rng, 20 + rng.below(40));
    doc += rng.below(4) == 0 ? "\n\n" : " ";
  }
  return doc + "\n\n" + doc;
}

// Digit runs of 4,000 digits, one a line: about `bytes`.
std::string digit_runs(size_t bytes) {
  Rng rng(19);
  std::string out;
  // Each line is 4,001 bytes, and the size is checked only before a whole line, so the text can
  // exceed `bytes` by up to 4,000.
  while (out.size() < bytes) {
    for (int i = 0; i < 4000; ++i) out.push_back(static_cast<char>('0' + rng.below(10)));
    out.push_back('\n');
  }
  return out;
}

// Mixed text: prose, code and numbers, about `bytes`.
std::string mixed_text(size_t bytes) {
  Rng rng(23);
  std::string out;
  while (out.size() < bytes) {
    // Lines of 40-word prose alternate with code-like lines holding numbers and a quoted word.
    out += prose(rng, 40) + "\n";
    out += "    let x" + std::to_string(rng.below(100)) + " = compute(" +
           std::to_string(rng.below(100000)) + ", \"" + kWords[rng.below(kWordCount)] + "\");\n";
  }
  return out;
}

// An Anthropic body whose tool call input nests `depth` objects, the deepest 20 of
// them holding `strings` tiny strings in all.
std::string deep_body(size_t strings, size_t depth = 500) {
  constexpr size_t kFilled = 20;
  // per_level rounds up so that 20 levels can hold every string. For example, 3,750 strings give
  // 188 per level, and the `made` counter stops the last level at 178.
  const size_t per_level = (strings + kFilled - 1) / kFilled;
  std::string input;
  size_t made = 0;
  for (size_t d = 0; d < depth; ++d) {
    input += '{';
    // Only levels with d + 20 >= depth, which are the 20 deepest, receive keys; the shallower
    // levels hold just their "next" link.
    for (size_t k = 0; d + kFilled >= depth && k < per_level && made < strings; ++k, ++made) {
      input += "\"k" + std::to_string(k) + "\":\"v" + std::to_string(made % 97) + "\",";
    }
    input += "\"next\":";
  }
  // The deepest "next" holds a string, and then `depth` closing braces balance the openings.
  input += "\"end\"";
  input.append(depth, '}');
  return R"({"model":"claude-sonnet-4-5","max_tokens":512,"messages":[)"
         R"({"role":"user","content":"Inspect the tree."},)"
         R"({"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"walk","input":)" +
         input + R"(}]},{"role":"user","content":"What is at the bottom?"}]})";
}

// An agent conversation of about `bytes`: tools, logs, JSON tables and prose.
std::string agent_body(size_t bytes) {
  Rng rng(29);
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":)" +
                     quoted("You are a coding agent. " + prose(rng, 300)) + "}";
  size_t turn = 0;
  // Each pass adds a user turn, an assistant tool call with id call_<turn>, the tool's answer
  // under the same id, and an assistant reply. The size is checked before each pass, so the body
  // can exceed `bytes` by one pass plus the tool list.
  while (body.size() < bytes) {
    body += R"(,{"role":"user","content":)" + quoted(prose(rng, 30 + rng.below(60))) + "}";
    body += R"(,{"role":"assistant","content":null,"tool_calls":[{"id":"call_)" +
            std::to_string(turn) + R"(","type":"function","function":{"name":"tool_1","arguments":)" +
            quoted(R"({"path":"src/module_)" + std::to_string(turn) + R"(.py","limit":200})") +
            "}}]}";
    std::string out;
    // Tool outputs rotate among three kinds. The first is log lines, with a WARN line after
    // indices 0, 7, …, 56. The second is a 40-row JSON array of objects with the same keys. The
    // third is plain prose.
    switch (turn % 3) {
      case 0:
        for (size_t i = 0; i < 60; ++i) {
          out += "2024-05-01T12:" + std::to_string(10 + i % 50) + ":" +
                 std::to_string(10 + i % 49) + "Z INFO worker-" + std::to_string(rng.below(8)) +
                 " processed batch " + std::to_string(i) + " in " +
                 std::to_string(rng.below(900)) + "ms\n";
          if (i % 7 == 0) out += "2024-05-01T12:00:00Z WARN retrying connection to db-primary\n";
        }
        break;
      case 1:
        out = "[";
        for (size_t i = 0; i < 40; ++i) {
          if (i) out += ",";
          out += R"({"id":)" + std::to_string(i) + R"(,"name":"item-)" +
                 std::to_string(rng.below(10000)) + R"(","status":")" +
                 (rng.below(3) ? "ok" : "failed") + R"(","latency_ms":)" +
                 std::to_string(rng.below(2000)) + R"(,"region":"eu-west-)" +
                 std::to_string(rng.below(3)) + R"("})";
        }
        out += "]";
        break;
      default: out = prose(rng, 400); break;
    }
    body += R"(,{"role":"tool","tool_call_id":"call_)" + std::to_string(turn) +
            R"(","content":)" + quoted(out) + "}";
    body += R"(,{"role":"assistant","content":)" + quoted(prose(rng, 80)) + "}";
    ++turn;
  }
  body += R"(],"tools":[)";
  // Twelve tools are declared, tool_0 to tool_11, which include the tool_1 named in every call.
  for (int t = 0; t < 12; ++t) {
    if (t) body += ',';
    body += R"({"type":"function","function":{"name":"tool_)" + std::to_string(t) +
            R"(","description":)" + quoted(prose(rng, 40)) +
            R"(,"parameters":{"type":"object","properties":{"path":{"type":"string"},)"
            R"("limit":{"type":"integer"}},"required":["path"]}}})";
  }
  body += "]}";
  return body;
}

// ---------------------------------------------------------------- cases

DenseConfig nothing() {
  // Turns off hygiene, serialize and dedup, so each case can switch on only the stage it measures.
  DenseConfig c;
  c.hygiene = c.serialize = c.dedup = false;
  return c;
}

// One measured case: parent runs its body at n and 4n, or once at `single` when n is 0, with a
// config from config(), and reports sizes in the unit named by `what`.
struct Case {
  const char* name;
  const char* what;  // the size unit
  size_t n;          // base size; 0: one run at `single`
  size_t single;
  // Receives the size in the case's unit. Each generator seeds its own Rng, so a given size yields
  // the same text in every process.
  std::function<std::string(size_t)> body;
  // Called anew in each process. The aggressive and safe entries dereference preset_config's
  // result.
  std::function<DenseConfig()> config;
  std::optional<Provider> provider = std::nullopt;  // detected when absent
};

std::vector<Case> cases() {
  // Entries give name, unit, base size N, single size, body, config and, for deep-hygiene only, a
  // fixed provider. Entries whose config is nothing() as it stands differ only in their text and
  // model name.
  return {
      {"toolout-listing", "lines", 12500, 0,
       [](size_t n) { return chat_body(listing(n), "Which files changed in March?", true); },
       [] { auto c = nothing(); c.toolout = true; return c; }},
      {"toolout-log", "lines", 12500, 0,
       [](size_t n) { return chat_body(build_log(n), "Why does the parser test fail?", true); },
       [] { auto c = nothing(); c.toolout = true; return c; }},
      {"retrieve-topics", "sentences", 16000, 0,
       [](size_t n) { return chat_body(same_sentences(n), "Which request failed?"); },
       [] { auto c = nothing(); c.retrieve = true; return c; }},
      {"retrieve-mmr", "paragraphs", 2500, 0,
       [](size_t n) { return chat_body(paragraphs(n), "Why does the replica time out?"); },
       [] { auto c = nothing(); c.retrieve = true; c.retrieve_mmr = true; return c; }},
      {"retrieve", "paragraphs", 2500, 0,
       [](size_t n) { return chat_body(paragraphs(n), "Why does the replica time out?"); },
       [] { auto c = nothing(); c.retrieve = true; return c; }},
      {"skeleton", "functions", 16000, 0,
       [](size_t n) { return chat_body(python_fence(n), "Fix cache_12 please."); },
       [] { auto c = nothing(); c.skeletonize = true; return c; }},
      {"minify-code", "functions", 16000, 0,
       [](size_t n) { return chat_body(javascript_fence(n), "Fix cache_12 please."); },
       [] { auto c = nothing(); c.minify_code = true; return c; }},
      {"dedup-nested", "blocks", 10000, 0,
       [](size_t n) { return chat_body(nested_blocks(n), "Summarise the notes."); },
       [] { auto c = nothing(); c.dedup = true; return c; }},
      {"dedup-near-8", "lines", 8000, 0,
       [](size_t n) { return chat_body(near_lines(n), "Summarise the notes."); },
       [] { auto c = nothing(); c.dedup = true; c.dedup_near = true; c.dedup_near_max_distance = 8; return c; }},
      {"dedup-near-5", "lines", 8000, 0,
       [](size_t n) { return chat_body(near_lines(n), "Summarise the notes."); },
       [] { auto c = nothing(); c.dedup = true; c.dedup_near = true; c.dedup_near_max_distance = 5; return c; }},
      {"dedup-distinct-5", "lines", 64000, 0,
       [](size_t n) { return chat_body(distinct_lines(n), "Summarise the notes."); },
       [] { auto c = nothing(); c.dedup = true; c.dedup_near = true; c.dedup_near_max_distance = 5; return c; }},
      {"dedup-distinct-8", "lines", 64000, 0,
       [](size_t n) { return chat_body(distinct_lines(n), "Summarise the notes."); },
       [] { auto c = nothing(); c.dedup = true; c.dedup_near = true; c.dedup_near_max_distance = 8; return c; }},
      {"dedup-crowded-3", "lines", 64000, 0,
       [](size_t n) { return chat_body(crowded_lines(n), "Summarise the log."); },
       [] { auto c = nothing(); c.dedup = true; c.dedup_near = true; return c; }},
      {"dedup-crowded-2", "lines", 64000, 0,
       [](size_t n) { return chat_body(crowded_lines(n), "Summarise the log."); },
       [] { auto c = nothing(); c.dedup = true; c.dedup_near = true; c.dedup_near_max_distance = 2; return c; }},
      {"dedup-crowded-1", "lines", 64000, 0,
       [](size_t n) { return chat_body(crowded_lines(n), "Summarise the log."); },
       [] { auto c = nothing(); c.dedup = true; c.dedup_near = true; c.dedup_near_max_distance = 1; return c; }},
      {"dedup-near-3", "lines", 8000, 0,
       [](size_t n) { return chat_body(near_lines(n), "Summarise the notes."); },
       [] { auto c = nothing(); c.dedup = true; c.dedup_near = true; return c; }},
      {"dedup-near-16", "lines", 8000, 0,
       [](size_t n) { return chat_body(near_lines(n), "Summarise the notes."); },
       [] { auto c = nothing(); c.dedup = true; c.dedup_near = true; c.dedup_near_max_distance = 16; return c; }},
      {"tools", "tools", 300, 0,
       [](size_t n) { return tools_body(n, n * 800); },
       [] { auto c = nothing(); c.tool_select = true; return c; }},
      {"ngram", "KB", 100, 0,
       [](size_t n) { return chat_body(pasted_twice(n * 1024), "What does it say?"); },
       [] { auto c = nothing(); c.ngram = true; return c; }},
      {"count-r50k-digits", "KB", 256, 0,
       [](size_t n) { return chat_body(digit_runs(n * 1024), "Sum them.", false, "text-davinci-001"); },
       [] { return nothing(); }},
      {"count-p50k-digits", "KB", 256, 0,
       [](size_t n) { return chat_body(digit_runs(n * 1024), "Sum them.", false, "text-davinci-003"); },
       [] { return nothing(); }},
      {"count-o200k-digits", "KB", 256, 0,
       [](size_t n) { return chat_body(digit_runs(n * 1024), "Sum them.", false, "gpt-4o"); },
       [] { return nothing(); }},
      {"count-r50k-mixed", "KB", 1024, 0,
       [](size_t n) { return chat_body(mixed_text(n * 1024), "Explain.", false, "text-davinci-001"); },
       [] { return nothing(); }},
      {"count-o200k-mixed", "KB", 1024, 0,
       [](size_t n) { return chat_body(mixed_text(n * 1024), "Explain.", false, "gpt-4o"); },
       [] { return nothing(); }},
      {"deep-hygiene", "strings", 3750, 0,
       [](size_t n) { return deep_body(n); },
       [] { auto c = nothing(); c.hygiene = true; return c; }, Provider::Anthropic},
      {"hygiene", "KB", 1024, 0,
       [](size_t n) { return agent_body(n * 1024); },
       [] { auto c = nothing(); c.hygiene = true; return c; }},
      {"dedup", "KB", 1024, 0,
       [](size_t n) { return agent_body(n * 1024); },
       [] { auto c = nothing(); c.dedup = true; return c; }},
      {"serialize-toon", "KB", 1024, 0,
       [](size_t n) { return agent_body(n * 1024); },
       [] { auto c = nothing(); c.serialize = true; return c; }},
      {"json-crush", "KB", 1024, 0,
       [](size_t n) { return agent_body(n * 1024); },
       [] { auto c = nothing(); c.json_crush = true; return c; }},
      {"aggressive", "KB", 1024, 0,
       [](size_t n) { return agent_body(n * 1024); },
       [] { return *preset_config("aggressive"); }},
      {"safe", "KB", 1024, 0,
       [](size_t n) { return agent_body(n * 1024); },
       [] { return *preset_config("safe"); }},
      // Single runs: throughput figures.
      {"tools-1000-1MB", "tools", 0, 1000,
       [](size_t n) { return tools_body(n, 1 << 20); },
       [] { auto c = nothing(); c.tool_select = true; return c; }},
  };
}

const Case* find_case(std::string_view name) {
  // Built once on first use, so the returned pointer stays valid for the program's life. Names are
  // matched by linear search, and an unknown name gives nullptr.
  static const std::vector<Case> all = cases();
  for (const Case& c : all) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// ---------------------------------------------------------------- child

using bench::cpu_seconds;
using bench::peak_kb;
using bench::reset_peak;
using bench::status_kb;

// Prints "cpu wall rss_kb peak_kb body_bytes tokens_before tokens_after ok".
int child(const Case& c, size_t size) {
  // config is built once and used for both the warm-up call and the measured call.
  const DenseConfig config = c.config();
  {
    // Builds the process-wide tables (vocabularies, grammars, patterns) first.
    const std::string small = c.body(std::max<size_t>(8, size / 64));
    (void)run_pipeline(small, c.provider, config);
  }
  // Building the body before reading VmRSS puts the body's memory in the baseline, so the peak
  // above it reflects the call.
  const std::string body = c.body(size);
  const uint64_t rss = status_kb("VmRSS");
  // The peak is reset after the baseline read, and peak_kb later receives whether the reset
  // worked.
  const bool reset = reset_peak();
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  Result<PipelineOutput> out = run_pipeline(body, c.provider, config);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  const uint64_t peak = peak_kb(reset);
  const bool ok = out.ok();
  // run_child parses exactly these eight fields in this order, so a change on one side needs the
  // same change on the other. A failed call prints zero token counts and ok 0.
  std::printf("%.6f %.6f %llu %llu %zu %llu %llu %d\n", cpu, wall,
              static_cast<unsigned long long>(rss), static_cast<unsigned long long>(peak),
              body.size(), ok ? static_cast<unsigned long long>(out->input_tokens_before) : 0ULL,
              ok ? static_cast<unsigned long long>(out->input_tokens_after) : 0ULL, ok ? 1 : 0);
  // run_child discards stderr, so this message shows only when --child is run by hand.
  if (!ok) std::fprintf(stderr, "%s: %s\n", c.name, out.error().full_text().c_str());
  return ok ? 0 : 1;
}

// Writes the rewritten request, then a line with the token counts before and after, then one line
// per stage: its name, 1 or 0 for applied, its tokens before and after, and its note or "-". An
// error prints a single line and returns 1.
int output(const Case& c, const std::string& body) {
  Result<PipelineOutput> out = run_pipeline(body, c.provider, c.config());
  if (!out.ok()) {
    std::printf("error: %s\n", out.error().full_text().c_str());
    return 1;
  }
  std::fwrite(out->request_json.data(), 1, out->request_json.size(), stdout);
  std::printf("\n%llu %llu\n", static_cast<unsigned long long>(out->input_tokens_before),
              static_cast<unsigned long long>(out->input_tokens_after));
  for (const StageReport& r : out->stages) {
    std::printf("%s %d %llu %llu %s\n", r.name.c_str(), r.applied ? 1 : 0,
                static_cast<unsigned long long>(r.tokens_before),
                static_cast<unsigned long long>(r.tokens_after), r.note ? r.note->c_str() : "-");
  }
  return 0;
}

// ---------------------------------------------------------------- parent

struct Sample {
  double cpu = 0, wall = 0;
  double peak_mb = 0;  // above the resident size before the call
  size_t bytes = 0;
  unsigned long long before = 0, after = 0;
  bool ok = false;
};

std::string self_path() {
  char buf[4096];
  // readlink writes no terminator, so its returned length builds the string. When /proc/self/exe
  // can't be read, ./scaling in the working directory is used.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("./scaling");
}

std::optional<Sample> run_child(const Case& c, size_t size) {
  // The path is wrapped in single quotes so that spaces in it survive the shell, and the child's
  // stderr is discarded.
  const std::string cmd =
      "'" + self_path() + "' --child " + c.name + " " + std::to_string(size) + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  Sample s;
  unsigned long long rss = 0, peak = 0;
  int ok = 0;
  const int got = std::fscanf(p, "%lf %lf %llu %llu %zu %llu %llu %d", &s.cpu, &s.wall, &rss,
                              &peak, &s.bytes, &s.before, &s.after, &ok);
  pclose(p);
  // A child that prints fewer than eight fields, such as one that crashed, counts as a failed run.
  if (got != 8) return std::nullopt;
  // Subtracts the baseline from the peak in kB, floors the result at 0 and converts it to MB; for
  // example, peak 90,000 and rss 40,000 give 48.8.
  s.peak_mb = (peak > rss ? static_cast<double>(peak - rss) : 0.0) / 1024.0;
  s.ok = ok == 1;
  return s;
}

// Keeps the lowest-CPU sample but the highest peak across all reps, so time is the best case and
// memory the worst. For example, CPU 1.2, 1.0 and 1.1 with peaks 30, 35 and 32 give 1.0 and 35.
// One failed child fails the whole size.
std::optional<Sample> best_of(const Case& c, size_t size, int reps) {
  std::optional<Sample> best;
  for (int r = 0; r < reps; ++r) {
    std::optional<Sample> s = run_child(c, size);
    if (!s) return std::nullopt;
    if (!best || s->cpu < best->cpu) {
      const double peak = best ? std::max(best->peak_mb, s->peak_mb) : s->peak_mb;
      best = s;
      best->peak_mb = peak;
    } else {
      best->peak_mb = std::max(best->peak_mb, s->peak_mb);
    }
  }
  return best;
}

int parent(const std::vector<std::string>& names, int reps) {
  std::printf("%-20s %-22s %9s %9s %6s %10s %10s %9s %10s %s\n", "case", "N -> 4N", "cpu N s",
              "cpu 4N s", "exp", "body 4N", "peak 4N", "peak/body", "MB/s 4N", "verdict");
  bool all_ok = true;
  for (const std::string& name : names) {
    const Case* c = find_case(name);
    if (c == nullptr) {
      std::fprintf(stderr, "unknown case %s\n", name.c_str());
      // An unknown name stops everything with exit code 2, even after rows for earlier cases have
      // printed.
      return 2;
    }
    // Single-run cases measure once at `single`, and `a` stays empty for them.
    const size_t n = c->n ? c->n : c->single;
    std::optional<Sample> a, b;
    if (c->n) a = best_of(*c, n, reps);
    b = best_of(*c, c->n ? 4 * n : n, reps);
    if ((c->n && !a) || !b) {
      std::printf("%-20s failed to run\n", c->name);
      all_ok = false;
      continue;
    }
    const double mb = static_cast<double>(b->bytes) / (1024.0 * 1024.0);
    // The memory limit is 64 MB plus 20 times the 4N body, so a 10 MB body may peak at 264 MB.
    const bool mem_ok = b->peak_mb <= 64.0 + 20.0 * mb;
    char sizes[64], first[16] = "-", exponent[16] = "-";
    if (c->n) {
      std::snprintf(sizes, sizeof sizes, "%zu -> %zu %s", n, 4 * n, c->what);
      std::snprintf(first, sizeof first, "%.3f", a->cpu);
    } else {
      std::snprintf(sizes, sizeof sizes, "%zu %s", n, c->what);
    }
    bool exp_ok = true;
    if (c->n) {
      // Below a few milliseconds the ratio is noise.
      const double e = std::log(std::max(b->cpu, 1e-4) / std::max(a->cpu, 1e-4)) / std::log(4.0);
      std::snprintf(exponent, sizeof exponent, "%.2f", e);
      // A case whose 4N run takes under 20 ms passes whatever its exponent.
      exp_ok = e <= 1.25 || b->cpu < 0.02;
    }
    // A case passes only when memory and exponent both hold and every call succeeded; !a covers
    // single runs.
    const bool ok = mem_ok && exp_ok && b->ok && (!a || a->ok);
    all_ok = all_ok && ok;
    std::printf("%-20s %-22s %9s %9.3f %6s %9.2fM %9.1fM %9.1f %10.2f %s%s\n", c->name, sizes,
                first, b->cpu, exponent, mb, b->peak_mb, b->peak_mb / std::max(mb, 1e-9),
                mb / std::max(b->cpu, 1e-9), ok ? "ok" : "OVER",
                !b->ok ? " (call failed)" : "");
    // Flushing after each row shows results as each case finishes, even when stdout is a pipe.
    std::fflush(stdout);
  }
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names;
  int reps = 3;
  // Arguments are read in order. --child, --output and --output-file act at once and return,
  // --reps takes the next value, and anything else is a case name. An option missing its operands
  // is kept as a name, which parent reports as unknown.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--child" && i + 2 < argc) {
      const Case* c = find_case(argv[i + 1]);
      if (c == nullptr) return 2;
      return child(*c, std::strtoull(argv[i + 2], nullptr, 10));
    }
    if (arg == "--output" && i + 2 < argc) {
      const Case* c = find_case(argv[i + 1]);
      if (c == nullptr) return 2;
      return output(*c, c->body(std::strtoull(argv[i + 2], nullptr, 10)));
    }
    if (arg == "--output-file" && i + 2 < argc) {
      const Case* c = find_case(argv[i + 1]);
      if (c == nullptr) return 2;
      std::ifstream in(argv[i + 2], std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A file whose first byte is { is used as the body itself. Any other file, including an
      // empty one, becomes tool output in a chat body with the given or default question.
      if (!text.empty() && text[0] == '{') {
        return output(*c, text);
      }
      return output(*c, chat_body(text, i + 3 < argc ? argv[i + 3] : "Why does it fail?", true));
    }
    if (arg == "--list") {
      for (const Case& c : cases()) std::printf("%s\n", c.name);
      return 0;
    }
    if (arg == "--reps" && i + 1 < argc) {
      // At least one rep is run: a zero, negative or non-numeric value gives 1.
      reps = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    names.push_back(arg);
  }
  if (names.empty()) {
    // With no names given, every case runs in list order.
    for (const Case& c : cases()) names.emplace_back(c.name);
  }
  return parent(names, reps);
}
