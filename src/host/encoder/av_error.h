// libavcodec's error codes as English text.
#pragma once

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace nyro::host::encoder {

inline std::string av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace nyro::host::encoder
