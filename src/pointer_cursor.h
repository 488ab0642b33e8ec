// Resolves a sequence of RFC 6901 pointers against one value, each exactly as
// Json::at_pointer would, but starting from where the previous pointer's walk shared
// its prefix. Content pointers come in document order, so in a deep body consecutive
// pointers share almost all of their segments: a lookup then costs a byte comparison
// and its new segments instead of a walk from the root.
//
// The value must not change between calls (a changed value needs a new cursor).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"

namespace tersify {

class PointerCursor {
 public:
  explicit PointerCursor(const Json& root) : root_(&root) {}

  const Json* resolve(std::string_view pointer);

 private:
  const Json* root_;
  std::string last_;  // the previous pointer, when it started with '/'
  // After each segment of last_ that resolved: bytes of last_ consumed, value reached.
  std::vector<std::pair<size_t, const Json*>> walked_;
  std::vector<size_t> hints_;  // per depth: where to start searching an object's members
};

// The same walk over a value that is being edited: the strings reached may be replaced
// between calls, as long as no array or object on the way gains or loses members.
class EditablePointerCursor {
 public:
  explicit EditablePointerCursor(Json& root) : cursor_(root) {}

  Json* resolve(std::string_view pointer) { return const_cast<Json*>(cursor_.resolve(pointer)); }

 private:
  PointerCursor cursor_;
};

}  // namespace tersify
