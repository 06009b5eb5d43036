// The names the encoder probes print for picture layouts.
#pragma once

#include <cstdint>
#include <string>

namespace nyro::host {

// A four-character code (first character in the low byte): the four characters when all are
// printable ASCII, without surrounding blanks; otherwise the value in hexadecimal.
std::string fourcc_name(std::uint32_t fourcc);

// An encoder's input layout (an AVPixelFormat value): its four-character code where libavcodec
// knows one, else libavutil's name for it.
std::string input_format_name(int av_format);

// The decoder output layouts the probe looks for, with their printed names, in order; nothing
// for a layout not among them.
const char* decoder_output_name(int av_format);

}  // namespace nyro::host
