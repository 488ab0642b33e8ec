// Keeps the machine's TERSIFY_PRESET and configuration file out of a test.
#pragma once

#include <stdlib.h>

#include <map>
#include <string>

namespace tersify::testing_env {

class NoConfigEnvironment {
 public:
  NoConfigEnvironment() {
    for (const char* name : {"TERSIFY_PRESET", "TERSIFY_CONFIG"}) {
      if (const char* v = getenv(name)) saved_[name] = v;
    }
    unsetenv("TERSIFY_PRESET");
    setenv("TERSIFY_CONFIG", "", 1);  // set but empty: no file at all
  }
  ~NoConfigEnvironment() {
    for (const char* name : {"TERSIFY_PRESET", "TERSIFY_CONFIG"}) {
      auto it = saved_.find(name);
      if (it == saved_.end()) {
        unsetenv(name);
      } else {
        setenv(name, it->second.c_str(), 1);
      }
    }
  }
  NoConfigEnvironment(const NoConfigEnvironment&) = delete;
  NoConfigEnvironment& operator=(const NoConfigEnvironment&) = delete;

 private:
  std::map<std::string, std::string> saved_;
};

}  // namespace tersify::testing_env
