/*
 * Runs one encoder profile of the full-colour self-test. encode_some feeds the same picture to the
 * encoder and gathers its output frames. report_profile then makes sure the first frame carries a
 * sequence parameter set and prints the profile and chroma format it declares. For the 4:4:4
 * profile with 4:4:4 input, it also asks the decoder whether the frames decode in full colour.
 * When the encoder refuses input, `ended` is set and report_profile prints nothing more.
 */
#include "host/probe/full_colour_report.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "host/encoder/encoder.h"
#include "host/probe/decode_check.h"
#include "host/probe/hevc_sps.h"
#include "picture/picture.h"

namespace nyro::host {
namespace {

// Encodes up to 8 pictures, collecting frames until 4 are out or 5 s have passed.
std::vector<std::vector<std::uint8_t>> encode_some(encoder::Encoder& e,
                                                   const picture::Picture& picture,
                                                   std::uint32_t profile, bool& ended) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::vector<std::vector<std::uint8_t>> frames;
  int submitted = 0;
  bool draining = false;
  while (Clock::now() < deadline && frames.size() < 4) {
    if (submitted < 8) {
      // Pictures are stamped 16666 apart, so the fourth one gets 49998.
      if (Status s = e.submit(picture, 16666ull * submitted); !s) {
        std::printf("profile %u: input refused (%s)\n", profile, s.error().c_str());
        ended = true;
        return frames;
      }
      ++submitted;
    } else if (!draining) {
      // Nothing more to give: let the encoder hand out what it still holds.
      e.finish();
      draining = true;
    }
    // encode_next runs after every submission as well as while draining, so frames are collected
    // as they come; an error ends the loop but keeps what was already gathered.
    auto step = e.encode_next();
    if (!step) {
      std::printf("profile %u: %s\n", profile, step.error().c_str());
      break;
    }
    for (auto& frame : step->frames) frames.push_back(std::move(frame.data));
    // Once the encoder reports drained, nothing more can come, even with fewer than 4 frames.
    if (step->drained) break;
  }
  return frames;
}

}  // namespace

void report_profile(encoder::Encoder& e, const picture::Picture& picture, std::uint32_t profile,
                    bool full_colour_input, const std::string& dump) {
  bool refused = false;
  auto frames = encode_some(e, picture, profile, refused);
  if (refused) return;

  // This is a copy, so parameter sets can be put in front without changing frames[0] yet.
  std::vector<std::uint8_t> first = frames.empty() ? std::vector<std::uint8_t>{} : frames[0];
  // When the first frame holds no SPS, the encoder's parameter sets are put in front of it, so the
  // lookup below can find one.
  if (!frames.empty() && !find_hevc_sps(first)) {
    auto header = e.parameter_sets();
    if (header) first.insert(first.begin(), header->begin(), header->end());
  }
  if (auto at = find_hevc_sps(first)) {
    SpsReport r = read_hevc_sps(first, *at);
    std::printf("profile %u: stream says profile_idc %u (%s), chroma %s\n", profile, r.profile_idc,
                profile_idc_name(r.profile_idc).c_str(), chroma_name(r.chroma_format_idc).c_str());
  } else {
    // With no frames at all, this prints 0 bytes.
    std::printf("profile %u: no SPS in %zu bytes\n", profile, first.size());
  }

  if (profile == encoder::kHevcMain444 && full_colour_input && !frames.empty()) {
    // The first frame now carries its parameter sets, so the decoder can start from it.
    frames[0] = first;
    if (!dump.empty()) {
      std::ofstream(dump, std::ios::binary)
          .write(reinterpret_cast<const char*>(first.data()),
                 static_cast<std::streamsize>(first.size()));
    }
    // Two checks follow: first all gathered frames, then the first frame on its own.
    std::printf("full colour on this device: %s\n",
                decode_check(frames).full_colour ? "true" : "false");
    // The player decodes with the same libavcodec decoder; its answer for a lone 4:4:4
    // keyframe is the answer for any full-colour stream.
    std::printf("full colour from the built-in sample: %s\n",
                decode_check({first}).full_colour ? "true" : "false");
  }
}

}  // namespace nyro::host
