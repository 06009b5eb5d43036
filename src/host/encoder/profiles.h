// How a profile number of the pipeline and the probes is asked of each libavcodec encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nyro::host::encoder {

struct ProfileSetting {
  std::string name;      // the value of the encoder's "profile" option, where it has one
  int ff_profile = -99;  // libavcodec's profile number, for encoders without that option
};

// Profile numbers: H.264 66, 77, 100, 110, 122, 244 (Baseline to High 4:4:4); HEVC 0 to 11
// (unknown, Main, Main 10, Main 12, Main 4:2:2 10, Main 4:2:2 12, Main 4:4:4, Main 4:4:4 10, Main
// 4:4:4 12, Monochrome 12, Monochrome 16, Main Intra). Nothing for a number the encoder cannot be
// asked for.
std::optional<ProfileSetting> profile_setting(const std::string& codec_name, bool hevc,
                                              std::uint32_t profile);

}  // namespace nyro::host::encoder
