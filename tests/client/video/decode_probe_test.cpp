/*
 * Checks decode_probe, which takes a list of encoded frames, reports whether a picture came out
 * and its layout, and in verbose mode writes progress lines through a callback. The tests cover
 * the built-in probe_stream() sample, a 4:2:0 HEVC clip, empty or unusable input, and the quiet
 * mode.
 */
#include "client/video/decode_probe.h"

#include <gtest/gtest.h>

#include "support/clips.h"

namespace nyro::client::video {
namespace {

// Always asks for verbose output and copies each line into a vector. The result is copied out only
// when a pointer is given, so a caller that wants just the lines can leave it out.
std::vector<std::string> run_verbose(const std::vector<std::vector<std::uint8_t>>& frames,
                                     Result<ProbeResult>* out = nullptr) {
  std::vector<std::string> lines;
  auto result = decode_probe(frames, true, [&](std::string_view l) { lines.emplace_back(l); });
  if (out) *out = result;
  return lines;
}

TEST(DecodeProbe, TheBuiltInSampleDecodesInFullColour) {
  auto sample = probe_stream();
  // Starts as a success holding an empty ProbeResult, and run_verbose overwrites it.
  Result<ProbeResult> result = ProbeResult{};
  auto lines = run_verbose({std::vector<std::uint8_t>(sample.begin(), sample.end())}, &result);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->picture);
  EXPECT_EQ(result->layout, kLayoutFullColour);
  EXPECT_TRUE(full_chroma_supported());
  ASSERT_EQ(lines.size(), 3u);
  // rfind(prefix, 0) == 0 is a starts-with test. Only the opening of each line is fixed, because
  // the rest lists what the decoder offers.
  EXPECT_EQ(lines[0].rfind("decoder before the stream offers: ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("decoder after reading the stream offers: ", 0), 0u);
  EXPECT_NE(lines[1].find("yuv444p"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "decoded a picture: 256x144 texture format 100 (AYUV = 100, NV12 = 103)");
}

TEST(DecodeProbe, AFourTwoZeroStreamIsNoFullColour) {
  // A flat 256x144 picture with every channel set to 90, encoded as two HEVC access units with
  // 4:2:0 chroma.
  std::vector<std::uint8_t> rgb(256 * 144 * 3, 90);
  auto units = test::encode_picture(rgb, 256, 144, 2, test::ClipCodec::hevc);
  ASSERT_FALSE(units.empty());
  Result<ProbeResult> result = ProbeResult{};
  auto lines = run_verbose(units, &result);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->picture);
  EXPECT_EQ(result->layout, kLayout420);
  // A 4:2:0 picture is reported as texture format 103, the NV12 value named in the line itself.
  EXPECT_EQ(lines.back(), "decoded a picture: 256x144 texture format 103 (AYUV = 100, NV12 = 103)");
}

TEST(DecodeProbe, NoPictureIsToldAndIsNoError) {
  Result<ProbeResult> result = ProbeResult{};
  auto lines = run_verbose({}, &result);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->picture);
  // An empty frame list still counts as success: picture is false and the last line gives the
  // frame count, 0.
  EXPECT_EQ(lines.back(), "no picture came out of 0 frames");

  // A frame without parameter sets gives nothing either.
  const std::vector<std::uint8_t> slice = {0, 0, 0, 1, 0x26, 0x01, 0xaf, 0x12, 0x34};
  lines = run_verbose({slice}, &result);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->picture);
  EXPECT_EQ(lines.back(), "no picture came out of 1 frames");
}

TEST(DecodeProbe, QuietWithoutVerbose) {
  int lines = 0;
  auto sample = probe_stream();
  // With verbose false the callback must never run, so the counter stays at 0.
  auto result = decode_probe({std::vector<std::uint8_t>(sample.begin(), sample.end())}, false,
                             [&](std::string_view) { ++lines; });
  ASSERT_TRUE(result);
  EXPECT_EQ(lines, 0);
}

}  // namespace
}  // namespace nyro::client::video
