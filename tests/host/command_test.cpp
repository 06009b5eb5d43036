/*
 * Tests the host's text command parser and the reader that turns lines from a descriptor into
 * queued commands. parse_command is checked against one table, with each result rendered to a
 * string by show. read_commands is fed through pipes and is expected to queue a Stop at end of
 * input, to return without one when a wake descriptor is written, and to drop each line over
 * kMaxCommandLine with one message. A hundred-megabyte line must not raise the process's peak
 * resident memory much.
 */
#include "host/command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace nyro::host {
namespace {

// Renders a parsed command as text, so one table can hold every expectation.
std::string show(const std::optional<Command>& c) {
  // "-" stands for a line that parsed to nothing, so rejected lines share the table with parsed
  // ones.
  if (!c) return "-";
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // CloudPair shows only the first and last bytes of room and secret, which is enough to
        // catch a wrong hex decode or byte order.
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

// 32 hex digits in mixed case decode to 16 bytes: byte 0 is 0 and byte 15 is 0xff, 255.
const std::string kRoom = "00112233445566778899AABBCCDDEEff";
// 64 hex digits decode to 32 bytes: byte 0 decodes to 0 and byte 31, from "Fe", to 254.
const std::string kSecret = std::string(62, '0') + "Fe";

// Words are case-sensitive and numbers are decimal with an optional +. A value one past the int64
// range (share) or the uint64 range (tokens) rejects the whole line. The cloud label loses
// characters such as '-' and '!', keeps '.' and '_', and is cut to 20; words after it are ignored.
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
  // The malformed line and the empty line queue nothing, and the unterminated last line is still
  // parsed.
  const std::string text = "accept 1\nnonsense\r\nkick 2\r\n\nkbm 3 0";  // last line unterminated
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Closing the write end first lets read_commands reach end of input and return on this thread.
  close(fds[1]);
  auto channel = std::make_shared<CommandChannel>();
  read_commands(fds[0], channel);
  close(fds[0]);
  std::vector<std::string> got;
  while (auto c = channel->try_recv()) got.push_back(show(*c));
  // The Stop queued at end of input comes last, after every parsed command.
  EXPECT_EQ(got, (std::vector<std::string>{"accept 1", "kick 2", "kbm 3 off",
                                           "stop: standard input was closed"}));
}

TEST(HostCommandReader, AWakeEndsTheReadWithoutAStopWhileInputStaysOpen) {
  int input[2], wake[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(wake), 0);
  const std::string line = "accept 1\n";
  ASSERT_EQ(write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  auto channel = std::make_shared<CommandChannel>();
  // {} leaves out the callback for printed messages; the fourth argument is the wake descriptor.
  std::thread reader([&] { read_commands(input[0], channel, {}, wake[0]); });
  auto first = channel->recv_for(std::chrono::seconds(30));
  ASSERT_TRUE(first);
  EXPECT_EQ(show(*first), "accept 1");
  // One byte on the wake pipe makes the reader return while the input's write end is still open.
  ASSERT_EQ(write(wake[1], "x", 1), 1);
  reader.join();  // returns although the input's writing end is still open
  // No Stop was queued: a wake ends reading without the end-of-input command.
  EXPECT_FALSE(channel->try_recv());
  for (int fd : {input[0], input[1], wake[0], wake[1]}) close(fd);
}

// Feeds the pieces through a pipe from another thread, each as many times as it says, and reads
// the commands.
struct Piece {
  std::string_view text;
  int times = 1;
};
struct ReadResult {
  std::vector<std::string> commands;
  std::vector<std::string> said;
};
ReadResult read_through_pipe(const std::vector<Piece>& pieces) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Writing on another thread keeps a large piece from blocking forever: a write bigger than the
  // pipe buffer waits until read_commands reads.
  std::thread writer([&] {
    for (const Piece& piece : pieces) {
      for (int r = 0; r < piece.times; ++r) {
        for (std::size_t at = 0; at < piece.text.size();) {
          ssize_t n = write(fds[1], piece.text.data() + at, piece.text.size() - at);
          // A failed or zero-length write gives up on this piece instead of spinning.
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
      }
    }
    // Closing the write end is what lets read_commands see end of input and return.
    close(fds[1]);
  });
  auto channel = std::make_shared<CommandChannel>();
  ReadResult result;
  // Records each message the reader prints, one string per message.
  read_commands(fds[0], channel, [&](std::string_view line) { result.said.emplace_back(line); });
  writer.join();
  close(fds[0]);
  while (auto c = channel->try_recv()) result.commands.push_back(show(*c));
  return result;
}

TEST(HostCommandReader, ALineLongerThanTheLimitIsDroppedWithOneLine) {
  const std::string said = "[host] a command line longer than 65536 bytes was dropped";
  // 8 bytes of command plus kMaxCommandLine - 8 spaces make exactly kMaxCommandLine bytes, which
  // the message above gives as 65536.
  const std::string fits = "accept 7" + std::string(kMaxCommandLine - 8, ' ');  // 65536 bytes
  struct Case {
    std::string what;
    std::vector<std::string> pieces;
    std::vector<std::string> commands;
    std::size_t said;
  };
  const std::string over = fits + " ";
  // The limit counts across reads, as the small-reads case shows. Each over-long line is dropped
  // with its own message, whether it ends in \r\n or has no end at all.
  const Case cases[] = {
      {"at the limit",
       {fits + "\n", "kick 2\n"},
       {"accept 7", "kick 2", "stop: standard input was closed"},
       0},
      {"one byte over",
       {over + "\n", "kick 2\n"},
       {"kick 2", "stop: standard input was closed"},
       1},
      {"over, in small reads",
       {fits, " ", "x", "\nkick 2\n"},
       {"kick 2", "stop: standard input was closed"},
       1},
      {"two long lines", {over + "\n" + over + "\r\n"}, {"stop: standard input was closed"}, 2},
      {"over and unterminated",
       {"kick 2\n", over + "x"},
       {"kick 2", "stop: standard input was closed"},
       1},
  };
  for (const Case& c : cases) {
    std::vector<Piece> pieces;
    for (const std::string& text : c.pieces) pieces.push_back({text});
    const ReadResult got = read_through_pipe(pieces);
    EXPECT_EQ(got.commands, c.commands) << c.what;
    // said must hold exactly c.said copies of the one message.
    EXPECT_EQ(got.said, std::vector<std::string>(c.said, said)) << c.what;
  }
}

// The largest resident size the process reached since the last reset, in KiB.
long peak_kib() {
  // VmHWM is the peak resident size in kB; -1 means the line was not found.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

TEST(HostCommandReader, AHundredMegabyteLineTakesNoMemory) {
  // Reset the peak, so it shows what this read alone takes.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = peak_kib();
  ASSERT_GT(before, 0);
  const std::string megabyte(1 << 20, 'x');
  // 100 MiB after "cloud " with no newline: the reader has to skip it rather than buffer it, then
  // parse "accept 5".
  const ReadResult got = read_through_pipe({{"cloud "}, {megabyte, 100}, {"\naccept 5\n"}});
  EXPECT_EQ(got.commands,
            (std::vector<std::string>{"accept 5", "stop: standard input was closed"}));
  EXPECT_EQ(got.said.size(), 1u);
  const long grown = peak_kib() - before;
  // 16 MiB of growth is far below the 100 MiB line, so the line was never held whole.
  EXPECT_LT(grown, 16 * 1024) << "KiB";
}

}  // namespace
}  // namespace nyro::host
