/*
 * Tests HEVC decoding with a small AvDecoder. Frames are fed in order until one picture comes out,
 * and that picture's libavutil pixel format is mapped to a layout number. A failure at set-up or
 * on receive ends the probe with an error; refused frames are only reported, and feeding goes on.
 * full_chroma_supported runs this on the built-in sample and accepts only 8-bit 4:4:4.
 */
#include "client/video/decode_probe.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <string>

#include "client/video/av_decoder.h"

namespace nyro::client::video {

namespace {

constexpr std::uint32_t kProbeWidth = 256, kProbeHeight = 144;

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  // The separator goes before every name but the first.
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

std::uint32_t layout_number(int av_format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(av_format));
  // RGB formats, hardware formats and formats with fewer than three components have no layout
  // number.
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_HWACCEL)) || d->nb_components < 3) {
    return 0;
  }
  // The first component's bit depth decides deep: a 10-bit 4:2:0 format gives kLayout420Deep.
  const bool deep = d->comp[0].depth > 8;
  if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) {
    return deep ? kLayoutFullColourDeep : kLayoutFullColour;
  }
  if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1) return deep ? kLayout420Deep : kLayout420;
  // Halved width with full height is 4:2:2, and it gets the same number at any depth.
  if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) return kLayout422;
  return 0;
}

Result<ProbeResult> decode_probe(const std::vector<std::vector<std::uint8_t>>& frames, bool verbose,
                                 const std::function<void(std::string_view)>& line) {
  auto say = [&](const std::string& text) {
    if (verbose && line) line(text);
  };
  auto opened = AvDecoder::open(Codec::hevc, kProbeWidth, kProbeHeight, 60);
  if (!opened) return fail("decode test failed: " + opened.error());
  AvDecoder& decoder = **opened;
  // A software decoder settles its layout only when it reads the stream's sequence header.
  say("decoder before the stream offers: " + joined(decoder.offered()));

  ProbeResult result;
  auto look = [&]() -> Status {
    auto picture = decoder.receive();
    if (!picture) {
      say("decode error: " + picture.error());
      return picture.take_error();
    }
    // No picture yet is not an error, so the loop keeps feeding.
    if (!*picture) return {};
    result.picture = true;
    result.layout = layout_number((*picture)->format);
    say("decoder after reading the stream offers: " + joined(decoder.offered()));
    say("decoded a picture: " + std::to_string((*picture)->width) + "x" +
        std::to_string((*picture)->height) + " texture format " + std::to_string(result.layout) +
        " (AYUV = 100, NV12 = 103)");
    return {};
  };

  std::int64_t time = 0;
  // The loop stops as soon as look has set result.picture.
  for (std::size_t i = 0; i < frames.size() && !result.picture; ++i) {
    auto taken = decoder.send(frames[i], time);
    // Steps by 16666 microseconds, one frame at the 60 fps the decoder was opened with.
    time += 16666;
    // A failed or refused send is only reported; look still runs and the loop goes on to the next
    // frame.
    if (!taken || !*taken) {
      say("decoder refused frame " + std::to_string(i) + ": " +
          (taken ? std::string("it holds too many pictures") : taken.error()));
    }
    if (auto s = look(); !s) return s.take_error();
  }
  if (!result.picture) {
    (void)decoder.finish();
    if (auto s = look(); !s) return s.take_error();
    if (!result.picture) say("no picture came out of " + std::to_string(frames.size()) + " frames");
  }
  return result;
}

bool full_chroma_supported() {
  auto sample = probe_stream();
  // The span is copied into a vector as the only frame; an error result counts as unsupported.
  auto result = decode_probe({std::vector<std::uint8_t>(sample.begin(), sample.end())}, false);
  return result && result->picture && result->layout == kLayoutFullColour;
}

}  // namespace nyro::client::video
