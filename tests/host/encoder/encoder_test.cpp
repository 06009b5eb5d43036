/*
 * Tests the host's video encoder in two layers: pure rules (kbit/s to bit/s, vendor ordering of
 * listed encoders, each encoder's profile names, the candidate list), then real encoders opened
 * with Encoder::build or Encoder::open and fed synthetic pictures. picture() makes the input, and
 * drive() alternates submit and encode_next on one thread until the stream drains. as_sent() puts
 * the encoder's parameter sets in front of keyframes that lack them. decode() runs that through
 * libavcodec's decoder to check picture count, size, colour range, colour space and profile. The
 * HEVC checks adapt to whether hardware candidates exist; libx265 is opened by name only.
 */
#include "host/encoder/encoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "host/encoder/profiles.h"
#include "host/probe/hevc_sps.h"
#include "host/stream/fanout.h"
#include "picture/picture.h"

// libx265 keeps a few allocations of every encoder it opened until the process ends; the leak
// checker of the sanitizer build is told to look past them (this executable only).
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace nyro::host::encoder {
namespace {

using Bytes = std::vector<std::uint8_t>;
using picture::PixelFormat;

// The cases show the result is kbps times 1000, saturating rather than wrapping: 4294967 gives
// 4294967000, while 4294968 would be 4294968000, which is above 0xFFFFFFFF, so it clamps.
TEST(EncoderRules, BitrateInBitsPerSecond) {
  struct Case {
    std::uint32_t kbps, bps;
  } cases[] = {{0, 0},
               {20000, 20000000},
               {4294967, 4294967000u},
               {4294968, 0xFFFFFFFFu},
               {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : cases) EXPECT_EQ(bitrate_bps(c.kbps), c.bps) << c.kbps;
}

// vendor_order returns indices into `listed`: entries that match the vendor's words move to the
// front, and the rest keep their listed order behind them.
TEST(EncoderRules, VendorOrder) {
  const std::vector<std::string> listed = {"h264_nvenc NVIDIA NVENC", "h264_vaapi VAAPI",
                                           "h264_amf Radeon AMF", "h264_qsv Intel Quick Sync",
                                           "other AmD thing"};
  using Order = std::vector<std::size_t>;
  struct Case {
    std::uint32_t vendor;
    Order order;
  } cases[] = {
      {0x10DE, {0, 1, 2, 3, 4}},  // already first
      {0x1022, {2, 4, 0, 1, 3}},  // any case of "amd" or "radeon"
      {0x1002, {2, 4, 0, 1, 3}}, {0x8086, {3, 0, 1, 2, 4}},
      {0x1234, {0, 1, 2, 3, 4}},  // unknown vendor: the listed order stays
  };
  // For 0x1022, entries 2 ("Radeon AMF") and 4 ("other AmD thing") match regardless of case, so
  // the order is 2, 4, then 0, 1, 3.
  for (const auto& c : cases) EXPECT_EQ(vendor_order(listed, c.vendor), c.order) << c.vendor;
  // 0x5143 has no words, so nothing can be moved forward for it.
  EXPECT_TRUE(vendor_words(0x5143).empty());
}

TEST(EncoderRules, ProfilesAsEachEncoderNamesThem) {
  struct Case {
    const char* codec;
    bool hevc;
    std::uint32_t profile;
    std::optional<std::string> name;
    int ff_profile;
  } cases[] = {
      {"libx264", false, kH264High, "high", 100},
      {"libx264", false, kH264High444, "high444", 244},
      {"h264_nvenc", false, kH264High444, "high444p", 244},
      {"h264_nvenc", false, kH264High10, std::nullopt, 0},
      {"libx264", false, 1, std::nullopt, 0},
      {"libx265", true, kHevcMain444, "main444-8", 4},
      {"hevc_nvenc", true, kHevcMain444, "rext", 4},
      {"hevc_vaapi", true, kHevcMain, "main", 1},
      {"libx265", true, 0, std::nullopt, 0},
      {"libx265", true, 12, std::nullopt, 0},
  };
  // A null name means profile_setting must refuse: a profile this encoder cannot name (nvenc with
  // High 10), or a number that is no known profile (1, 0, 12).
  for (const auto& c : cases) {
    auto setting = profile_setting(c.codec, c.hevc, c.profile);
    EXPECT_EQ(setting.has_value(), c.name.has_value()) << c.codec << " " << c.profile;
    // A mismatch in presence was already reported above; the name and ff_profile are compared only
    // when both sides have a value.
    if (!setting || !c.name) continue;
    EXPECT_EQ(setting->name, *c.name) << c.codec << " " << c.profile;
    EXPECT_EQ(setting->ff_profile, c.ff_profile) << c.codec << " " << c.profile;
  }
}

TEST(EncoderRules, SoftwareH264StandsInLastAndNeverForHevc) {
  auto h264 = candidates(0x10DE, false);
  ASSERT_FALSE(h264.empty());
  EXPECT_EQ(h264.back().name, "libx264");
  for (const auto& c : candidates(0x10DE, true)) {
    EXPECT_NE(c.name, "libx265");
    EXPECT_NE(c.name, "libx264");
  }
}

// A picture with a moving gradient and some noise, different for every n.
picture::Picture picture(std::uint32_t w, std::uint32_t h, PixelFormat format, int n,
                         int noise = 40) {
  // A failed allocation is only recorded here, so the value() below still runs on the failed
  // result.
  auto t = picture::allocate_picture(w, h, format);
  EXPECT_TRUE(t) << t.error();
  // Seeding with n makes each frame's noise repeatable and different from its neighbours.
  std::mt19937 rng(static_cast<unsigned>(n));
  for (int p = 0; p < t->planes(); ++p) {
    picture::Plane plane = t->plane(p);
    for (std::uint32_t y = 0; y < plane.rows; ++y) {
      // Rows are `stride` bytes apart, but only `row` bytes of each are written.
      std::uint8_t* row = plane.data + static_cast<std::ptrdiff_t>(plane.stride) * y;
      for (std::uint32_t x = 0; x < plane.row; ++x) {
        // Luma is a diagonal gradient that moves 4 per frame and wraps every 200, so it spans
        // 16..215. For example, x=10, y=0, n=1 gives 30. Chroma stays at the neutral 128.
        int v = p == 0 ? 16 + static_cast<int>((x + y + 4u * n) % 200) : 128;
        if (noise) v += static_cast<int>(rng() % noise) - noise / 2;
        // The noise can push values past studio range, so they are clamped back to 16..235.
        row[x] = static_cast<std::uint8_t>(std::clamp(v, 16, 235));
      }
    }
  }
  return std::move(t.value());
}

// Drives an encoder as the two pipeline threads do, on one thread: one picture, then one
// encode step, until `frames` were submitted; then the stream is finished and drained.
// `before(n)` runs before the n-th picture is submitted.
std::vector<EncodedFrame> drive(Encoder& e, int frames,
                                const std::function<picture::Picture(int)>& make,
                                const std::function<void(int)>& before = {}) {
  std::vector<EncodedFrame> out;
  // Each turn does exactly one input action (a picture, or finish once all are in) and then one
  // encode step. finish is therefore called again on every turn until a step reports drained.
  for (int submitted = 0;; ++submitted) {
    if (submitted < frames) {
      if (before) before(submitted);
      // The capture time is 1 s plus 33333 µs per frame, about 30 fps. The tests expect these
      // values back unchanged on the encoded frames.
      Status s = e.submit(make(submitted), 1000000 + 33333ull * submitted);
      EXPECT_TRUE(s) << s.error();
    } else {
      e.finish();
    }
    auto step = e.encode_next();
    EXPECT_TRUE(step) << step.error();
    // A failed step stops the loop, so frames that were still buffered are not collected.
    if (!step) break;
    for (auto& frame : step->frames) out.push_back(std::move(frame));
    if (step->drained) break;
  }
  return out;
}

// The third inner field is the frame rate (frame_rate() reads back 30), and the fourth is the
// bitrate in kbit/s.
Params h264_params(std::uint32_t w, std::uint32_t h, std::uint32_t kbps) {
  return Params{{w, h, 30, kbps, false, false}, PixelFormat::Nv12, kH264High};
}

// Decodes an Annex B stream (parameter sets, then frames) and returns its pictures.
struct Decoded {
  // A value of -1 or 0 remains when no picture was decoded.
  int width = 0, height = 0, format = -1, range = -1, space = -1, profile = -1;
  int pictures = 0;
  std::vector<std::uint8_t> first_luma_row;
};

// Every packet is followed by draining all ready frames, and the final null packet flushes the
// pictures the decoder still holds.
Decoded decode(AVCodecID id, const std::vector<Bytes>& packets) {
  Decoded d;
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      // Every picture is counted, but only the first one's properties are kept.
      if (d.pictures++ == 0) {
        d.width = frame->width;
        d.height = frame->height;
        d.format = frame->format;
        d.range = frame->color_range;
        d.space = frame->colorspace;
        // The profile comes from the decoder context, not from the frame.
        d.profile = ctx->profile;
        // This copies `width` bytes, one byte per luma sample, which assumes 8-bit pictures.
        d.first_luma_row.assign(frame->data[0], frame->data[0] + frame->width);
      }
      av_frame_unref(frame);
    }
  };
  for (const Bytes& p : packets) {
    // The packets are const, but AVPacket needs a writable pointer. The copy lives until send
    // returns, and libavcodec copies a packet that is not reference-counted.
    Bytes copy = p;
    pkt->data = copy.data();
    pkt->size = static_cast<int>(copy.size());
    EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
    receive();
  }
  // A null packet puts the decoder into draining mode, which releases the pictures it held back.
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return d;
}

// What a player receives: keyframes lacking parameter sets get the encoder's in front.
std::vector<Bytes> as_sent(const Encoder& e, const std::vector<EncodedFrame>& frames) {
  std::vector<Bytes> out;
  for (const auto& f : frames) {
    Bytes data = f.data;
    // A decoder can only start at a keyframe when the parameter sets come first, so they are
    // prefixed whenever the encoder left them out.
    if (f.keyframe && !stream::has_parameter_sets(data, e.hevc())) {
      auto header = e.parameter_sets();
      EXPECT_TRUE(header);
      if (header) data.insert(data.begin(), header->begin(), header->end());
    }
    out.push_back(std::move(data));
  }
  return out;
}

TEST(Encoder, H264OpensAndMakesADecodableStudioRangeBt709Stream) {
  auto built = Encoder::build(h264_params(320, 240, 2000), 0x10DE);
  ASSERT_TRUE(built) << built.error();
  // build yields an owning pointer inside a result, hence the double dereference.
  Encoder& e = **built;
  EXPECT_FALSE(e.name().empty());
  EXPECT_EQ(e.frame_rate(), 30u);
  EXPECT_FALSE(e.hevc());

  auto frames = drive(e, 10, [](int n) { return picture(320, 240, PixelFormat::Nv12, n, 0); });
  // One encoded frame per picture, with no frame lost in the drain.
  ASSERT_EQ(frames.size(), 10u);
  EXPECT_TRUE(frames[0].keyframe);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_FALSE(frames[i].keyframe) << i;
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].time_us, 1000000 + 33333ull * i) << i;  // the capture time handed in

  auto header = e.parameter_sets();
  ASSERT_TRUE(header);
  EXPECT_TRUE(stream::has_parameter_sets(*header, false));

  Decoded d = decode(AV_CODEC_ID_H264, as_sent(e, frames));
  EXPECT_EQ(d.pictures, 10);
  EXPECT_EQ(d.width, 320);
  EXPECT_EQ(d.height, 240);
  // MPEG range is studio range (16..235).
  EXPECT_EQ(d.range, AVCOL_RANGE_MPEG);
  EXPECT_EQ(d.space, AVCOL_SPC_BT709);
  // High at most: a software encoder at its fastest uses only Baseline tools.
  EXPECT_LE(d.profile & 0xFF, FF_PROFILE_H264_HIGH);
  // The first row of the first picture is the gradient 16, 17, 18, ...
  ASSERT_EQ(d.first_luma_row.size(), 320u);
  // In picture 0, row 0 is 16 + x with no noise, and x stays below 200, so the gradient does not
  // wrap. The tolerance of 6 absorbs coding loss.
  for (int x : {0, 50, 150}) EXPECT_NEAR(d.first_luma_row[x], 16 + x, 6) << x;
}

TEST(Encoder, KeyframesComeOnlyWhenAskedFor) {
  auto built = Encoder::build(h264_params(320, 240, 2000), 0);
  ASSERT_TRUE(built) << built.error();
  Encoder& e = **built;
  auto frames = drive(
      e, 40, [](int n) { return picture(320, 240, PixelFormat::Nv12, n); },
      [&](int n) {
        // Keyframes are requested just before pictures 12 and 30 are submitted, so those exact
        // frames must be keyframes.
        if (n == 12 || n == 30) e.force_keyframe();
      });
  ASSERT_EQ(frames.size(), 40u);
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].keyframe, i == 0 || i == 12 || i == 30) << i;
  // A forced keyframe starts a stream a decoder can join.
  std::vector<EncodedFrame> tail(frames.begin() + 30, frames.end());
  // The tail starts at forced keyframe 30 and decodes all ten of its pictures on its own.
  EXPECT_EQ(decode(AV_CODEC_ID_H264, as_sent(e, tail)).pictures, 10);
}

TEST(Encoder, BitrateChangeShowsInFrameSizes) {
  auto built = Encoder::build(h264_params(640, 360, 8000), 0);
  ASSERT_TRUE(built) << built.error();
  Encoder& e = **built;
  // An encoder that cannot change rate mid-stream would fail the size comparison, so the test is
  // skipped for it.
  if (!e.can_change_bitrate()) GTEST_SKIP() << e.name() << " keeps its rate";
  auto frames = drive(
      e, 60, [](int n) { return picture(640, 360, PixelFormat::Nv12, n, 60); },
      [&](int n) {
        if (n == 30) e.set_bitrate_kbps(1000);
      });
  ASSERT_EQ(frames.size(), 60u);
  auto average = [&](int from, int to) {
    std::size_t sum = 0;
    for (int i = from; i < to; ++i) sum += frames[i].data.size();
    return sum / static_cast<std::size_t>(to - from);
  };
  // Frames 0–9 (the first keyframe and rate settling) and 30–39 (right after the change) are left
  // out of the averages.
  const std::size_t high = average(10, 30), low = average(40, 60);
  // 8000 kbit/s at 30 fps is about 33 kB a frame, 1000 kbit/s about 4 kB.
  EXPECT_GT(high, 12000u);
  // The later frames must average under a third of the earlier ones.
  EXPECT_LT(low * 3, high) << "high " << high << " low " << low;
}

TEST(Encoder, DrainEndsTheStream) {
  auto built = Encoder::build(h264_params(160, 96, 1000), 0);
  ASSERT_TRUE(built) << built.error();
  Encoder& e = **built;
  auto frames = drive(e, 3, [](int n) { return picture(160, 96, PixelFormat::Nv12, n); });
  EXPECT_EQ(frames.size(), 3u);
  // After the drained step, both encoding and submitting fail.
  EXPECT_FALSE(e.encode_next());  // nothing more comes after the drained step
  EXPECT_FALSE(e.submit(picture(160, 96, PixelFormat::Nv12, 9), 5));
}

TEST(Encoder, RefusesPicturesItWasNotBuiltFor) {
  auto built = Encoder::build(h264_params(160, 96, 1000), 0);
  ASSERT_TRUE(built) << built.error();
  // The picture must match both the size and the pixel format given at build.
  EXPECT_FALSE((*built)->submit(picture(320, 240, PixelFormat::Nv12, 0), 1));
  EXPECT_FALSE((*built)->submit(picture(160, 96, PixelFormat::Yuv444, 0), 1));
  EXPECT_TRUE((*built)->submit(picture(160, 96, PixelFormat::Nv12, 0), 1));
}

TEST(Encoder, RisingTimestampsEvenWhenTheCaptureClockRepeats) {
  auto built = Encoder::build(h264_params(160, 96, 1000), 0);
  ASSERT_TRUE(built) << built.error();
  Encoder& e = **built;
  // Repeated and backward capture times must still come back exactly as given, in submission
  // order.
  const std::uint64_t times[] = {500, 500, 499, 900};
  std::vector<std::uint64_t> got;
  // The loop stops after four frames or at the drain, whichever comes first.
  for (int n = 0; got.size() < 4; ++n) {
    if (n < 4) {
      ASSERT_TRUE(e.submit(picture(160, 96, PixelFormat::Nv12, n), times[n]));
    } else {
      e.finish();
    }
    auto step = e.encode_next();
    ASSERT_TRUE(step) << step.error();
    for (const auto& f : step->frames) got.push_back(f.time_us);
    if (step->drained) break;
  }
  EXPECT_EQ(got, (std::vector<std::uint64_t>{500, 500, 499, 900}));
}

TEST(Encoder, OpeningFailuresSayWhy) {
  // HEVC has no software stand-in; without hardware the build fails with a message, and a
  // machine without any HEVC encoder hardware says so in those words.
  auto hevc =
      Encoder::build(Params{{320, 240, 30, 2000, true, false}, PixelFormat::Nv12, kHevcMain}, 0);
  if (!hevc) {
    EXPECT_FALSE(hevc.error().empty());
  }
  // With no HEVC candidate at all, the build must fail with exactly this message.
  if (candidates(0, true).empty()) {
    ASSERT_FALSE(hevc);
    EXPECT_EQ(hevc.error(), "no hardware encoder found for this codec");
  }
  struct Case {
    const char* codec;
    Params params;
  } cases[] = {
      {"libx264", Params{{0, 240, 30, 1000, false, false}, PixelFormat::Nv12, kH264High}},
      {"libx264",
       Params{{320, 240, 30, 1000, false, false}, PixelFormat::Nv12, 42}},  // no such profile
      {"libx264", Params{{320, 240, 30, 1000, true, false}, PixelFormat::Nv12, kHevcMain}},
      {"libx264", Params{{320, 240, 30, 1000, false, false}, PixelFormat::Yuv444, kH264Baseline}},
      {"libx265",
       Params{{320, 240, 30, 1000, true, false}, PixelFormat::Nv12, kHevcMain}},  // no NV12
      {"no_such_encoder", Params{{320, 240, 30, 1000, false, false}, PixelFormat::Nv12, kH264High}},
  };
  // Each case is unusable in one way: zero width, profile 42, the HEVC flag on libx264, Baseline
  // with 4:4:4, libx265 fed NV12, or an unknown encoder name.
  for (const auto& c : cases) {
    auto opened = Encoder::open(c.codec, c.params);
    ASSERT_FALSE(opened) << c.codec;
    // rfind at position 0 checks that the error begins with the encoder's name.
    EXPECT_EQ(opened.error().rfind(c.codec, 0), 0u) << opened.error();
  }
}

// libx265 does not stand in for the live stream; it covers the HEVC and full-colour paths here.
TEST(Encoder, HevcMainAndFullColourStreams) {
  struct Case {
    PixelFormat input;
    std::uint32_t profile;
    unsigned profile_idc, chroma;
    int decoded_format;
  } cases[] = {
      {PixelFormat::Yuv420, kHevcMain, 1, 1, AV_PIX_FMT_YUV420P},
      {PixelFormat::Yuv444, kHevcMain444, 4, 3, AV_PIX_FMT_YUV444P},
  };
  // libx265 is opened by name at 60 fps for both the 4:2:0 and the 4:4:4 inputs.
  for (const auto& c : cases) {
    auto opened =
        Encoder::open("libx265", Params{{256, 144, 60, 2000, true, false}, c.input, c.profile});
    ASSERT_TRUE(opened) << opened.error();
    Encoder& e = **opened;
    EXPECT_TRUE(e.hevc());
    auto frames = drive(
        e, 8, [&](int n) { return picture(256, 144, c.input, n); },
        [&](int n) {
          if (n == 5) e.force_keyframe();
        });
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_TRUE(frames[0].keyframe);
    EXPECT_TRUE(frames[5].keyframe);
    EXPECT_FALSE(frames[3].keyframe);

    auto sent = as_sent(e, frames);
    EXPECT_TRUE(stream::has_parameter_sets(sent[0], true));
    // Frame 0 is a keyframe, so after as_sent the first packet carries the SPS that is read here.
    auto at = find_hevc_sps(sent[0]);
    ASSERT_TRUE(at);
    SpsReport report = read_hevc_sps(sent[0], *at);
    // HEVC profile_idc 1 is Main and 4 is range extensions; chroma_format_idc 1 is 4:2:0 and 3 is
    // 4:4:4.
    EXPECT_EQ(report.profile_idc, c.profile_idc);
    EXPECT_EQ(report.chroma_format_idc, c.chroma);

    Decoded d = decode(AV_CODEC_ID_HEVC, sent);
    EXPECT_EQ(d.pictures, 8);
    // The decoded pixel format confirms that the chroma layout survived encoding.
    EXPECT_EQ(d.format, c.decoded_format);
    EXPECT_EQ(d.range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(d.space, AVCOL_SPC_BT709);
  }
}

}  // namespace
}  // namespace nyro::host::encoder
