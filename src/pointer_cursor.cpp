#include "pointer_cursor.h"

#include <algorithm>
#include <charconv>

namespace tersify {

namespace {

// The value under `parent` named by one raw (still escaped) token, as at_pointer
// reads it. Keys are unique, so an object may be searched from any member on: from
// `hint`, the member after the one taken last time at this depth (document order
// makes that the usual answer), which keeps wide objects linear.
const Json* step(const Json& parent, std::string_view raw, std::string& token, size_t& hint) {
  std::string_view key = raw;
  if (raw.find('~') != std::string_view::npos) {
    unescape_pointer_token(raw, token);
    key = token;
  }
  if (const Json::Object* o = parent.if_object()) {
    const auto& members = o->members();
    const size_t n = members.size();
    size_t i = hint < n ? hint : 0;
    for (size_t tried = 0; tried < n; ++tried, i = i + 1 < n ? i + 1 : 0) {
      if (members[i].key == key) {
        hint = i + 1;
        return &members[i].value;
      }
    }
    return nullptr;
  }
  if (const Json::Array* a = parent.if_array()) {
    if (key.empty() || (key.size() > 1 && key[0] == '0')) return nullptr;
    for (char c : key)
      if (c < '0' || c > '9') return nullptr;
    size_t i = 0;
    auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), i);
    if (ec != std::errc() || p != key.data() + key.size() || i >= a->size()) return nullptr;
    return &(*a)[i];
  }
  return nullptr;
}

}  // namespace

const Json* PointerCursor::resolve(std::string_view pointer) {
  if (pointer.empty()) return root_;
  if (pointer[0] != '/') return nullptr;

  // Keep the walked segments that end inside the prefix shared with the last pointer
  // and at a segment end of this one.
  const size_t limit = std::min(pointer.size(), last_.size());
  const size_t shared = static_cast<size_t>(
      std::mismatch(pointer.begin(), pointer.begin() + static_cast<std::ptrdiff_t>(limit),
                    last_.begin())
          .first -
      pointer.begin());
  while (!walked_.empty()) {
    const size_t at = walked_.back().first;
    if (at < shared || (at == shared && (at == pointer.size() || pointer[at] == '/'))) break;
    walked_.pop_back();
  }
  last_.assign(pointer);

  size_t at = walked_.empty() ? 0 : walked_.back().first;
  const Json* cur = walked_.empty() ? root_ : walked_.back().second;
  std::string token;
  while (at < pointer.size()) {
    if (hints_.size() <= walked_.size()) hints_.resize(walked_.size() + 1, 0);
    // pointer[at] is '/'.
    const size_t begin = at + 1;
    size_t end = pointer.find('/', begin);
    if (end == std::string_view::npos) end = pointer.size();
    cur = step(*cur, pointer.substr(begin, end - begin), token, hints_[walked_.size()]);
    if (cur == nullptr) return nullptr;
    at = end;
    walked_.push_back({at, cur});
  }
  return cur;
}

}  // namespace tersify
