// The check of a connection the account server brokers to this PC, before its room and secret
// go to the host as one command line. Properties: whatever the event, a command comes out only
// as "cloud" and five words, on one line of valid UTF-8 without C0 control characters or DEL,
// carrying the event's own room and secret; the same event always gives the same verdict.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "fuzz/check.h"
#include "ui/account_actions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json event = nlohmann::json::parse(text, nullptr, false);
  if (event.is_discarded()) return 0;

  const std::optional<std::string> command = nyro::ui::cloud_command(event);
  FUZZ_CHECK(command == nyro::ui::cloud_command(event));
  if (!command) return 0;

  FUZZ_CHECK(nyro::utf8::valid(*command));
  for (const char c : *command) FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 && c != 127);
  std::vector<std::string> words;
  std::istringstream in(*command);
  for (std::string word; in >> word;) words.push_back(word);
  FUZZ_CHECK(words.size() == 6);
  FUZZ_CHECK(words[0] == "cloud");
  FUZZ_CHECK(words[1] == event["room"].get<std::string>());
  FUZZ_CHECK(words[2] == event["secret"].get<std::string>());
  FUZZ_CHECK(words[3] == "0" || words[3] == "1");
  return 0;
}
