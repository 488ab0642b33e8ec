/*
 * Maps names to factories that build Shape objects. REGISTER_SHAPE adds a factory to the one
 * registry returned by instance() while a static bool is initialized, and make builds a new object
 * by name or returns null when the name is unknown. Two registries compare equal when they hold
 * the same number of names.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#define REGISTER_SHAPE(type, name)                                   \
    static const bool type##_registered =                            \
        ::geo::ShapeRegistry::instance().add(name, [] {              \
            return std::unique_ptr<::geo::Shape>(new type());        \
        })

namespace geo {

class Shape {
 public:
  virtual ~Shape() = default;
  [[nodiscard]] virtual double area() const = 0;
  virtual std::string name() const { return "shape"; }
};

class ShapeRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Shape>()>;

  static ShapeRegistry& instance() {
    static ShapeRegistry registry;
    return registry;
  }

  bool add(const std::string& name, Factory factory) {
    // emplace keeps the first factory stored under a name, so a duplicate name returns false and
    // leaves the map unchanged.
    return factories_.emplace(name, std::move(factory)).second;
  }

  std::unique_ptr<Shape> make(const std::string& name) const {
    auto it = factories_.find(name);
    if (it == factories_.end()) {
      return nullptr;
    }
    return it->second();
  }

  friend bool operator==(const ShapeRegistry& a, const ShapeRegistry& b) {
    return a.factories_.size() == b.factories_.size();
  }

 private:
  std::map<std::string, Factory> factories_;
};

template <typename T>
T clamp_area(T value, T low, T high) {
  // Example: clamp_area(12.0, 0.0, 10.0) gives 10.0.
  return value < low ? low : (value > high ? high : value);
}

extern "C" int geo_shape_count(void) {
  return static_cast<int>(sizeof(Shape));
}

}  // namespace geo
