// When the cursor thread sends the pointer's look, and what it sends.
#include "host/cursor/watch.h"

#include <gtest/gtest.h>

#include "host/cursor/capture.h"
#include "host/cursor/fake_source.h"
#include "proto/messages.h"
#include "support/fake_clock.h"

namespace nyro::host::cursor {
namespace {

using namespace std::chrono_literals;

// straight_bgra turns premultiplied 0xAARRGGBB into B, G, R, A bytes with the colour divided by
// alpha. For red 0x40 at alpha 0x80, 64 * 255 / 128 = 127.5 comes out as 127. Blue 0x01 at alpha
// 0x10 gives 15, and colour above alpha is capped at 255.
TEST(StraightBgra, Table) {
  struct Case {
    const char* what;
    std::uint32_t argb;
    std::vector<std::uint8_t> bgra;
  };
  const Case cases[] = {
      {"opaque black", 0xFF000000, {0, 0, 0, 255}},
      {"opaque colour", 0xFF102030, {0x30, 0x20, 0x10, 255}},
      {"half transparent white", 0x80808080, {255, 255, 255, 128}},
      {"half transparent dark red", 0x80400000, {0, 0, 127, 128}},
      {"fully transparent", 0x00000000, {0, 0, 0, 0}},
      {"transparent with colour bits", 0x00FF00FF, {0, 0, 0, 0}},
      {"colour above alpha is capped", 0x10FF0001, {15, 0, 255, 16}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(straight_bgra(std::vector<std::uint32_t>{c.argb}), c.bgra) << c.what;
  }
}

// A w by h cursor, opaque black except for a half-transparent white first pixel, with its hot spot
// at (1, 0).
CursorImage arrow(std::uint32_t serial, std::uint16_t w = 2, std::uint16_t h = 2) {
  CursorImage img;
  img.serial = serial;
  img.width = w;
  img.height = h;
  img.hot_x = 1;
  img.hot_y = 0;
  img.argb.assign(std::size_t{w} * h, 0xFF000000);
  img.argb[0] = 0x80808080;
  return img;
}

// A 1920x1080 frame whose content covers the whole frame; source_width is the desktop width shown,
// which the tests below see as the shape's span.
stream::Mapping mapping(std::int32_t source_width = 1920) {
  stream::Mapping m;
  m.frame_width = 1920;
  m.frame_height = 1080;
  m.content_right = 1920;
  m.content_bottom = 1080;
  m.source_right = source_width;
  m.source_bottom = 1080;
  m.valid = true;
  return m;
}

class Watch : public ::testing::Test {
 protected:
  // Yields a value only when pass decided to send, and keeps the raw bytes in last_ for size
  // checks.
  std::optional<proto::CursorShape> pass(const stream::Mapping& m = mapping()) {
    auto bytes = watch_.pass(clock_.now(), m, source_);
    if (!bytes) return std::nullopt;
    last_ = std::move(*bytes);
    return proto::CursorShape::parse(last_);
  }
  test::FakeClock clock_;
  FakeSource source_;
  // Built at the fake clock's start time, so the once-a-second resend counts from there.
  CursorWatch watch_{clock_.now()};
  crypto::Bytes last_;
};

TEST_F(Watch, FirstPassSendsTheShapeThenOnceASecond) {
  source_.current = arrow(7);
  auto shape = pass();
  ASSERT_TRUE(shape.has_value());
  EXPECT_TRUE(shape->visible);
  EXPECT_EQ(shape->width, 2);
  EXPECT_EQ(shape->height, 2);
  EXPECT_EQ(shape->hot_x, 1);
  EXPECT_EQ(shape->hot_y, 0);
  EXPECT_EQ(shape->span, 1920);
  ASSERT_TRUE(shape->has_all_pixels());
  // 0x80808080 unpremultiplied is white at alpha 128; the next pixel is opaque black.
  EXPECT_EQ(std::vector<std::uint8_t>(shape->pixels.begin(), shape->pixels.begin() + 8),
            (std::vector<std::uint8_t>{255, 255, 255, 128, 0, 0, 0, 255}));

  clock_.advance(15ms);
  EXPECT_FALSE(pass().has_value());
  // 15 + 980 = 995 ms since the send: still within the second, so nothing is sent.
  clock_.advance(980ms);
  EXPECT_FALSE(pass().has_value());
  EXPECT_EQ(source_.images_taken, 1) << "an unchanged cursor is not read again";
  clock_.advance(5ms);
  // 995 + 5 = 1000 ms.
  EXPECT_TRUE(pass().has_value()) << "a second after the last send";
  clock_.advance(15ms);
  EXPECT_FALSE(pass().has_value());
}

TEST_F(Watch, ChangesAreSentAtOnce) {
  source_.current = arrow(7);
  ASSERT_TRUE(pass());
  clock_.advance(15ms);
  // A new serial with another size is sent 15 ms after the last send, without waiting out the
  // second.
  source_.current = arrow(8, 3, 4);  // a new cursor
  auto shape = pass();
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->width, 3);
  EXPECT_EQ(shape->height, 4);

  clock_.advance(15ms);
  shape = pass(mapping(2560));  // the stream's scale changed
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->span, 2560);

  clock_.advance(15ms);
  const int taken = source_.images_taken;
  // The default Mapping, with valid unset, gives a hidden shape of header only.
  shape = pass(stream::Mapping{});  // the shared window went missing
  ASSERT_TRUE(shape.has_value());
  EXPECT_FALSE(shape->visible);
  EXPECT_EQ(shape->width, 0);
  EXPECT_EQ(last_.size(), proto::CursorShape::kHeaderSize);
  EXPECT_EQ(source_.images_taken, taken) << "no picture is read for a hidden pointer";
}

TEST_F(Watch, ShownWithoutAPicture) {
  struct Case {
    const char* what;
    std::uint16_t w, h;
    bool fails;
  };
  // Over 96 on either side, or a picture that cannot be read, still gives a visible shape but with
  // no size, hot spot or pixels.
  for (const Case& c : {Case{"128 x 128 is too large", 128, 128, false},
                        Case{"97 wide is too large", 97, 10, false},
                        Case{"the picture cannot be read", 2, 2, true}}) {
    FakeSource source;
    source.current = arrow(1, c.w, c.h);
    source.picture_fails = c.fails;
    CursorWatch watch(clock_.now());
    auto bytes = watch.pass(clock_.now(), mapping(), source);
    ASSERT_TRUE(bytes.has_value()) << c.what;
    auto shape = proto::CursorShape::parse(*bytes);
    EXPECT_TRUE(shape->visible) << c.what;
    EXPECT_EQ(shape->width, 0) << c.what;
    EXPECT_EQ(shape->height, 0) << c.what;
    EXPECT_EQ(shape->hot_x, 0) << c.what;
    EXPECT_EQ(bytes->size(), proto::CursorShape::kHeaderSize) << c.what;
  }
  FakeSource largest;
  largest.current = arrow(1, 96, 96);
  CursorWatch watch(clock_.now());
  auto bytes = watch.pass(clock_.now(), mapping(), largest);
  ASSERT_TRUE(bytes.has_value());
  // 96 x 96 is sent whole: 96 * 96 * 4 = 36864 pixel bytes after the header.
  EXPECT_EQ(bytes->size(), proto::CursorShape::kHeaderSize + 96 * 96 * 4);
}

TEST_F(Watch, AnEmptyCursorCountsAsHidden) {
  CursorImage blank = arrow(3);
  // Every pixel fully transparent.
  std::fill(blank.argb.begin(), blank.argb.end(), 0u);
  source_.current = blank;
  auto shape = pass();
  ASSERT_TRUE(shape.has_value());
  EXPECT_FALSE(shape->visible);
  EXPECT_EQ(shape->width, 0);
}

TEST_F(Watch, SpanIsCappedAndAFailedLookSendsNothing) {
  auto wide = mapping();
  wide.content_right = 1;  // one frame pixel showing 1920 desktop pixels
  source_.current = arrow(1);
  auto shape = pass(wide);
  ASSERT_TRUE(shape.has_value());
  // 65535 is the largest 16-bit value.
  EXPECT_EQ(shape->span, 65535);

  // With no current cursor the pass sends nothing, not even a hidden shape.
  source_.current.reset();
  clock_.advance(2s);
  EXPECT_FALSE(pass().has_value());
  // The failed look at 2 s was not a send, so with more than a second since the last send the next
  // pass sends at once.
  source_.current = arrow(1);
  EXPECT_TRUE(pass(wide).has_value()) << "a second has passed";
}

TEST(CursorLoop, PassesAfterEachPauseUntilStopped) {
  test::FakeClock clock;
  FakeSource source;
  source.current = arrow(1);
  std::atomic<bool> stop{false};
  int pauses = 0, sends = 0;
  // Each pause moves the fake clock 15 ms, and the 200th pause, at 3000 ms, sets stop.
  cursor_loop(
      source, clock, stop, [] { return mapping(); },
      [&](std::span<const std::uint8_t>) { ++sends; },
      [&] {
        clock.advance(15ms);
        if (++pauses == 200) stop = true;  // 3 s
      });
  // Sends at 0, 1000 and 2000 ms; the loop ends after the pause that set stop without passing
  // again.
  EXPECT_EQ(sends, 3) << "at start, after 1 s and after 2 s";
}

}  // namespace
}  // namespace nyro::host::cursor
