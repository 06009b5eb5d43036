#include "update/newer.h"

#include <gtest/gtest.h>

namespace nyro::update {
namespace {

TEST(Newer, ComparesNumberByNumberAgainstTheBuiltInVersion) {
  const struct {
    const char* version;
    bool newer;
  } cases[] = {
      {"0.7.1", true},
      {"0.8", true},
      {"1", true},
      {"0.7.0.0", true},
      {"0.07.1", true},
      {"1.x", true},
      {"0.7.10", true},
      {"+0.+7.+1", true},
      {"0.7", false},
      {"0.7.0", false},
      {"0.6.99", false},
      {"", false},
      {"x", false},
      {"-1", false},
      {"0.7.-1", false},
      {"0..7", false},
      {"0.7.0.", true},
      {"0. 7.1", false},
      {"18446744073709551616", false},
      {"18446744073709551615", true},
  };
  for (const auto& c : cases) EXPECT_EQ(newer(c.version), c.newer) << '"' << c.version << '"';
}

TEST(Newer, ReadsFieldsAsNumbersAndBadFieldsAsZero) {
  EXPECT_EQ(version_numbers("0.07.1"), (std::vector<std::uint64_t>{0, 7, 1}));
  EXPECT_EQ(version_numbers("1.x"), (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(version_numbers(""), (std::vector<std::uint64_t>{0}));
  // An empty text still gives one field, and each empty field adds a zero, including a trailing
  // one.
  EXPECT_EQ(version_numbers("2..3."), (std::vector<std::uint64_t>{2, 0, 3, 0}));
}

}  // namespace
}  // namespace nyro::update
