/*
 * Turns a pipeline profile number into what an encoder is asked for. The number picks a row of the
 * H.264 or HEVC table. Encoders whose name ends in "_nvenc" take that row's NVENC name, all others
 * its libx264/libx265 name, and both carry libavcodec's number.
 */
#include "host/encoder/profiles.h"

#include <array>
#include <utility>

namespace nyro::host::encoder {
namespace {

struct Row {
  std::uint32_t profile;
  const char* x26x;   // libx264 / libx265
  const char* nvenc;  // NVENC, nullptr when not offered
  int ff_profile;
};

// The H.264 numbers equal libavcodec's. NVENC has no name for 110 or 122, so those give nothing
// there.
constexpr std::array<Row, 6> kH264 = {{
    {66, "baseline", "baseline", 66},
    {77, "main", "main", 77},
    {100, "high", "high", 100},
    {110, "high10", nullptr, 110},
    {122, "high422", nullptr, 122},
    {244, "high444", "high444p", 244},
}};

// libavcodec's HEVC profile numbers: 1 Main, 2 Main 10, 4 range extensions.
constexpr std::array<Row, 11> kHevc = {{
    {1, "main", "main", 1},
    {2, "main10", "main10", 2},
    {3, "main12", "rext", 4},
    {4, "main422-10", "rext", 4},
    {5, "main422-12", "rext", 4},
    {6, "main444-8", "rext", 4},
    {7, "main444-10", "rext", 4},
    {8, "main444-12", "rext", 4},
    {9, "monochrome12", "rext", 4},
    {10, "monochrome16", "rext", 4},
    {11, "main-intra", "rext", 4},
}};

}  // namespace

std::optional<ProfileSetting> profile_setting(const std::string& codec_name, bool hevc,
                                              std::uint32_t profile) {
  const Row* row = nullptr;
  if (hevc) {
    for (const Row& r : kHevc)
      if (r.profile == profile) row = &r;
  } else {
    for (const Row& r : kH264)
      if (r.profile == profile) row = &r;
  }
  // A number with no row gives nothing, for example HEVC 0 or H.264 88.
  if (!row) return std::nullopt;
  const bool nvenc = codec_name.ends_with("_nvenc");
  const char* name = nvenc ? row->nvenc : row->x26x;
  // For example, H.264 110 asked of h264_nvenc finds its row, but that row's NVENC name is
  // nullptr.
  if (!name) return std::nullopt;
  return ProfileSetting{name, row->ff_profile};
}

}  // namespace nyro::host::encoder
