/*
 * Checks is_pin at its edges: only values from 100000 to 999999 count, so shorter numbers,
 * seven-digit numbers and the 32-bit maximum are refused.
 */
#include "proto/pin.h"

#include <gtest/gtest.h>

namespace nyro::proto {
namespace {

TEST(Pin, SixDigitsWithoutALeadingZero) {
  const struct {
    std::uint32_t value;
    bool pin;
  } cases[] = {
      {0, false},     {1, false},     {12345, false},   {99999, false},       {100000, true},
      {123456, true}, {999999, true}, {1000000, false}, {4294967295u, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pin(c.value), c.pin) << c.value;
}

}  // namespace
}  // namespace nyro::proto
