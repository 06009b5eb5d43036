#include "parse_play/parse_play.h"

namespace nyro {

Result<client::Options> parse_play(const std::vector<std::string>& words) {
  client::Options options;
  if (!words.empty()) options.target = words[0];
  return options;
}

}  // namespace nyro
