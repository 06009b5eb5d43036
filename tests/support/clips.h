// Encoded test clips made at test time with the ffmpeg program, split into access units the way
// the host sends them: one encoded frame each, parameter sets in front of keyframes.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.h"

namespace nyro::test {

enum class ClipCodec { h264, hevc, hevc444 };

inline const char* clip_name(ClipCodec c) {
  switch (c) {
    case ClipCodec::h264:
      return "H.264";
    case ClipCodec::hevc:
      return "HEVC";
    case ClipCodec::hevc444:
      return "HEVC 4:4:4";
  }
  return "?";
}

using AccessUnits = std::vector<std::vector<std::uint8_t>>;

// Splits an Annex B stream into access units with libavcodec's parser.
inline AccessUnits split_access_units(const std::vector<std::uint8_t>& stream, bool hevc) {
  AccessUnits units;
  AVCodecParserContext* parser = av_parser_init(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  const std::uint8_t* data = stream.data();
  int left = static_cast<int>(stream.size());
  for (;;) {
    std::uint8_t* out = nullptr;
    int out_size = 0;
    const int used = av_parser_parse2(parser, ctx, &out, &out_size, left > 0 ? data : nullptr, left,
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (out_size > 0) units.emplace_back(out, out + out_size);
    if (left == 0) break;
    data += used;
    left -= used;
  }
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  return units;
}

// A temporary folder removed with its contents.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/nyro-clip-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path_ = pattern;
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The ffmpeg arguments that encode for the given codec the way a low-delay host does: no
// B-frames, BT.709 studio range. With `kbps` 0 at a near-lossless quality, so that test colours
// survive; else at that rate.
inline std::vector<std::string> encoder_arguments(ClipCodec codec, int kbps = 0) {
  const std::string layout = codec == ClipCodec::hevc444 ? "yuv444p" : "yuv420p";
  std::vector<std::string> args = {
      "-vf",
      "scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd+full_chroma_int,"
      "format=" +
          layout,
      "-colorspace",
      "bt709",
      "-color_primaries",
      "bt709",
      "-color_trc",
      "bt709",
      "-color_range",
      "tv"};
  if (codec == ClipCodec::h264) {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                             "-bf", "0", "-g", "600", "-f", "h264"});
    if (kbps == 0) args.insert(args.end() - 2, {"-qp", "4"});
  } else {
    args.insert(args.end(),
                {"-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency", "-x265-params",
                 std::string(kbps == 0 ? "qp=4:" : "") + "bframes=0:keyint=600:log-level=error",
                 "-f", "hevc"});
  }
  if (kbps > 0) args.insert(args.end() - 2, {"-b:v", std::to_string(kbps) + "k"});
  return args;
}

inline std::vector<std::uint8_t> read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs an ffmpeg command line that ends before its output file, then cuts that file into access
// units; empty when ffmpeg fails.
inline AccessUnits run_encoder(std::vector<std::string> argv, const std::filesystem::path& out,
                               ClipCodec codec) {
  argv.push_back(out.string());
  auto ran = run_process(argv);
  if (ran.exit_code != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", ran.err.c_str());
    return {};
  }
  return split_access_units(read_all(out), codec != ClipCodec::h264);
}

// Encodes `frames` copies of an RGB24 picture. Empty when ffmpeg failed (its complaint is
// printed).
inline AccessUnits encode_picture(const std::vector<std::uint8_t>& rgb, int width, int height,
                                  int frames, ClipCodec codec) {
  TempFolder folder;
  const auto raw = folder.path() / "in.rgb", out = folder.path() / "out.bin";
  {
    std::ofstream f(raw, std::ios::binary);
    for (int i = 0; i < frames; ++i) {
      f.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
  }
  std::vector<std::string> argv = {"/usr/bin/ffmpeg",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   "rgb24",
                                   "-s",
                                   std::to_string(width) + "x" + std::to_string(height),
                                   "-r",
                                   "60",
                                   "-i",
                                   raw.string()};
  for (auto& a : encoder_arguments(codec)) argv.push_back(a);
  return run_encoder(std::move(argv), out, codec);
}

// Encodes `frames` pictures of ffmpeg's moving test source, as busy as a game scene.
inline AccessUnits encode_test_source(int width, int height, int frames, ClipCodec codec,
                                      int kbps) {
  TempFolder folder;
  const auto out = folder.path() / "out.bin";
  std::vector<std::string> argv = {
      "/usr/bin/ffmpeg",
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=60",
      "-frames:v",
      std::to_string(frames)};
  for (auto& a : encoder_arguments(codec, kbps)) argv.push_back(a);
  return run_encoder(std::move(argv), out, codec);
}

}  // namespace nyro::test
