// Pictures shared between producers and libavcodec without copies.
#include "picture/picture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace nyro::picture {
namespace {

// FramePtr releases frames through av_frame_free, which also drops the buffer references a frame
// still holds, so frames in these tests give up the pixels they share when they go out of scope.
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Each case lists, for every plane, the bytes in one row and the number of rows. For example, Nv12
// at 5x3 has a 5x3 luma plane and an interleaved chroma plane of 2*ceil(5/2)=6 bytes over
// ceil(3/2)=2 rows.
TEST(Picture, PlaneShapes) {
  struct Case {
    PixelFormat format;
    std::uint32_t w, h;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> planes;  // row bytes, rows
  };
  const Case cases[] = {
      {PixelFormat::Bgra, 5, 3, {{20, 3}}},
      {PixelFormat::Nv12, 5, 3, {{5, 3}, {6, 2}}},  // odd sizes round the chroma up
      {PixelFormat::Yuv420, 5, 3, {{5, 3}, {3, 2}, {3, 2}}},
      {PixelFormat::Yuv444, 5, 3, {{5, 3}, {5, 3}, {5, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_name(c.format));
    auto t = allocate_picture(c.w, c.h, c.format);
    ASSERT_TRUE(t.ok());
    ASSERT_EQ(t->planes(), static_cast<int>(c.planes.size()));
    for (int i = 0; i < t->planes(); ++i) {
      const Plane p = t->plane(i);
      EXPECT_EQ(p.row, c.planes[i].first);
      EXPECT_EQ(p.rows, c.planes[i].second);
      // Both the stride and the start of each plane must fall on a 64-byte boundary.
      EXPECT_EQ(p.stride % 64, 0);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.data) % 64, 0u);
    }
    // Index 3 lies past the planes of every format listed and reads back as null data.
    EXPECT_EQ(t->plane(3).data, nullptr);
  }
  EXPECT_FALSE(allocate_picture(0, 10, PixelFormat::Bgra).ok());
  // Both a zero width and a width of 20000 are refused at allocation.
  EXPECT_FALSE(allocate_picture(20000, 10, PixelFormat::Bgra).ok());
}

TEST(Picture, FrameKeepsWrappedPixelsAliveWithoutCopying) {
  bool freed = false;
  // The deleter sets freed, so the test can see the moment the last owner of the pixels lets go.
  auto memory = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[64 * 4], [&](std::uint8_t* m) {
    freed = true;
    delete[] m;
  });
  std::uint8_t* base = memory.get();
  FramePtr frame(av_frame_alloc());
  {
    // Rows stored bottom-up, as some screen grabbers hand them over.
    auto t = Picture::wrap(16, 4, PixelFormat::Bgra, {base + 3 * 64, nullptr, nullptr}, {-64, 0, 0},
                           memory);
    ASSERT_TRUE(t.ok()) << t.error();
    // Dropping the test's own reference leaves the picture, and later the frame, as the only
    // owners of the memory.
    memory.reset();
    ASSERT_TRUE(t->to_frame(*frame).ok());
    EXPECT_FALSE(t->to_frame(*frame).ok());  // a frame that holds a picture is refused
  }
  // Once the picture is gone, the frame alone keeps the memory alive. It still points at the same
  // bottom row with the negative linesize, so nothing was copied or flipped.
  EXPECT_FALSE(freed);
  EXPECT_EQ(frame->data[0], base + 3 * 64);
  EXPECT_EQ(frame->linesize[0], -64);
  EXPECT_EQ(frame->format, AV_PIX_FMT_BGRA);
  EXPECT_EQ(frame->width, 16);
  frame->data[0][0] = 9;  // still ours to touch
  // The clone takes another reference to the same buffer, so freed turns true only after both the
  // unref and the release of the clone.
  FramePtr copy(av_frame_clone(frame.get()));
  av_frame_unref(frame.get());
  EXPECT_FALSE(freed);
  copy.reset();
  EXPECT_TRUE(freed);
}

TEST(Picture, YuvFramesCarryTheColourTags) {
  auto t = allocate_picture(8, 8, PixelFormat::Nv12);
  ASSERT_TRUE(t.ok());
  FramePtr frame(av_frame_alloc());
  ASSERT_TRUE(t->to_frame(*frame).ok());
  EXPECT_EQ(frame->format, AV_PIX_FMT_NV12);
  // Nv12 frames are tagged as limited range with BT.709 colours, and the chroma pointer is the
  // picture's own plane 1.
  EXPECT_EQ(frame->color_range, AVCOL_RANGE_MPEG);
  EXPECT_EQ(frame->colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(frame->data[1], t->plane(1).data);
}

TEST(Picture, DecodedFrameIsSharedNotCopied) {
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 6;
  frame->height = 4;
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  frame->data[0][0] = 77;
  // The YUV420P frame maps to Yuv420, and the picture's planes point into the frame's own buffers.
  auto t = Picture::from_frame(*frame);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->format(), PixelFormat::Yuv420);
  EXPECT_EQ(t->plane(0).data, frame->data[0]);
  EXPECT_EQ(t->plane(2).data, frame->data[2]);
  frame.reset();  // the decoder moves on; the picture stays
  EXPECT_EQ(t->plane(0).data[0], 77);

  FramePtr odd(av_frame_alloc());
  odd->format = AV_PIX_FMT_RGB24;
  odd->width = 2;
  odd->height = 2;
  ASSERT_EQ(av_frame_get_buffer(odd.get(), 0), 0);
  // RGB24 has no matching PixelFormat, so from_frame refuses it.
  EXPECT_FALSE(Picture::from_frame(*odd).ok());
}

TEST(Picture, WrapRefusesWhatCannotBeAPicture) {
  auto keep = std::make_shared<int>(0);
  std::uint8_t pixels[64] = {};
  // The refused cases are a zero width, a stride of 15 below the 4*4=16 bytes of a BGRA row, a
  // missing second Nv12 plane, and a null keep-alive owner.
  EXPECT_FALSE(Picture::wrap(0, 4, PixelFormat::Bgra, {pixels}, {16}, keep).ok());
  EXPECT_FALSE(Picture::wrap(4, 4, PixelFormat::Bgra, {pixels}, {15}, keep).ok());  // too narrow
  EXPECT_FALSE(Picture::wrap(4, 4, PixelFormat::Nv12, {pixels, nullptr}, {4, 4}, keep).ok());
  EXPECT_FALSE(Picture::wrap(4, 4, PixelFormat::Bgra, {pixels}, {16}, nullptr).ok());
  EXPECT_TRUE(Picture::wrap(4, 4, PixelFormat::Bgra, {pixels}, {16}, keep).ok());
}

}  // namespace
}  // namespace nyro::picture
