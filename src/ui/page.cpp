#include "ui/page.h"

namespace nyro::ui {

// A stand-in until the real page is embedded.
std::string_view page_html() {
  return "<!doctype html><html lang=\"ar\" dir=\"rtl\"><meta charset=\"utf-8\"><title>NYRO</title>"
         "<body>NYRO</body></html>\n";
}

std::string_view intro_video() { return {}; }

}  // namespace nyro::ui
