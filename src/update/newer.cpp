#include "update/newer.h"

#include <algorithm>

#include "core/number.h"
#include "core/version.h"

namespace nyro::update {

std::vector<std::uint64_t> version_numbers(std::string_view version) {
  std::vector<std::uint64_t> numbers;
  while (true) {
    const auto dot = version.find('.');
    numbers.push_back(parse_unsigned<std::uint64_t>(version.substr(0, dot)).value_or(0));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

bool newer(std::string_view version) {
  // Lexicographic order on the number lists is exactly the rule: first difference decides,
  // and a list is smaller than any longer list it starts.
  const auto given = version_numbers(version);
  const auto current = version_numbers(kVersion);
  return std::lexicographical_compare(current.begin(), current.end(), given.begin(), given.end());
}

}  // namespace nyro::update
