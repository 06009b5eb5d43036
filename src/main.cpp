#include <span>
#include <string>
#include <vector>

#include "link/invite_code.h"
#include "main/dispatch.h"
#include "parse_play/parse_play.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The secrets are copied now; the process list must not show them any longer.
  auto is_code = [](std::string_view word) { return nyro::link::normalize_code(word).has_value(); };
  if (argc > 1 && (args[0] == "play" || args[0] == "client")) {
    nyro::hide_play_secrets(std::span(argv + 2, static_cast<std::size_t>(argc - 2)), is_code);
  }
  if (argc > 1 && args[0] == "account") {
    nyro::hide_account_secrets(std::span(argv + 2, static_cast<std::size_t>(argc - 2)), is_code);
  }
  return nyro::main(args);
}
