// An environment variable set (or unset) for the life of the object, then put
// back as it was: settings are read from KOVASPLIT_* variables on each use,
// so a test changes a setting this way and never leaks it into the next test.
// Not thread-safe (setenv); a test sets its variables before it starts
// threads that read them.
#pragma once

#include <optional>
#include <string>

namespace kova::test {

class ScopedEnv {
 public:
  // `value` nothing: the variable is unset.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv() { Restore(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the value (nothing: unsets it); the end still restores the first.
  void Set(const std::optional<std::string>& value);
  // Puts the variable back as it was now rather than at the end.
  void Restore();

 private:
  std::string name_;
  std::optional<std::string> saved_;
  bool restored_ = false;
};

}  // namespace kova::test
