/*
 * Tests the host's probe helpers and commands. Name lookups turn four-character codes and pixel
 * formats into readable text. The HEVC helpers find a sequence parameter set in a byte stream and
 * read its profile and chroma format through emulation-prevention bytes. The `codecs` and
 * `test444` commands run as child processes, and their output is checked line by line. The
 * full-colour report and the decode check are driven by libx265 encoding black pictures.
 */
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/encoder/encoder.h"
#include "host/probe/decode_check.h"
#include "host/probe/format_names.h"
#include "host/probe/full_colour_report.h"
#include "host/probe/hevc_sps.h"
#include "picture/black.h"
#include "picture/picture.h"
#include "support/process.h"

namespace nyro::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Packs the first four characters little-endian, the first in the low byte; the fifth is the
// terminator and is ignored. For example, tag("AB~\x7f") gives 0x7F7E4241, the hex the name test
// expects.
std::uint32_t tag(const char (&c)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24;
}

TEST(ProbeNames, InputFormats) {
  EXPECT_EQ(fourcc_name(tag("NV12")), "NV12");
  EXPECT_EQ(fourcc_name(tag(" Y8 ")), "Y8");
  // Spaces are trimmed from the name, so a code of four spaces has an empty name.
  EXPECT_EQ(fourcc_name(tag("    ")), "");
  EXPECT_EQ(fourcc_name(0x0A0B3359), "0x0A0B3359");  // 'Y', '3', 11, 10
  // 0x7F is not printable, so the whole code is shown as hex rather than as letters.
  EXPECT_EQ(fourcc_name(tag("AB~\x7f")), "0x7F7E4241");
  EXPECT_EQ(input_format_name(AV_PIX_FMT_NV12), "NV12");
  EXPECT_EQ(input_format_name(AV_PIX_FMT_NV16), "nv16");  // no four-character code
  EXPECT_STREQ(decoder_output_name(AV_PIX_FMT_NV12), "NV12 (4:2:0)");
  EXPECT_STREQ(decoder_output_name(AV_PIX_FMT_P010LE), "P010 (4:2:0 10-bit)");
  // A format with no decoder output name gives a null pointer, not an empty string.
  EXPECT_EQ(decoder_output_name(AV_PIX_FMT_YUV420P), nullptr);
}

TEST(HevcSps, ProfileAndChromaBehindEmulationPrevention) {
  // vps 0, one sub-layer; profile 4 (range extensions); compatibility and constraint bits with
  // runs of zeros that carry emulation-prevention bytes; level 93; sps id 0; chroma 3.
  const Bytes frame = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0x04, 0x08, 0, 0,    3,
                       0, 0, 3, 0, 0,    3,    0,    0,    3,    0, 0x5D, 0x90};
  // The 4-byte start code puts the NAL header at index 4, and its type field, 0x42 >> 1 = 33,
  // marks an SPS.
  auto at = find_hevc_sps(frame);
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, 4u);
  SpsReport r = read_hevc_sps(frame, *at);
  EXPECT_EQ(r.profile_idc, 4u);
  EXPECT_EQ(r.chroma_format_idc, 3u);

  Bytes two_layers = frame;
  // The profile is still read because it comes before the sub-layer fields; only the chroma field
  // after them is given up.
  two_layers[6] = 0x03;  // sps_max_sub_layers_minus1 = 1: the chroma field is not read
  EXPECT_EQ(read_hevc_sps(two_layers, 4).chroma_format_idc, 0u);
  EXPECT_EQ(read_hevc_sps(two_layers, 4).profile_idc, 4u);

  // Eight bytes keep the NAL header, the first SPS byte and the profile byte 0x04, so the profile
  // survives and chroma falls back to 0.
  Bytes cut(frame.begin(), frame.begin() + 8);  // the set ends early
  EXPECT_EQ(read_hevc_sps(cut, 4).profile_idc, 4u);
  EXPECT_EQ(read_hevc_sps(cut, 4).chroma_format_idc, 0u);

  EXPECT_FALSE(find_hevc_sps(Bytes{0, 0, 1, 0x42}));                        // four bytes or fewer
  EXPECT_FALSE(find_hevc_sps(Bytes{0, 0, 1, 0x40, 1, 0, 0, 1, 0x26, 1}));   // VPS and a slice
  EXPECT_EQ(find_hevc_sps(Bytes{0, 0, 1, 0x40, 1, 0, 0, 1, 0x43, 1}), 8u);  // layer bit ignored

  EXPECT_EQ(profile_idc_name(1), "Main");
  EXPECT_EQ(profile_idc_name(4), "range extensions");
  EXPECT_EQ(profile_idc_name(2), "other");
  EXPECT_EQ(chroma_name(1), "4:2:0");
  EXPECT_EQ(chroma_name(2), "4:2:2");
  EXPECT_EQ(chroma_name(3), "4:4:4");
  EXPECT_EQ(chroma_name(0), "?");
}

// Splits on newlines; a trailing newline does not add an empty last line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(ProbeCommands, CodecsListsWhatOpensHere) {
  auto r = test::run_process({NYRO_BINARY, "codecs"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  auto out = lines(r.out);
  ASSERT_FALSE(out.empty());
  // True only when the line is longer than the head, so a head with nothing after it fails.
  auto starts = [](const std::string& line, const std::string& head) {
    return line.size() > head.size() && line.compare(0, head.size(), head) == 0;
  };
  int encoders = 0;
  for (const auto& line : out) {
    if (starts(line, "encoder H.264: ") || starts(line, "encoder HEVC: ")) {
      ++encoders;
      const std::string found = line.substr(line.find(": ") + 2);
      // A missing encoder must read "none (reason)", and a found one must be a single word with no
      // spaces.
      if (starts(found, "none")) {
        EXPECT_TRUE(starts(found, "none (") && found.back() == ')') << line;
      } else {
        EXPECT_EQ(found.find(' '), std::string::npos) << line;  // one encoder name
      }
    } else if (starts(line, "  profile ")) {
      EXPECT_NE(line.find(": inputs "), std::string::npos) << line;
      EXPECT_NE(line.back(), ' ') << line;
    } else {
      // Any line that is neither an encoder line nor an indented profile line must be a decoder
      // outputs line.
      EXPECT_EQ(line.rfind("decoder (this GPU) outputs: ", 0), 0u) << line;
    }
  }
  EXPECT_EQ(encoders, 2);
  // H.264 always has an encoder (the software one stands in); HEVC comes second.
  EXPECT_EQ(out[0].rfind("encoder H.264: ", 0), 0u);
  EXPECT_EQ(out[0].find("none"), std::string::npos);
  // Without HEVC encoder hardware the line says so in the usual words.
  if (encoder::candidates(0x10DE, true).empty()) {
    EXPECT_NE(std::find(out.begin(), out.end(),
                        "encoder HEVC: none (no hardware encoder found for this codec)"),
              out.end())
        << r.out;
  }
  // Profile lines are only pinned down when libx264 is the H.264 encoder.
  if (out[0] == "encoder H.264: libx264") {
    EXPECT_NE(r.out.find("  profile 100: inputs I420, NV12"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  profile 244: inputs "), std::string::npos) << r.out;
  }
}

TEST(ProbeCommands, Test444ReportsEachInputAndProfile) {
  auto r = test::run_process({NYRO_BINARY, "test444"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  auto out = lines(r.out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], "--- input AYUV");
  EXPECT_NE(std::find(out.begin(), out.end(), "--- input RGB"), out.end());
  for (const auto& line : out) {
    // Input headers and full colour summary lines may hold anything; every other line must start
    // with one of the two profile heads.
    if (line.rfind("--- input ", 0) == 0 || line.rfind("full colour ", 0) == 0) continue;
    // A refusal, a report on the stream, or the failure that ended the profile.
    EXPECT_TRUE(line.rfind("profile 6: ", 0) == 0 || line.rfind("profile 1: ", 0) == 0) << line;
  }
}

// The report of one profile, driven here by libx265: the host never streams with it, but it
// produces the streams a hardware encoder would.
TEST(FullColourReport, SaysWhatTheStreamHolds) {
  // A name of this process's own: other builds may run the same test at the same time.
  const std::string dump =
      ::testing::TempDir() + "nyro_dump444_" + std::to_string(getpid()) + ".hevc";
  // Removes a dump left by an earlier run, so the file read after the loop comes from this one.
  std::remove(dump.c_str());

  struct Case {
    picture::PixelFormat input;
    std::uint32_t profile;
    std::string expected;
  } cases[] = {
      {picture::PixelFormat::Yuv444, encoder::kHevcMain444,
       "profile 6: stream says profile_idc 4 (range extensions), chroma 4:4:4\n"
       "full colour on this device: true\n"
       "full colour from the built-in sample: true\n"},
      {picture::PixelFormat::Yuv420, encoder::kHevcMain,
       "profile 1: stream says profile_idc 1 (Main), chroma 4:2:0\n"},
  };
  for (const auto& c : cases) {
    auto e = encoder::Encoder::open(
        "libx265", encoder::Params{{256, 144, 60, 2000, true, false}, c.input, c.profile});
    ASSERT_TRUE(e) << e.error();
    auto picture = picture::allocate_picture(256, 144, c.input);
    ASSERT_TRUE(picture);
    picture::fill_black(*picture);
    ::testing::internal::CaptureStdout();
    // The report prints to standard output, which is captured for comparison; the last argument is
    // the dump path read back afterwards.
    report_profile(**e, *picture, c.profile, c.input == picture::PixelFormat::Yuv444, dump);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
  }

  // The dumped frame opens in a decoder by itself, in full colour.
  std::ifstream in(dump, std::ios::binary);
  Bytes dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file means the report wrote no dump.
  ASSERT_FALSE(dumped.empty());
  EXPECT_TRUE(find_hevc_sps(dumped));
  DecodeCheck check = decode_check({dumped});
  EXPECT_TRUE(check.picture);
  EXPECT_TRUE(check.full_colour);
  std::remove(dump.c_str());
}

TEST(FullColourReport, DecodeCheckTellsFullColourFromSubsampled) {
  // No frames, or a lone slice with no parameter sets before it, give no picture.
  EXPECT_FALSE(decode_check({}).picture);
  EXPECT_FALSE(decode_check({Bytes{0, 0, 1, 0x26, 1, 2, 3}}).picture);

  for (auto input : {picture::PixelFormat::Yuv420, picture::PixelFormat::Yuv444}) {
    const bool full = input == picture::PixelFormat::Yuv444;
    auto e = encoder::Encoder::open(
        "libx265", encoder::Params{{128, 64, 30, 500, true, false},
                                   input,
                                   full ? encoder::kHevcMain444 : encoder::kHevcMain});
    ASSERT_TRUE(e) << e.error();
    auto picture = picture::allocate_picture(128, 64, input);
    picture::fill_black(*picture);
    std::vector<Bytes> frames;
    // The encoder may hold frames back, so the same picture is submitted until at least one frame
    // comes out.
    while (frames.empty()) {
      ASSERT_TRUE((*e)->submit(*picture, 1));
      auto step = (*e)->encode_next();
      ASSERT_TRUE(step);
      for (const auto& f : step->frames) frames.push_back(f.data);
    }
    auto header = (*e)->parameter_sets();
    ASSERT_TRUE(header);
    // The parameter sets go in front of the first frame so the decoder has an SPS before the
    // slice.
    frames[0].insert(frames[0].begin(), header->begin(), header->end());
    DecodeCheck check = decode_check(frames);
    EXPECT_TRUE(check.picture);
    // Full colour is reported only for the 4:4:4 stream.
    EXPECT_EQ(check.full_colour, full);
  }
}

}  // namespace
}  // namespace nyro::host
