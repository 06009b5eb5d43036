// The control centre's browser interface, embedded in the executable: one HTML page (markup,
// style and script together) and the intro video it plays. The router serves both; the native
// window reads the page's text dictionary and logo from the same bytes.
#pragma once

#include <string_view>

namespace nyro::ui {

// The whole web page, served for "/" and "/index.html".
std::string_view page_html();

// The intro video (MP4), served for "/intro.mp4".
std::string_view intro_video();

}  // namespace nyro::ui
