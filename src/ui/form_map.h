// A decoded form body: text keys to text values, one value per key.
#pragma once

#include <map>
#include <string>

namespace nyro::ui {

using Form = std::map<std::string, std::string>;

}  // namespace nyro::ui
