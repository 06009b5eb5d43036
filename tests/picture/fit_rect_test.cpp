#include "picture/fit_rect.h"

#include <gtest/gtest.h>

namespace nyro::picture {
namespace {

TEST(FitRect, Table) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
    Rect want;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 1024, {0, 152, 1280, 872}},   // wider source: bars above and below
      {1280, 1024, 1920, 1080, {285, 0, 1635, 1080}},  // narrower source: bars left and right
      {1920, 1080, 0, 600, {0, 0, 0, 600}},            // any size 0: the whole destination
      {0, 1080, 800, 600, {0, 0, 800, 600}},
      {1920, 0, 800, 600, {0, 0, 800, 600}},
      {1920, 1080, 1280, 720, {0, 0, 1280, 720}},  // same aspect fills exactly
      {1, 1, 3, 2, {0, 0, 2, 2}},                  // odd spare pixel rounds down to the left
      {100, 1, 7, 100, {0, 50, 7, 50}},            // a line that rounds to no height
      {100000, 100000, 100000, 99999, {0, 0, 99999, 99999}},  // products beyond 32 bits
      {99999, 100000, 100000, 100000, {0, 0, 99999, 100000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh);
    const Rect r = fit_rect(c.sw, c.sh, c.dw, c.dh);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
}

}  // namespace
}  // namespace nyro::picture
