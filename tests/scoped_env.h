/*
 * Changes one environment variable for a scope: the constructor keeps any prior value and then
 * sets or unsets the variable, and the destructor restores that value or unsets the variable
 * again.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quorel::testing {

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string, since the setenv call below may overwrite the
        // storage that getenv points into.
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (previous_)
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace quorel::testing
