/*
 * Saves a variable's value at construction, changes it through Put, and puts it back on Restore;
 * an empty optional stands for an unset variable.
 */
#include "support/ScopedEnv.h"

#include <cstdlib>

namespace kova::test {
namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  Put(name_, value);
}

void ScopedEnv::Set(const std::optional<std::string>& value) {
  // A Set after Restore makes the destructor restore again.
  restored_ = false;
  Put(name_, value);
}

void ScopedEnv::Restore() {
  if (restored_) return;
  restored_ = true;
  Put(name_, saved_);
}

}  // namespace kova::test
