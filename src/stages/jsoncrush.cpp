/*
 * JsonCrushStage::apply first gathers every editable string slot and builds the relevance terms
 * from all of them. It then parses each slot whose first non-blank character opens an array or
 * object, and passes the document, or each of its top-level members, to crush_array. crush_array
 * keeps one `keep` flag per row and a shared `kept` count. Head and tail rows are marked first,
 * then outliers, then a budgeted selection, and the marked rows are copied out in order. Rewritten
 * slots get compact JSON, and the system note is appended once afterwards.
 */
#include "stages/jsoncrush.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "pointer_cursor.h"
#include "select.h"
#include "words.h"

namespace tersify {

const std::string_view kJsonCrushNote =
    "Some large JSON arrays below were down-sampled to a representative subset of rows "
    "(the first and last rows, statistical outliers such as errors or rare values, and a "
    "sample of the rest); other rows were omitted. Treat these arrays as samples, not "
    "complete listings.\n";

namespace {

constexpr size_t kShortTextBytes = 599;
constexpr uint64_t kShortTextLines = 3;
constexpr uint64_t kMaxCategories = 24;
constexpr double kSelectionRho = 0.5;

bool is_scalar(const Json& v) { return !v.is_array() && !v.is_object(); }

// round(fraction * max), half away from zero, saturating into u64.
uint64_t share_of(uint64_t max_rows, double fraction) {
  // Example: max_rows 10 gives 6 for 0.6 and 2 for 0.2; max_rows 1 gives 1 and 0. The check `!(r >
  // 0)` turns zero, negative and NaN into 0. Values of 2^64 or more saturate, because converting
  // them to u64 would be undefined.
  const double r = std::round(fraction * static_cast<double>(max_rows));
  if (!(r > 0)) return 0;
  if (r >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

uint64_t line_count(std::string_view text) {
  const uint64_t feeds = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // A last line without a feed still counts: "a\nb" is 2 lines, "a\n" is 1 and "" is 0.
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Value counts of one column: value text (compact JSON of a scalar) to its count.
using ColumnCounts = std::unordered_map<std::string, uint64_t>;

}  // namespace

const Regex& error_words_regex() {
  static const Regex re = Regex::must_compile(
      "(?i)\\b(error|fail(?:ed|ure)?|fatal|panic|exception|denied|invalid|timeout)\\b");
  return re;
}

void value_to_text(const Json& value, std::string& out) {
  // Explicit stack: rows may nest as deep as the reader allows.
  std::vector<const Json*> pending{&value};
  // Children are pushed in reverse so they pop in document order, giving a depth-first walk with
  // leaves in reading order.
  while (!pending.empty()) {
    const Json* v = pending.back();
    pending.pop_back();
    switch (v->kind()) {
      case Json::Kind::Null:
        break;
      case Json::Kind::Bool:
        out += v->as_bool() ? "true " : "false ";
        break;
      case Json::Kind::Number:
        out += v->as_number_text();
        out.push_back(' ');
        break;
      case Json::Kind::String:
        out += v->as_string();
        out.push_back(' ');
        break;
      case Json::Kind::Array: {
        const Json::Array& items = v->as_array();
        for (auto it = items.rbegin(); it != items.rend(); ++it) pending.push_back(&*it);
        break;
      }
      case Json::Kind::Object: {
        const JsonObject::Members& members = v->as_object().members();
        for (auto it = members.rbegin(); it != members.rend(); ++it) pending.push_back(&it->value);
        break;
      }
    }
  }
}

RelevanceTerms relevance_terms(const std::vector<std::string_view>& texts) {
  RelevanceTerms terms;
  for (std::string_view text : texts) {
    if (text.size() > kShortTextBytes || line_count(text) > kShortTextLines) continue;
    for (std::string& w : lowercase_words(text)) terms.insert(std::move(w));
  }
  return terms;
}

std::optional<Json::Array> crush_array(const Json& value, uint64_t max_rows,
                                       const RelevanceTerms& terms) {
  const Json::Array* rows = value.if_array();
  if (!rows || rows->size() <= max_rows) return std::nullopt;
  if (!std::all_of(rows->begin(), rows->end(), [](const Json& r) { return r.is_object(); }))
    return std::nullopt;
  const uint64_t n = rows->size();

  std::vector<std::string> texts;
  texts.reserve(n);
  // Each row's compact JSON includes its keys, so error words and relevance words are also matched
  // against key names.
  for (const Json& row : *rows) texts.push_back(row.dump());

  // Head and tail.
  const uint64_t h = share_of(max_rows, 0.6);
  const uint64_t t = share_of(max_rows, 0.2);
  // A zero share becomes one row. Example: n 12, max 10 gives head 6 and tail min(2, 6) = 2, so
  // rows 0–5 and 10–11 are kept and kept is 8. `mark` ignores repeats, so when head and tail
  // overlap a row is counted once.
  const uint64_t head = h == 0 ? 1 : std::min(h, n);
  const uint64_t tail = t == 0 ? 1 : std::min(t, std::max<uint64_t>(n - head, 1));
  std::vector<bool> keep(n, false);
  uint64_t kept = 0;
  auto mark = [&](uint64_t i) {
    if (!keep[i]) {
      keep[i] = true;
      ++kept;
    }
  };
  for (uint64_t i = 0; i < head; ++i) mark(i);
  // tail never exceeds n, because it is at most max(n - head, 1) and n is at least 1.
  for (uint64_t i = n - tail; i < n; ++i) mark(i);

  // Column statistics over every row's scalar members.
  std::unordered_map<std::string_view, ColumnCounts> columns;
  for (const Json& row : *rows) {
    for (const JsonMember& m : row.as_object()) {
      // Values are keyed by their compact text, so the number 1 and the string "1" count as
      // different values.
      if (is_scalar(m.value)) ++columns[m.key][m.value.dump()];
    }
  }
  // Example: n 100 gives category_limit 10 and rare_limit 5, so in a column with 2–10 distinct
  // values, any value seen in 5 rows or fewer is rare. With n 1000 the limits are 24 and 50.
  const uint64_t category_limit = std::min<uint64_t>(std::max<uint64_t>(n / 10, 2), kMaxCategories);
  const uint64_t rare_limit = std::max<uint64_t>(n / 20, 1);
  auto rare_in_category = [&](const JsonMember& m) {
    if (!is_scalar(m.value)) return false;
    // Both lookups always succeed, since every scalar member was counted above.
    const ColumnCounts& counts = columns.find(m.key)->second;
    if (counts.size() < 2 || counts.size() > category_limit) return false;
    return counts.find(m.value.dump())->second <= rare_limit;
  };

  // Outliers, in row order, while there is room.
  const Regex& errors = error_words_regex();
  // Rows are scanned from the start and the scan stops once max_rows is reached, so earlier
  // outliers take the free slots.
  for (uint64_t i = 0; i < n && kept < max_rows; ++i) {
    if (keep[i]) continue;
    const JsonObject& row = (*rows)[i].as_object();
    if (errors.contains(texts[i]) || std::any_of(row.begin(), row.end(), rare_in_category)) {
      mark(i);
    }
  }

  // A relevant, varied selection of the rest.
  if (kept < max_rows) {
    std::vector<uint64_t> offered;
    std::vector<SelectionCandidate> candidates;
    std::string words;
    for (uint64_t i = 0; i < n; ++i) {
      if (keep[i]) continue;
      double relevance = 0;
      if (!terms.empty()) {
        uint64_t hits = 0;
        // Each occurrence counts, so a term repeated in the row raises its relevance each time.
        for (const std::string& w : lowercase_words(texts[i])) hits += terms.count(w);
        relevance = static_cast<double>(hits);
      }
      words.clear();
      value_to_text((*rows)[i], words);
      // `offered` maps a candidate index back to its row index.
      offered.push_back(i);
      candidates.push_back(make_candidate(words, 1, relevance));
    }
    // The budget cannot underflow, because kept < max_rows here.
    for (size_t c : select_within_budget(candidates, max_rows - kept, kSelectionRho))
      mark(offered[c]);
  }

  // Returns nothing when every row ended up marked, e.g. max_rows 0 with a single row.
  if (kept >= n) return std::nullopt;
  Json::Array out;
  out.reserve(kept);
  for (uint64_t i = 0; i < n; ++i) {
    if (keep[i]) out.push_back((*rows)[i]);
  }
  return out;
}

JsonCrushStage::JsonCrushStage(const DenseConfig& config)
    : json_crush_max_rows_(config.json_crush_max_rows) {}

Status JsonCrushStage::apply(Request& request, const ProviderAdapter& adapter,
                             std::vector<Json>&) {
  std::vector<ContentPointer> pointers;
  std::vector<std::string_view> texts;
  PointerCursor reader(request.body);
  for (ContentPointer& pointer : editable_pointers(request, adapter)) {
    const Json* slot = reader.resolve(pointer);
    if (!slot || !slot->is_string()) continue;
    texts.push_back(slot->as_string());
    pointers.push_back(std::move(pointer));
  }
  // All texts are read before any rewrite, so sampling an early text does not change the terms
  // used for later ones.
  const RelevanceTerms terms = relevance_terms(texts);
  texts.clear();  // the views die with the first rewrite

  bool sampled = false;
  EditablePointerCursor cursor(request.body);
  for (const ContentPointer& pointer : pointers) {
    Json* slot = cursor.resolve(pointer);
    if (!slot || !slot->is_string()) continue;
    // Only an array or an object can hold an array to sample; skip prose unparsed.
    const std::string& s = slot->as_string();
    // Only ASCII blanks are skipped when looking for the first character.
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || (s[first] != '[' && s[first] != '{')) continue;
    auto parsed = parse_json_unique_keys(s);
    // A text that does not parse is left untouched.
    if (!parsed.ok()) continue;
    Json doc = std::move(parsed).value();

    bool replaced = false;
    // When the document itself is a sampled array, its members are never examined. Documents that
    // are scalars, or objects without qualifying members, produce no change.
    if (std::optional<Json::Array> rows = crush_array(doc, json_crush_max_rows_, terms)) {
      doc = Json::array(std::move(*rows));
      replaced = true;
    } else if (JsonObject* obj = doc.if_object()) {
      for (JsonMember& m : *obj) {
        if (std::optional<Json::Array> kept = crush_array(m.value, json_crush_max_rows_, terms)) {
          m.value = Json::array(std::move(*kept));
          replaced = true;
        }
      }
    }
    if (!replaced) continue;
    // The whole document is re-dumped compact, including members that were not sampled.
    slot->as_string() = doc.dump();
    sampled = true;
  }
  // Samples read as whole listings without the note: no note, no sampling.
  if (sampled) return adapter.append_system_text(request.body, kJsonCrushNote);
  return std::nullopt;
}

}  // namespace tersify
