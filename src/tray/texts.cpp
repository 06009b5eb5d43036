/*
 * Builds the tray's texts in Arabic or English and cuts UTF-8 text to a length counted in UTF-16
 * units.
 */
#include "tray/texts.h"

#include "core/utf8.h"

namespace nyro::tray {

Texts texts(bool arabic) {
  if (arabic) return {"NYRO — شغّال", "افتح NYRO", "خروج من NYRO"};
  return {"NYRO — running", "Open NYRO", "Quit NYRO"};
}

bool arabic_for(std::string_view lang) { return lang != "en"; }

bool arabic(const settings::Source& settings) { return arabic_for(settings.load().get("lang")); }

std::string cut_units(std::string_view text, std::size_t units) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    std::size_t width = 1;
    if (auto c = utf8::next(text, next)) {
      // A code point above 0xFFFF is a surrogate pair in UTF-16, so it counts two units. With one
      // unit left, an emoji ends the cut before it.
      width = *c > 0xFFFF ? 2 : 1;
    } else {
      next = pos + 1;
    }
    if (used + width > units) break;
    used += width;
    pos = next;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace nyro::tray
