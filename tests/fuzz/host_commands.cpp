// The host's command lines as the control centre writes them on its standard input.
// The input is the whole of standard input: it is read through the host's own reader from a
// file, and each line is also parsed on its own.
// Properties: the reader queues exactly the commands of the lines that parse, in order; white
// space around a line changes nothing; a parsed command describes itself back into a line that
// parses to the same command.
// fuzz-links: nyro_host
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <variant>
#include <vector>

#include "fuzz/check.h"
#include "host/command.h"
#include "proto/hex.h"

namespace {

using namespace nyro::host;

// One command as a line of the control centre, or "" for the kinds that never come as a line.
std::string line_of(const Command& c) {
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, command::Share>) {
          return "share " + std::to_string(m.window) + " " + m.exe;
        } else if constexpr (std::is_same_v<T, command::Accept>) {
          return "accept " + std::to_string(m.token);
        } else if constexpr (std::is_same_v<T, command::Deny>) {
          return "deny " + std::to_string(m.token);
        } else if constexpr (std::is_same_v<T, command::Kick>) {
          return "kick " + std::to_string(m.token);
        } else if constexpr (std::is_same_v<T, command::Kbm>) {
          return "kbm " + std::to_string(m.token) + (m.on ? " 1" : " 0");
        } else if constexpr (std::is_same_v<T, command::LinkSwitch>) {
          return m.on ? "link on" : "link off";
        } else if constexpr (std::is_same_v<T, command::CloudPair>) {
          return "cloud " + nyro::proto::to_hex(m.room) + " " + nyro::proto::to_hex(m.secret) +
                 (m.own ? " 1 " : " 0 ") + m.relay + " " + (m.label.empty() ? "-" : m.label);
        } else {
          return "";
        }
      },
      c);
}

// The label is cleaned as it is read, and "-" stands for an empty one in line_of.
std::string canonical(const Command& c) {
  std::string line = line_of(c);
  if (line.ends_with(" -")) line.resize(line.size() - 2);
  return line;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    out.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> expected;
  for (std::string_view line : lines_of(text)) {
    if (line.size() > kMaxCommandLine) continue;  // dropped unread
    auto parsed = parse_command(line);
    auto padded = parse_command(" \t" + std::string(line) + " \r");
    FUZZ_CHECK(parsed.has_value() == padded.has_value());
    if (!parsed) continue;
    FUZZ_CHECK(line_of(*parsed) == line_of(*padded));
    const std::string again = line_of(*parsed);
    auto reparsed = parse_command(again);
    FUZZ_CHECK(reparsed && canonical(*reparsed) == canonical(*parsed));
    expected.push_back(again);
  }

  // The same text as standard input, through the host's reader, which ends with a Stop when
  // its input ends.
  expected.push_back(line_of(Command{command::Stop{}}));
  int fd = memfd_create("stdin", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));
  FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
  auto channel = std::make_shared<CommandChannel>();
  read_commands(fd, channel);
  ::close(fd);
  std::vector<std::string> queued;
  while (auto c = channel->try_recv()) queued.push_back(line_of(*c));
  FUZZ_CHECK(queued == expected);
  return 0;
}
