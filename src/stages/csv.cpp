/*
 * Turns a JSON array of objects into CSV text in two passes over the rows. The first pass counts,
 * for each key, how many object rows hold it, and the count fixes the column order. The second
 * pass writes a header record and then one record per row, escaping every field through
 * append_field. The index map is shared by both passes: it first maps each key to its slot in the
 * unsorted column list, and after the sort it is rewritten to map each key to its final column.
 */
#include "stages/csv.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tersify {
namespace {

// The field is quoted only when it holds a comma, quote, CR or LF; each inner quote is doubled, so
// a"b is written as "a""b".
void append_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

std::optional<std::string> csv_encode(const Json& array) {
  const Json::Array* rows = array.if_array();
  if (!rows || rows->empty()) return std::nullopt;

  std::vector<std::pair<std::string_view, size_t>> columns;  // key, count
  std::unordered_map<std::string_view, size_t> index;
  for (const Json& row : *rows) {
    const JsonObject* obj = row.if_object();
    if (!obj) continue;
    for (const auto& m : *obj) {
      // emplace keeps the first slot for a repeated key, so each key gets one column however many
      // rows hold it.
      auto [it, fresh] = index.emplace(m.key, columns.size());
      if (fresh) columns.emplace_back(m.key, 0);
      ++columns[it->second].second;
    }
  }
  if (columns.empty()) return std::nullopt;
  // Sorting puts the highest count first and breaks ties by byte order: if a is in 3 rows and b
  // and c are in 2 each, the columns are a, b, c.
  std::sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });

  std::string out;
  const auto end_record = [&](size_t record_start) {
    // A lone empty field would read as a blank line, which readers skip.
    if (columns.size() == 1 && out.size() == record_start) out += "\"\"";
    out.push_back('\n');
  };
  size_t start = out.size();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c) out.push_back(',');
    append_field(out, columns[c].first);
  }
  end_record(start);
  // Column of each key, so that wide rows cost one lookup per member.
  for (size_t c = 0; c < columns.size(); ++c) index[columns[c].first] = c;
  std::vector<const Json*> cells(columns.size());
  std::string scratch;
  for (const Json& row : *rows) {
    start = out.size();
    // Clearing the cells keeps one row's values from showing up in the next row.
    std::fill(cells.begin(), cells.end(), nullptr);
    if (const JsonObject* obj = row.if_object()) {
      for (const auto& m : *obj) cells[index[m.key]] = &m.value;
    }
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c) out.push_back(',');
      const Json* v = cells[c];
      // A missing key or a null leaves the field empty, so only the comma is written.
      if (!v || v->is_null()) continue;
      if (const std::string* s = v->if_string()) {
        append_field(out, *s);
      } else {
        scratch.clear();
        // A non-string value is written as compact JSON and then escaped, since it may hold commas
        // or quotes.
        v->dump_to(scratch);
        append_field(out, scratch);
      }
    }
    end_record(start);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace tersify
