#include "stages/lang_spec.h"

#include <algorithm>
#include <array>
#include <string>

extern "C" {
// Counted by the runtime as built here (cmake/data/treesitter.cmake).
uint64_t ts_parser_counted_work(const TSParser* self);

// The meter a parse hangs on its thread (cmake/data/treesitter.cmake): characters the
// lexer advanced over (and 4 for each token it started), bytes the runtime allocated,
// and in how many allocations that grew what it holds, the bytes it holds and the most
// it held, and whether any went past its limit.
struct TSParseMeter {
  uint64_t lexed;
  uint64_t lex_limit;
  uint64_t allocated;
  uint64_t allocations;
  int64_t held;
  int64_t peak;
  int64_t memory_limit;
  bool over;
};
TSParseMeter* ts_parse_meter_swap(TSParseMeter* meter);

const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_c_sharp(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_kotlin(void);
const TSLanguage* tree_sitter_ruby(void);
const TSLanguage* tree_sitter_swift(void);
const TSLanguage* tree_sitter_zig(void);
// The PHP grammar that also reads code without an opening "<?php" tag.
const TSLanguage* tree_sitter_php_only(void);
}

namespace tersify {

const std::string_view kDefaultElidedBody = "{ /* \u2026 */ }";

namespace {


constexpr std::string_view kFunctionDefinition[] = {"function_definition"};
constexpr std::string_view kCompoundStatement[] = {"compound_statement"};
constexpr std::string_view kFunctionItem[] = {"function_item"};
constexpr std::string_view kBlock[] = {"block"};
constexpr std::string_view kJsFunctions[] = {
    "function_declaration", "method_definition", "arrow_function", "function_expression",
    "generator_function_declaration", "generator_function"};
constexpr std::string_view kTsFunctions[] = {
    "function_declaration", "method_definition", "arrow_function", "function_expression",
    "generator_function_declaration"};
constexpr std::string_view kStatementBlock[] = {"statement_block"};
constexpr std::string_view kGoFunctions[] = {"function_declaration", "method_declaration"};
constexpr std::string_view kMethodsAndConstructors[] = {"method_declaration",
                                                        "constructor_declaration"};
constexpr std::string_view kJavaBodies[] = {"block", "constructor_body"};
constexpr std::string_view kKotlinFunctions[] = {"function_declaration", "secondary_constructor"};
constexpr std::string_view kKotlinBodies[] = {"function_body", "block"};
constexpr std::string_view kRubyFunctions[] = {"method", "singleton_method"};
constexpr std::string_view kBodyStatement[] = {"body_statement"};
constexpr std::string_view kSwiftFunctions[] = {"function_declaration", "init_declaration"};
constexpr std::string_view kFunctionBody[] = {"function_body"};
constexpr std::string_view kFunctionDeclaration[] = {"function_declaration"};
constexpr std::string_view kPhpFunctions[] = {"function_definition", "method_declaration"};

const std::string_view kRubyElided = "# \u2026";

// Name kinds without "identifier" in their kind, from each grammar's node types. PHP
// writes every name (functions, methods, classes, calls, and variables under
// variable_name) as "name"; Ruby has constants, variables with sigils and symbols.
constexpr std::string_view kPhpNames[] = {"name"};
constexpr std::string_view kRubyNames[] = {"constant",       "instance_variable", "class_variable",
                                           "global_variable", "simple_symbol",     "hash_key_symbol"};
constexpr std::string_view kGoNames[] = {"label_name"};
constexpr std::string_view kRustNames[] = {"metavariable"};
constexpr std::span<const std::string_view> kNone{};

const LangSpec kC{tree_sitter_c, kFunctionDefinition, kCompoundStatement, kDefaultElidedBody, "body", true,
                  Grammar::C, kNone};
const LangSpec kCpp{tree_sitter_cpp, kFunctionDefinition, kCompoundStatement, kDefaultElidedBody, "body", true,
                  Grammar::Cpp, kNone};
const LangSpec kRust{tree_sitter_rust, kFunctionItem, kBlock, kDefaultElidedBody, "body", true,
                  Grammar::Rust, kRustNames};
const LangSpec kJs{tree_sitter_javascript, kJsFunctions, kStatementBlock, kDefaultElidedBody, "body", true,
                  Grammar::JavaScript, kNone};
const LangSpec kTs{tree_sitter_typescript, kTsFunctions, kStatementBlock, kDefaultElidedBody, "body", true,
                  Grammar::TypeScript, kNone};
const LangSpec kTsx{tree_sitter_tsx, kTsFunctions, kStatementBlock, kDefaultElidedBody, "body", true,
                  Grammar::TypeScript, kNone};
const LangSpec kPython{tree_sitter_python, kFunctionDefinition, kBlock, "...", "body", false,
                  Grammar::Python, kNone};
const LangSpec kGo{tree_sitter_go, kGoFunctions, kBlock, kDefaultElidedBody, "body", true,
                  Grammar::Go, kGoNames};
const LangSpec kCSharp{tree_sitter_c_sharp, kMethodsAndConstructors, kBlock, kDefaultElidedBody, "body", true,
                  Grammar::CSharp, kNone};
const LangSpec kJava{tree_sitter_java, kMethodsAndConstructors, kJavaBodies, kDefaultElidedBody, "body", true,
                  Grammar::Java, kNone};
const LangSpec kKotlin{tree_sitter_kotlin, kKotlinFunctions, kKotlinBodies, kDefaultElidedBody, "", true,
                  Grammar::Kotlin, kNone};
const LangSpec kRuby{tree_sitter_ruby, kRubyFunctions, kBodyStatement, kRubyElided, "body", true,
                  Grammar::Ruby, kRubyNames};
const LangSpec kSwift{tree_sitter_swift, kSwiftFunctions, kFunctionBody, kDefaultElidedBody, "body", true,
                  Grammar::Swift, kNone};
const LangSpec kZig{tree_sitter_zig, kFunctionDeclaration, kBlock, "{}", "body", true,
                  Grammar::Zig, kNone};
const LangSpec kPhp{tree_sitter_php_only, kPhpFunctions, kCompoundStatement, kDefaultElidedBody, "body", true,
                  Grammar::Php, kPhpNames};

struct TagRow {
  std::string_view tag;
  const LangSpec* spec;
};

constexpr TagRow kTags[] = {
    {"c", &kC},           {"h", &kC},
    {"cc", &kCpp},        {"cpp", &kCpp},        {"c++", &kCpp},         {"cxx", &kCpp},
    {"hpp", &kCpp},       {"hxx", &kCpp},
    {"rs", &kRust},       {"rust", &kRust},
    {"js", &kJs},         {"jsx", &kJs},         {"mjs", &kJs},          {"cjs", &kJs},
    {"javascript", &kJs},
    {"ts", &kTs},         {"mts", &kTs},         {"cts", &kTs},          {"typescript", &kTs},
    {"tsx", &kTsx},
    {"py", &kPython},     {"python", &kPython},
    {"go", &kGo},         {"golang", &kGo},
    {"cs", &kCSharp},     {"c#", &kCSharp},      {"csharp", &kCSharp},
    {"java", &kJava},
    {"kt", &kKotlin},     {"kts", &kKotlin},     {"kotlin", &kKotlin},
    {"rb", &kRuby},       {"ruby", &kRuby},
    {"swift", &kSwift},
    {"zig", &kZig},
    {"php", &kPhp},
};

bool contains(std::span<const std::string_view> list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Parse bound: counted, never timed, so that the same code is parsed, or given up on,
// alike on every machine, whatever its speed or load. It is a function of the length of
// the code alone, set so that ordinary code uses under two thirds of it (minified code
// the most) and code under a grammar that fits it only in part mostly fits too, while
// hostile code (runs of unclosed constructs, tokens the grammar cannot place) is given
// up on after about what a few parses of ordinary code of its size cost. Three counts:
// - work: parser actions (the progress callback comes about every hundred), each weighed
//   as the table lookups it costs, plus what one action can hide, which the runtime adds
//   up (nodes gathered under new ones, as when an error node is copied into the next;
//   table scans over every token of the grammar in error recovery; stack nodes pushed,
//   walks down the stack and what they copy, stack summaries; scanner state read and
//   written; every character the lexer advances over, which error recovery makes it do
//   again from each byte of a run it cannot place; every allocation, and every 8 bytes
//   allocated); see
//   cmake/data/treesitter.cmake,
//   which also bounds the paths one pop of the stack walks. The walks are what C++ under
//   the C grammar, or TypeScript under C#'s, spends most on: up to all but a few percent
//   of the bound;
// - chunks read by the lexer, which can run far with no parser action (a scanner looking
//   over a whole line, a retry at each byte of a long run). Once they are used up, reads
//   report the end of the code, so the lexer stops and the parse soon ends. A chunk
//   ends between characters, and the lexer takes a refused read anywhere as the end.
//   The lexer itself stops the same way once its characters use up the work left;
// - memory: the bytes the runtime holds at once (stack versions, the nodes they hold,
//   the tree), as requested from the allocator. Ordinary code holds up to about 70
//   bytes per byte of it, a run of unclosed comments twice that; a small fixed part
//   stops the latter before a parse of it has taken the time of several real ones.
constexpr uint64_t kActionsPerProgressCall = 100;
constexpr uint64_t kWorkPerAction = 40;
constexpr uint64_t kWorkPerLexed = 3;
constexpr uint64_t kAllocatedBytesPerWork = 8;
constexpr uint64_t kWorkPerAllocation = 2;
constexpr uint64_t kMinParseWork = uint64_t{3} << 20;
constexpr uint64_t kParseWorkPerByte = 160;
constexpr uint32_t kReadChunk = 1024;
constexpr uint64_t kMinReads = 256;
constexpr uint64_t kReadsPerChunk = 64;
constexpr uint64_t kMinParseMemory = uint64_t{6} << 20;
constexpr uint64_t kParseMemoryPerByte = 72;
// What the account of one block pays for, in halves of the bound of one parse.
constexpr uint64_t kBlockHalfBounds = 3;
// A syntax tree takes 40 to 70 bytes per byte of code. Longer code is parsed in pieces
// (code_pieces.h) or not at all, so that one call's memory stays within a small
// multiple of the body.
constexpr size_t kMaxParsedBytes = (size_t{5} << 20) / 4;

struct ParseBudget {
  std::string_view code;
  const TSParser* parser = nullptr;
  TSParseMeter meter{};
  uint64_t progress_calls = 0;
  uint64_t work = 0;
  uint64_t work_limit = 0;
  uint64_t reads = 0;
  uint64_t reads_limit = 0;
  uint32_t chunk = kReadChunk;
  bool exhausted = false;

  uint64_t counted_work() const {
    return progress_calls * kActionsPerProgressCall * kWorkPerAction + ts_parser_counted_work(parser) +
           kWorkPerLexed * meter.lexed + meter.allocated / kAllocatedBytesPerWork +
           kWorkPerAllocation * meter.allocations;
  }
  // Lets the lexer go on for what is left of the work, and tells whether the parse is
  // over its bound.
  bool check() {
    work = std::max(work, counted_work());
    if (work > work_limit || meter.over) exhausted = true;
    if (!exhausted) meter.lex_limit = meter.lexed + (work_limit - work) / kWorkPerLexed;
    return exhausted;
  }
};

// Hangs a meter on this thread for the time of one parse.
class MeterScope {
 public:
  explicit MeterScope(TSParseMeter* meter) : previous_(ts_parse_meter_swap(meter)) {}
  ~MeterScope() { ts_parse_meter_swap(previous_); }
  MeterScope(const MeterScope&) = delete;
  MeterScope& operator=(const MeterScope&) = delete;

 private:
  TSParseMeter* previous_;
};

bool cancel_parse(TSParseState* state) {
  auto* budget = static_cast<ParseBudget*>(state->payload);
  ++budget->progress_calls;
  return budget->check();
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of a chunk read from `start` that wants to end at `end`, moved so that it
// does not cut a UTF-8 character: back to the character's first byte, or, when the
// chunk holds nothing else, past its last. A chunk that ends inside a character makes
// the lexer read again from that character, and the read may be refused.
size_t chunk_end(std::string_view code, size_t start, size_t end) {
  size_t lead = end;
  while (lead > start && end - lead < 3 && lead < code.size() && is_continuation(code[lead])) --lead;
  if (lead == end || is_continuation(code[lead])) return end;  // no character cut, or no lead byte
  const auto first = static_cast<unsigned char>(code[lead]);
  const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  if (lead + length <= end) return end;  // stray continuation bytes, not a character cut
  if (lead > start) return lead;
  while (end < code.size() && end - lead < 4 && is_continuation(code[end])) ++end;
  return end;
}

const char* read_code(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
  auto* budget = static_cast<ParseBudget*>(payload);
  if (budget->reads >= budget->reads_limit) budget->exhausted = true;
  if (!budget->exhausted) budget->check();
  if (budget->exhausted || byte_index >= budget->code.size()) {
    *bytes_read = 0;
    return "";
  }
  ++budget->reads;
  const size_t end = chunk_end(budget->code, byte_index,
                               std::min<size_t>(budget->code.size(), size_t{byte_index} + budget->chunk));
  *bytes_read = static_cast<uint32_t>(end - byte_index);
  return budget->code.data() + byte_index;
}

}  // namespace

bool LangSpec::is_function_kind(std::string_view kind) const { return contains(function_kinds, kind); }
bool LangSpec::is_body_kind(std::string_view kind) const { return contains(body_kinds, kind); }
bool LangSpec::is_name_kind(std::string_view kind) const {
  return kind.find("identifier") != std::string_view::npos || contains(name_kinds, kind);
}
bool LangSpec::elision_is_line_comment() const {
  return elided_body.starts_with("#") || elided_body.starts_with("//");
}

uint64_t count_syntax_errors(TSNode root) {
  if (!ts_node_has_error(root)) return 0;
  uint64_t errors = 0;
  walk_tree(root, [&](TSNode n) {
    if (ts_node_is_error(n) || ts_node_is_missing(n)) ++errors;
    return ts_node_has_error(n);
  });
  return errors;
}

const LangSpec* lang_spec_for_tag(std::string_view tag) {
  if (tag.empty()) return nullptr;
  std::string lower(tag);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const TagRow& row : kTags) {
    if (row.tag == lower) return row.spec;
  }
  return nullptr;
}

SyntaxTree::SyntaxTree(SyntaxTree&& other) noexcept : parser_(other.parser_), tree_(other.tree_) {
  other.parser_ = nullptr;
  other.tree_ = nullptr;
}

SyntaxTree& SyntaxTree::operator=(SyntaxTree&& other) noexcept {
  if (this != &other) {
    if (tree_) ts_tree_delete(tree_);
    if (parser_) ts_parser_delete(parser_);
    parser_ = other.parser_;
    tree_ = other.tree_;
    other.parser_ = nullptr;
    other.tree_ = nullptr;
  }
  return *this;
}

SyntaxTree::~SyntaxTree() {
  if (tree_) ts_tree_delete(tree_);
  if (parser_) ts_parser_delete(parser_);
}

TSNode SyntaxTree::root() const { return ts_tree_root_node(tree_); }

ParseLimits parse_limits_for(size_t size) {
  return ParseLimits{kMinParseWork + kParseWorkPerByte * size, kMinReads + kReadsPerChunk * (size / kReadChunk),
                     kReadChunk, kMinParseMemory + kParseMemoryPerByte * size};
}

ParseAccount parse_account_for(size_t size) {
  return ParseAccount{kBlockHalfBounds * parse_limits_for(size).work / 2, false};
}

std::optional<SyntaxTree> parse_fence_code(const LangSpec& spec, std::string_view code, ParseAccount* account) {
  return parse_fence_code_within(spec, code, parse_limits_for(code.size()), nullptr, account);
}

std::optional<SyntaxTree> parse_fence_code_within(const LangSpec& spec, std::string_view code,
                                                  const ParseLimits& limits, ParseUse* use,
                                                  ParseAccount* account) {
  if (account && account->given_up) {
    if (use) use->exhausted = true;
    return std::nullopt;
  }
  if (code.size() > kMaxParsedBytes) return std::nullopt;
  const TSLanguage* language = spec.language();
  if (!language) return std::nullopt;
  const uint32_t abi = ts_language_abi_version(language);
  if (abi < 13 || abi > 15) {
    ts_language_delete(language);
    return std::nullopt;
  }
  TSParser* parser = ts_parser_new();
  const bool accepted = ts_parser_set_language(parser, language);
  ts_language_delete(language);
  if (!accepted) {
    ts_parser_delete(parser);
    return std::nullopt;
  }
  ParseBudget budget;
  budget.code = code;
  budget.parser = parser;
  budget.work_limit = account ? std::min(limits.work, account->work_left) : limits.work;
  budget.reads_limit = limits.reads;
  budget.chunk = std::max<uint32_t>(limits.chunk, 1);
  budget.meter.lex_limit = budget.work_limit / kWorkPerLexed;
  budget.meter.memory_limit = static_cast<int64_t>(std::min<uint64_t>(limits.memory, INT64_MAX));
  TSInput input{&budget, read_code, TSInputEncodingUTF8, nullptr};
  TSParseOptions options{&budget, cancel_parse};
  TSTree* tree = nullptr;
  {
    const MeterScope scope(&budget.meter);
    tree = ts_parser_parse_with_options(parser, nullptr, input, options);
    budget.check();
  }
  if (use) {
    use->work = budget.work;
    use->reads = budget.reads;
    use->memory = static_cast<uint64_t>(std::max<int64_t>(budget.meter.peak, 0));
    use->exhausted = budget.exhausted;
  }
  if (account) {
    account->work_left -= std::min(account->work_left, budget.work);
    if (budget.exhausted) account->given_up = true;
  }
  if (tree && budget.exhausted) {
    ts_tree_delete(tree);
    tree = nullptr;
  }
  if (!tree) {
    ts_parser_delete(parser);
    return std::nullopt;
  }
  return SyntaxTree(parser, tree);
}

std::string_view node_kind(TSNode node) {
  const char* type = ts_node_type(node);
  return type ? std::string_view(type) : std::string_view();
}

uint64_t node_start(TSNode node) { return ts_node_start_byte(node); }
uint64_t node_end(TSNode node) { return ts_node_end_byte(node); }

std::optional<TSNode> node_field(TSNode node, std::string_view field) {
  TSNode child = ts_node_child_by_field_name(node, field.data(), static_cast<uint32_t>(field.size()));
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

}  // namespace tersify
