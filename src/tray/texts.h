// The tray's texts in both languages and the length limits of what the desktop shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "settings/source.h"

namespace nyro::tray {

// Length limits of the tip, a notification's title and its body, counted in UTF-16 code units.
inline constexpr std::size_t kTipUnits = 127;
inline constexpr std::size_t kTitleUnits = 63;
inline constexpr std::size_t kBodyUnits = 255;

struct Texts {
  std::string tip;
  std::string open;
  std::string quit;
};

// The texts in Arabic or English.
Texts texts(bool arabic);

// The language rule: only "en" is English; any other value, or none, is Arabic.
bool arabic_for(std::string_view lang);
// The rule applied to the `lang` setting as the source gives it now.
bool arabic(const settings::Source& settings);

// The longest start of the UTF-8 text that fits `units` UTF-16 code units; a character is never
// split. Malformed bytes count as one unit each.
std::string cut_units(std::string_view text, std::size_t units);

}  // namespace nyro::tray
