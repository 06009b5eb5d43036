/*
 * Tests Video, which opens a decoder through a factory for the codec chosen by each decode call's
 * flags, decodes one access unit per call and hands the pictures to a Mailbox. Mailbox keeps one
 * picture at a time and wakes its listener only when the slot was empty. The tests check that a
 * decoder is kept across calls, that a refused change of decoder keeps the old one, the size
 * limit, draining a decoder that refuses input, and the mailbox rules. Encoded clips come from
 * clip(), which encodes each codec's clip once.
 */
#include "client/video/video.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <deque>
#include <map>

#include "client/video/mailbox.h"
#include "support/clips.h"

namespace nyro::client::video {
namespace {

using test::ClipCodec;

// The size of every encoded clip and of the stream admitted by most Video objects here.
constexpr int kW = 320, kH = 180;

std::vector<std::uint8_t> grey_picture() {
  std::vector<std::uint8_t> rgb(std::size_t{kW} * kH * 3);
  // i / 3 is the pixel index, so all three channels of a pixel get the same value, and the grey
  // ramp repeats every 251 pixels: pixel 250 is 250 and pixel 251 is 0 again.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>((i / 3) % 251);
  return rgb;
}

const test::AccessUnits& clip(ClipCodec codec) {
  // Encoding is slow, so each codec's six-unit clip is made on first use and reused by later
  // tests. std::map nodes never move, so the returned reference stays valid while other codecs are
  // added.
  static std::map<ClipCodec, test::AccessUnits> made;
  auto& units = made[codec];
  if (units.empty()) units = test::encode_picture(grey_picture(), kW, kH, 6, codec);
  return units;
}

// Pairs a clip codec with the FFmpeg pixel format the decoded picture is expected to have.
struct Case {
  ClipCodec codec;
  int layout;
};

class DecodeEachCodec : public testing::TestWithParam<Case> {};

// Low delay: every frame put in gives its picture at once, and the mailbox keeps only the newest.
TEST_P(DecodeEachCodec, OneFrameInOnePictureOut) {
  const auto& units = clip(GetParam().codec);
  ASSERT_EQ(units.size(), 6u);
  Mailbox mailbox;
  int wakes = 0;
  mailbox.on_arrival([&] { ++wakes; });
  Video video(mailbox, kW, kH, 60);
  for (const auto& unit : units) {
    // The second flag asks for HEVC and the third for full colour (4:4:4). The returned value is
    // the number of pictures this call produced.
    auto shown = video.decode(unit, GetParam().codec != ClipCodec::h264,
                              GetParam().codec == ClipCodec::hevc444);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, 1u);
  }
  EXPECT_EQ(wakes, 1);  // nobody took the first picture: the later ones replaced it quietly
  // With six units and no take in between, five pictures were replaced.
  EXPECT_EQ(mailbox.replaced(), units.size() - 1);
  auto delivery = mailbox.take();
  ASSERT_TRUE(delivery.picture);
  EXPECT_EQ(delivery.picture->width, kW);
  EXPECT_EQ(delivery.picture->height, kH);
  EXPECT_EQ(delivery.picture->format, GetParam().layout);
  EXPECT_FALSE(mailbox.take().picture);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeEachCodec,
                         testing::Values(Case{ClipCodec::h264, AV_PIX_FMT_YUV420P},
                                         Case{ClipCodec::hevc, AV_PIX_FMT_YUV420P},
                                         Case{ClipCodec::hevc444, AV_PIX_FMT_YUV444P}),
                         [](const testing::TestParamInfo<Case>& param) {
                           // Gives each instance a readable name such as
                           // Codecs/DecodeEachCodec.OneFrameInOnePictureOut/Hevc444.
                           return std::string(param.param.codec == ClipCodec::h264   ? "H264"
                                              : param.param.codec == ClipCodec::hevc ? "Hevc"
                                                                                     : "Hevc444");
                         });

// A factory that counts the decoders it makes and can refuse one codec.
struct CountingFactory {
  // The codec of every decoder actually opened. A refused request is not recorded, so its size
  // shows how many decoders Video made.
  std::vector<Codec> made;
  Codec refuse = Codec::none;
  DecoderFactory get() {
    // The lambda keeps `this`, so the factory has to outlive any Video built from it.
    return [this](Codec codec, std::uint32_t w, std::uint32_t h,
                  std::uint32_t fps) -> Result<std::unique_ptr<Decoder>> {
      if (codec == refuse) return fail("no HEVC decoder installed");
      made.push_back(codec);
      return open_software_decoder(codec, w, h, fps);
    };
  }
};

TEST(Video, TheCodecFlagPicksTheDecoderAndAChangeMakesANewOne) {
  CountingFactory factory;
  Mailbox mailbox;
  Video video(mailbox, kW, kH, 60, factory.get());
  ASSERT_TRUE(video.decode(clip(ClipCodec::h264)[0], false, false));
  ASSERT_TRUE(video.decode(clip(ClipCodec::h264)[1], false, false));
  EXPECT_EQ(video.codec(), Codec::h264);
  auto hevc = video.decode(clip(ClipCodec::hevc)[0], true, false);
  ASSERT_TRUE(hevc) << hevc.error();
  EXPECT_EQ(*hevc, 1u);
  // Full colour is the same HEVC decoder: the stream itself says its layout.
  auto full = video.decode(clip(ClipCodec::hevc444)[0], true, true);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, 1u);
  // Only two decoders: the second H.264 unit reuses the first decoder, and the 4:4:4 unit reuses
  // the HEVC one.
  EXPECT_EQ(factory.made, (std::vector<Codec>{Codec::h264, Codec::hevc}));
  EXPECT_EQ(mailbox.take().picture->format, AV_PIX_FMT_YUV444P);
}

TEST(Video, AFailedDecoderChangeKeepsTheOldDecoder) {
  CountingFactory factory;
  factory.refuse = Codec::hevc;
  Mailbox mailbox;
  Video video(mailbox, kW, kH, 60, factory.get());
  ASSERT_TRUE(video.decode(clip(ClipCodec::h264)[0], false, false));
  auto refused = video.decode(clip(ClipCodec::hevc)[0], true, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no HEVC decoder installed");
  EXPECT_EQ(video.codec(), Codec::h264);
  auto next = video.decode(clip(ClipCodec::h264)[1], false, false);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, 1u);
  // Going back to H.264 after the refusal opened no new decoder.
  EXPECT_EQ(factory.made.size(), 1u);
}

TEST(Video, ABrokenFrameIsADecodeErrorWithTheLibrarysText) {
  Mailbox mailbox;
  Video video(mailbox, kW, kH, 60);
  const std::vector<std::uint8_t> junk = {0, 0, 0, 1, 0x65, 0xff, 0xff, 0xff, 0xff, 0xff};
  auto broken = video.decode(junk, false, false);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().empty());
}

// A stream larger than the one admitted is refused with a line naming both sizes, and nothing of
// it is shown; within the rounding of whole macroblocks it is taken.
TEST(Video, PicturesLargerThanTheAdmittedStreamAreRefused) {
  struct Row {
    ClipCodec codec;
    std::uint32_t width, height;
    bool shown;
  };
  // Each row gives the size Video admits. The clip is always 320x180, which is why every refusal
  // names 320x180. Rows 314x178 and 320x180 are accepted, while 320x170 and 300x180 are refused.
  for (Row row : {Row{ClipCodec::h264, 160, 90, false}, Row{ClipCodec::hevc, 64, 64, false},
                  Row{ClipCodec::h264, 320, 170, false}, Row{ClipCodec::hevc, 300, 180, false},
                  Row{ClipCodec::h264, 314, 178, true}, Row{ClipCodec::hevc, 320, 180, true}}) {
    const std::string what = std::to_string(row.width) + "x" + std::to_string(row.height);
    Mailbox mailbox;
    Video video(mailbox, row.width, row.height, 60);
    for (const auto& unit : clip(row.codec)) {
      auto shown = video.decode(unit, row.codec != ClipCodec::h264, false);
      if (row.shown) {
        ASSERT_TRUE(shown) << what << ": " << shown.error();
        continue;
      }
      // Every unit of a refused clip fails, not only the first, and each gives the same text.
      ASSERT_FALSE(shown) << what;
      EXPECT_EQ(shown.error(), "the host sent 320x180 pictures, larger than the " + what +
                                   " stream it admitted: not shown");
    }
    EXPECT_EQ(mailbox.take().picture != nullptr, row.shown) << what;
  }
}

// A decoder that refuses input a number of times, holding one picture each time.
class Refusing final : public Decoder {
 public:
  // Each send queues one picture whether it refuses or accepts. receive hands them out one at a
  // time and returns an empty FramePtr when none is left, which is how Video knows the decoder is
  // drained.
  explicit Refusing(int refusals) : refusals_(refusals) {}
  Result<bool> send(std::span<const std::uint8_t>, std::int64_t) override {
    if (refusals_ == 0) {
      ready_.push_back(1);
      return true;
    }
    --refusals_;
    ready_.push_back(1);
    return false;
  }
  Result<FramePtr> receive() override {
    if (ready_.empty()) return FramePtr{};
    ready_.pop_front();
    return FramePtr(av_frame_alloc());
  }
  // An empty Status is success, so finishing never fails.
  Status finish() override { return {}; }

 private:
  int refusals_;
  std::deque<int> ready_;
};

TEST(Video, AFullDecoderIsDrainedUpToFourTimesThenTheFrameIsRefused) {
  struct Row {
    int refusals;
    bool taken;
    std::uint32_t pictures;
  };
  // Pictures equal the refusals plus the accepted send. For example, 4 refusals drain 4 pictures
  // and the accepted send adds a fifth, giving 5. A fifth refusal exceeds the four drains and the
  // frame is refused.
  for (Row row : {Row{0, true, 1}, Row{1, true, 2}, Row{4, true, 5}, Row{5, false, 0}}) {
    Mailbox mailbox;
    Video video(mailbox, kW, kH, 60,
                [&](Codec, std::uint32_t, std::uint32_t,
                    std::uint32_t) -> Result<std::unique_ptr<Decoder>> {
                  // The factory ignores the codec and sizes, so whatever the flags say, every
                  // decoder is a Refusing one.
                  return std::unique_ptr<Decoder>(std::make_unique<Refusing>(row.refusals));
                });
    const std::uint8_t frame[] = {1, 2, 3};
    auto shown = video.decode(frame, false, false);
    ASSERT_EQ(shown.ok(), row.taken) << row.refusals;
    if (row.taken) {
      EXPECT_EQ(*shown, row.pictures) << row.refusals;
    } else {
      EXPECT_EQ(shown.error(), "the decoder refused the frame");
    }
  }
}

TEST(Mailbox, ANewerPictureReplacesAnUnshownOneAndOnlyAnEmptySlotWakesTheWindow) {
  Mailbox mailbox;
  int wakes = 0;
  mailbox.on_arrival([&] { ++wakes; });
  auto picture = [](int n) {
    // pts is set to n only so the test can tell which picture survived.
    FramePtr f(av_frame_alloc());
    f->pts = n;
    return f;
  };
  mailbox.put(picture(1));
  mailbox.put(picture(2));
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(mailbox.take().picture->pts, 2);
  EXPECT_FALSE(mailbox.take().picture);
  mailbox.put(picture(3));
  // The slot was emptied by take, so this put wakes the window again, and the replaced count stays
  // at 1.
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(mailbox.replaced(), 1u);
}

}  // namespace
}  // namespace nyro::client::video
