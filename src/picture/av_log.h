// libav's own log (libavcodec, libavutil and the encoders it wraps, such as x264) goes through
// the program's lines instead of straight to standard error: silent unless NYRO_DEBUG is set,
// then each of its lines on standard error behind "[video] ".
#pragma once

#include <functional>
#include <string_view>

namespace nyro::picture {

// Installs the routing for the whole process; `debug` says whether libav's lines are shown.
void route_av_log(bool debug);

// Where shown lines go (standard error unless a test puts a recorder in); one call per line,
// without its line feed.
void set_av_log_writer(std::function<void(std::string_view line)> writer);

}  // namespace nyro::picture
