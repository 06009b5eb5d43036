#include "host/command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace nyro::host {
namespace {

// Renders a parsed command as text, so one table can hold every expectation.
std::string show(const std::optional<Command>& c) {
  if (!c) return "-";
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, command::Share>)
          return "share " + std::to_string(v.window) + " [" + v.exe + "]";
        else if constexpr (std::is_same_v<T, command::Accept>)
          return "accept " + std::to_string(v.token);
        else if constexpr (std::is_same_v<T, command::Deny>)
          return "deny " + std::to_string(v.token);
        else if constexpr (std::is_same_v<T, command::Kick>)
          return "kick " + std::to_string(v.token);
        else if constexpr (std::is_same_v<T, command::Kbm>)
          return "kbm " + std::to_string(v.token) + (v.on ? " on" : " off");
        else if constexpr (std::is_same_v<T, command::LinkSwitch>)
          return v.on ? "link on" : "link off";
        else if constexpr (std::is_same_v<T, command::Stop>)
          return "stop: " + v.why;
        else if constexpr (std::is_same_v<T, command::CloudPair>)
          return "cloud room0=" + std::to_string(v.room[0]) +
                 " room15=" + std::to_string(v.room[15]) +
                 " secret0=" + std::to_string(v.secret[0]) +
                 " secret31=" + std::to_string(v.secret[31]) + (v.own ? " own" : " friend") +
                 " relay=" + v.relay + " label=" + v.label;
        else
          return "other";
      },
      *c);
}

const std::string kRoom = "00112233445566778899AABBCCDDEEff";
const std::string kSecret = std::string(62, '0') + "Fe";

TEST(HostCommandParse, EveryWordAndMalformedLines) {
  struct Case {
    std::string line, want;
  } cases[] = {
      // share: window then the name, spaces kept inside the name
      {"share 0", "share 0 []"},
      {"share 0 ", "share 0 []"},
      {"share 12345 game.exe", "share 12345 [game.exe]"},
      {"  share -7   My Game.exe  ", "share -7 [My Game.exe]"},
      {"share +9 a", "share 9 [a]"},
      {"share 9223372036854775807 x", "share 9223372036854775807 [x]"},
      {"share -9223372036854775808 x", "share -9223372036854775808 [x]"},
      {"share 9223372036854775808 x", "-"},
      {"share", "-"},
      {"share abc game.exe", "-"},
      {"share - x", "-"},
      {"share 12a x", "-"},
      // accept / deny / kick: one unsigned token
      {"accept 42", "accept 42"},
      {"accept +42", "accept 42"},
      {"accept  42 ", "accept 42"},
      {"deny 18446744073709551615", "deny 18446744073709551615"},
      {"deny 18446744073709551616", "-"},
      {"kick 7", "kick 7"},
      {"kick -7", "-"},
      {"kick", "-"},
      {"accept 4 2", "-"},
      {"accept 0x10", "-"},
      // kbm: off only for exactly "0"
      {"kbm 5 0", "kbm 5 off"},
      {"kbm 5 1", "kbm 5 on"},
      {"kbm 5", "kbm 5 on"},
      {"kbm 5 no", "kbm 5 on"},
      {"kbm 5 00", "kbm 5 on"},
      {"kbm x 0", "-"},
      // link
      {"link on", "link on"},
      {"link new", "link on"},
      {"link  off ", "link off"},
      {"link", "-"},
      {"link maybe", "-"},
      {"link on now", "-"},
      // cloud: room, secret, own, relay, label (cleaned and cut to 20)
      {"cloud " + kRoom + " " + kSecret + " 1 relay.example:47820 Ann",
       "cloud room0=0 room15=255 secret0=0 secret31=254 own relay=relay.example:47820 label=Ann"},
      {"cloud  " + kRoom + "\t" + kSecret + " 0 r a-b!c.d_e extra words",
       "cloud room0=0 room15=255 secret0=0 secret31=254 friend relay=r label=abc.d_e"},
      {"cloud " + kRoom + " " + kSecret + " yes r " + std::string(30, 'x'),
       "cloud room0=0 room15=255 secret0=0 secret31=254 friend relay=r label=" +
           std::string(20, 'x')},
      {"cloud " + kRoom.substr(1) + " " + kSecret + " 1 r a", "-"},
      {"cloud " + kRoom + " " + kSecret.substr(1) + " 1 r a", "-"},
      {"cloud " + kRoom + " " + kSecret + " 1 r", "-"},
      {"cloud " + kRoom.substr(0, 31) + "g " + kSecret + " 1 r a", "-"},
      // blank and unknown
      {"", "-"},
      {"   ", "-"},
      {"Accept 1", "-"},
      {"quit", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_command(c.line)), c.want) << c.line;
}

TEST(HostCommandReader, QueuesParsedLinesUntilEndOfInputThenStop) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = "accept 1\nnonsense\r\nkick 2\r\n\nkbm 3 0";  // last line unterminated
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  auto channel = std::make_shared<CommandChannel>();
  read_commands(fds[0], channel);
  close(fds[0]);
  std::vector<std::string> got;
  while (auto c = channel->try_recv()) got.push_back(show(*c));
  EXPECT_EQ(got, (std::vector<std::string>{"accept 1", "kick 2", "kbm 3 off",
                                           "stop: standard input was closed"}));
}

// Reading stays linear in the input: a long line without a line feed is not searched again at
// every read. A line four times as long costs about four times as much, not sixteen.
TEST(HostCommandReader, ALongLineIsReadInLinearTime) {
  auto read_all = [](const std::string& text) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      for (std::size_t at = 0; at < text.size();) {
        ssize_t n = write(fds[1], text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      close(fds[1]);
    });
    auto channel = std::make_shared<CommandChannel>();
    const auto started = std::chrono::steady_clock::now();
    read_commands(fds[0], channel);
    const auto took = std::chrono::steady_clock::now() - started;
    writer.join();
    close(fds[0]);
    std::vector<std::string> got;
    while (auto c = channel->try_recv()) got.push_back(show(*c));
    EXPECT_EQ(got, (std::vector<std::string>{"accept 5", "stop: standard input was closed"}));
    return took;
  };
  constexpr std::size_t kShort = 16u << 20;
  const auto one = read_all(std::string(kShort, 'x') + "\naccept 5\n");
  const auto four = read_all(std::string(4 * kShort, 'x') + "\naccept 5\n");
  EXPECT_LT(four, 8 * one + std::chrono::milliseconds(500))
      << std::chrono::duration<double>(four).count() << " s against "
      << std::chrono::duration<double>(one).count() << " s";
}

}  // namespace
}  // namespace nyro::host
