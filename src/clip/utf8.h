// Text conversions for copied text: lossy UTF-8 repair and Latin-1 for the X11 STRING type.
#pragma once

#include <string>
#include <string_view>

namespace nyro::clip {

// The bytes as UTF-8, each invalid sequence (its longest broken prefix, or one stray byte)
// replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view latin1);

// UTF-8 text as Latin-1; characters outside Latin-1 become "?". The text must be valid UTF-8.
std::string utf8_to_latin1(std::string_view text);

}  // namespace nyro::clip
