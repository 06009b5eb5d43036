// Text from the window system made safe to pass on as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace nyro::apps {

// Invalid or truncated sequences become U+FFFD, one per bad byte.
std::string valid_utf8(std::string_view bytes);
// ISO 8859-1 text (the old STRING property type) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace nyro::apps
