// Messages to the host's main loop from its standard-input reader, link thread and clipboard
// thread, and the parsing of host command lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/channel.h"
#include "core/result.h"
#include "link/hosted.h"

namespace nyro::host {

namespace command {
struct Share {
  std::int64_t window = 0;
  std::string exe;
};
struct Accept {
  std::uint64_t token = 0;
};
struct Deny {
  std::uint64_t token = 0;
};
struct Kick {
  std::uint64_t token = 0;
};
struct Kbm {
  std::uint64_t token = 0;
  bool on = true;
};
struct ClipChanged {};
// The clipboard's answers, from its own thread.
struct ClipTaken {
  std::string text;  // new text on the clipboard
};
struct ClipWritten {
  std::uint32_t id = 0;  // the clip id of the guest's text now on the clipboard
  std::size_t bytes = 0;
  std::string from;  // the guest's label
};
struct LinkSwitch {
  bool on = false;
};
struct CloudPair {
  std::string relay;
  std::string label;
  std::array<std::uint8_t, 16> room{};
  std::array<std::uint8_t, 32> secret{};  // the account secret; the pairing key derives from it
  bool own = false;
};
// Stop the host: a stop signal arrived or standard input ended.
struct Stop {
  std::string why;  // for people: "standard input was closed", ...
};
struct LinkReady {
  std::uint64_t generation = 0;  // which `link on` this answers
  std::shared_ptr<Result<link::Hosted>> result;
};
}  // namespace command

using Command =
    std::variant<command::Share, command::Accept, command::Deny, command::Kick, command::Kbm,
                 command::ClipChanged, command::ClipTaken, command::ClipWritten,
                 command::LinkSwitch, command::CloudPair, command::LinkReady, command::Stop>;

using CommandChannel = Channel<Command>;

// One host command line as the control centre writes it; nothing for a line that does not parse.
std::optional<Command> parse_command(std::string_view line);

// The longest host command line read; the control centre's lines are far shorter.
inline constexpr std::size_t kMaxCommandLine = 64 * 1024;

// Reads host command lines from `fd` until end of input and queues each one that parses; then
// queues a Stop. A line longer than kMaxCommandLine bytes (before its line feed) is dropped
// unread and told through `say` ("[host] a command line longer than 65536 bytes was dropped"),
// so no input holds more than one such line's worth of memory. With `wake_fd`, it also returns
// (queueing nothing more) as soon as that descriptor becomes readable.
void read_commands(int fd, const std::shared_ptr<CommandChannel>& channel,
                   const std::function<void(std::string_view)>& say = {}, int wake_fd = -1);

// The Stop a stop signal (SIGINT, SIGTERM, SIGHUP) makes, saying which it was.
command::Stop stop_for_signal(int signal);

}  // namespace nyro::host
