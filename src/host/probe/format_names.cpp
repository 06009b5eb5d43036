/*
 * Turns pixel-format values into names the probes print. A four-character code becomes its
 * characters or its hex value. An encoder input prefers libavcodec's codec tag over libavutil's
 * format name. A decoder output is matched against a fixed table of libavutil names.
 */
#include "host/probe/format_names.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>

namespace nyro::host {

std::string fourcc_name(std::uint32_t fourcc) {
  std::string chars;
  for (int i = 0; i < 4; ++i) {
    // Byte i comes from bits 8*i upward, so the low byte is the first character: 0x3231564E gives
    // 'N', 'V', '1', '2'.
    const auto c = static_cast<unsigned char>(fourcc >> (8 * i));
    if (c < 0x20 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", fourcc);
      // A single unprintable byte makes the whole code print as hex, e.g. 0x00000001 prints as
      // "0x00000001".
      return hex;
    }
    chars.push_back(static_cast<char>(c));
  }
  const auto first = chars.find_first_not_of(' ');
  // Four blanks leave an empty name.
  if (first == std::string::npos) return "";
  return chars.substr(first, chars.find_last_not_of(' ') - first + 1);
}

std::string input_format_name(int av_format) {
  const auto format = static_cast<AVPixelFormat>(av_format);
  if (unsigned tag = avcodec_pix_fmt_to_codec_tag(format); tag != 0) return fourcc_name(tag);
  const char* name = av_get_pix_fmt_name(format);
  // When libavutil has no name either, the raw number is printed.
  return name ? name : std::to_string(av_format);
}

const char* decoder_output_name(int av_format) {
  // Looked up by name: some of these layouts are younger than the oldest libavutil we build on.
  static const struct {
    const char* av_name;
    const char* printed;
  } table[] = {
      {"nv12", "NV12 (4:2:0)"},    {"p010le", "P010 (4:2:0 10-bit)"},
      {"yuyv422", "YUY2 (4:2:2)"}, {"vuya", "AYUV (4:4:4)"},
      {"vuyx", "AYUV (4:4:4)"},    {"xv30le", "Y410 (4:4:4 10-bit)"},
  };
  for (const auto& row : table)
    if (av_get_pix_fmt(row.av_name) == av_format && av_format != AV_PIX_FMT_NONE)
      return row.printed;
  return nullptr;
}

}  // namespace nyro::host
