// EngineError: a failure as a value, with a chain of causes.
//
// The plain text is the outermost message; the full text joins every message of the
// chain, outermost first, with ": ". Errors never travel as exceptions across module
// boundaries: functions return Result<T> (a value or an EngineError) or Status.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tersify {

class EngineError {
 public:
  explicit EngineError(std::string message) { chain_.push_back(std::move(message)); }
  EngineError(std::string message, EngineError cause) : chain_(std::move(cause.chain_)) {
    chain_.insert(chain_.begin(), std::move(message));
  }

  // Outermost message only.
  const std::string& message() const { return chain_.front(); }
  // Every message, outermost first, joined with ": ".
  std::string full_text() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
      if (i) out += ": ";
      out += chain_[i];
    }
    return out;
  }
  bool has_cause() const { return chain_.size() > 1; }
  const std::vector<std::string>& chain() const { return chain_; }

  // This error as the cause of a new outer message.
  EngineError wrap(std::string outer) && { return EngineError(std::move(outer), std::move(*this)); }

 private:
  std::vector<std::string> chain_;  // outermost first
};

// A value or an EngineError.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(EngineError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const EngineError& error() const& { assert(!ok()); return std::get<1>(v_); }
  EngineError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, EngineError> v_;
};

// Success, or an EngineError.
using Status = std::optional<EngineError>;

}  // namespace tersify
