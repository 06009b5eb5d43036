// One profile of the full-colour self-test: drive a built HEVC encoder with a few pictures and
// print what the stream says about itself.
#pragma once

#include <cstdint>
#include <string>

namespace nyro::picture {
class Picture;
}
namespace nyro::host::encoder {
class Encoder;
}

namespace nyro::host {

// Submits up to 8 copies of `picture` (1/60 s apart) and collects frames until 4 are out or 5 s
// have passed, then prints the profile's lines on standard output. With `full_colour_input`
// and the 4:4:4 profile it also writes the first frame (with its parameter sets in front) to
// the file `dump`, when not empty, and prints whether this machine decodes it in full colour.
void report_profile(encoder::Encoder& e, const picture::Picture& picture, std::uint32_t profile,
                    bool full_colour_input, const std::string& dump = {});

}  // namespace nyro::host
