/*
 * Checks that computer_name returns an acceptable variable value unchanged. When the value is
 * empty, unset or not acceptable, it falls back to the name gethostname reports.
 */
#include "proto/computer_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace nyro::proto {
namespace {

std::string system_host_name() {
  char buf[256] = {};
  // One byte is left zero, so the buffer stays terminated even if the name is cut short.
  gethostname(buf, sizeof buf - 1);
  return buf;
}

TEST(ComputerName, TheVariableWinsWhenValidElseTheSystemName) {
  struct Case {
    const char* variable;  // nullptr: unset
    bool from_variable;
  };
  const Case cases[] = {{"GAMING-RIG", true}, {"\xff\xfe", false}, {"", false}, {nullptr, false}};
  for (const auto& c : cases) {
    auto name = computer_name(c.variable);
    if (c.from_variable) {
      EXPECT_EQ(name, std::optional<std::string>(c.variable));
    } else if (!system_host_name().empty()) {
      EXPECT_EQ(name, std::optional<std::string>(system_host_name()));
    }
  }
}

}  // namespace
}  // namespace nyro::proto
