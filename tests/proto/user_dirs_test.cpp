/*
 * Tests home_dir and xdg_dir against the environment: HOME is returned as set, and an XDG variable
 * is used only when it holds an absolute path. When it is unset, empty or relative, the result is
 * HOME joined with the default subpath. ScopedVariable changes each variable for one scope and
 * then restores it, so the tests leave the process environment as they found it.
 */
#include "proto/user_dirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace nyro::proto {
namespace {

// Sets or clears a variable for one scope and puts the earlier value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied, because the pointer from getenv may not stay valid after a later
    // setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserDirs, TheXdgVariableCountsOnlyAsAnAbsolutePath) {
  ScopedVariable home("HOME", "/home/tester");
  EXPECT_EQ(home_dir(), std::filesystem::path("/home/tester"));
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* expected;
  } cases[] = {
      {"/data/here", "/data/here"},
      {nullptr, "/home/tester/.local/share"},
      {"", "/home/tester/.local/share"},
      {"relative/data", "/home/tester/.local/share"},
  };
  for (const auto& c : cases) {
    ScopedVariable xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(xdg_dir("XDG_DATA_HOME", ".local/share"), std::filesystem::path(c.expected))
        << (c.xdg ? c.xdg : "(unset)");
  }
}

}  // namespace
}  // namespace nyro::proto
