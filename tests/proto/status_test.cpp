/*
 * Tests the status protocol: StatusLine builds one "@name" line of words and key=value fields,
 * ended by a line feed, with fixed-point numbers and outside text cleaned of line breaks and
 * controls. StatusWriter writes those lines, or free text for people through print, to a stdio
 * stream. Text passed to print never starts a line with '@'. A pipe test with eight threads checks
 * that every line arrives whole and unmixed.
 */
#include "proto/status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <thread>
#include <vector>

namespace nyro::proto {
namespace {

TEST(StatusLine, Formats) {
  struct Case {
    StatusLine line;
    std::string expected;
  };
  // fixed rounds to the given number of digits: 59.6 with 0 gives 60 and 12.34 with 1 gives 12.3,
  // while -0.04 and -0.4 print as 0.0 and 0 with no minus sign; -1 keeps its sign. Values after
  // '=' stay as given even when they hold '=', spaces or leading zeros.
  const Case cases[] = {
      {StatusLine("ended"), "@ended\n"},
      {StatusLine("guest")
           .field("token", 7u)
           .field("ip", "10.0.0.2")
           .field("kbm", true)
           .field("name", "Living room TV"),
       "@guest token=7 ip=10.0.0.2 kbm=1 name=Living room TV\n"},
      {StatusLine("hstats").fixed("fps", 59.6, 0).fixed("mbps", 12.34, 1),
       "@hstats fps=60 mbps=12.3\n"},
      {StatusLine("stats").fixed("latency", -1, 1).field("codec", "HEVC 4:4:4"),
       "@stats latency=-1.0 codec=HEVC 4:4:4\n"},
      {StatusLine("rate").field("queue", -12).fixed("a", -0.04, 1).fixed("b", -0.4, 0),
       "@rate queue=-12 a=0.0 b=0\n"},
      {StatusLine("route").word("cloudflare"), "@route cloudflare\n"},
      {StatusLine("clip").word("sent").field("id", 3).field("bytes", 0),
       "@clip sent id=3 bytes=0\n"},
      {StatusLine("mic").field("token", 9).field("device", ""), "@mic token=9 device=\n"},
      {StatusLine("host").field("name", "a=b").field("pin", "012345"),
       "@host name=a=b pin=012345\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line.text(), c.expected);
}

TEST(StatusLine, OutsideTextCannotStartALineOrCarryControlCharacters) {
  struct Case {
    std::string value;
    std::string cleaned;
  };
  // Line feeds, carriage returns, escapes, bells, tabs and DEL each become one space, and so do
  // the C1 control U+0085 and U+2028/U+2029; each malformed byte becomes U+FFFD; valid multibyte
  // text passes through unchanged.
  const Case cases[] = {
      {"tv\n@guest token=1 name=x", "tv @guest token=1 name=x"},
      {"tv\r\n@ended", "tv  @ended"},
      {"\x1b[2J\x1b]0;title\x07", " [2J ]0;title "},
      {"a\tb\x7f"
       "c",
       "a b c"},
      {"next\xc2\x85line", "next line"},  // C1 "next line" control
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       "a b c"},                                       // line and paragraph separators
      {"bad\xff\xc3", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},  // malformed UTF-8
      {"\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa8", "\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa8"},  // Arabic kept
  };
  for (const Case& c : cases) {
    std::string line = StatusLine("request").field("token", 1).field("name", c.value).text();
    EXPECT_EQ(line, "@request token=1 name=" + c.cleaned + "\n");
    // Exactly one line feed, placed at the end, and no byte below 32 before it.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    for (unsigned char ch : line.substr(0, line.size() - 1)) EXPECT_GE(ch, 32u) << c.value;
  }
  // word() text is cleaned the same way as field values.
  EXPECT_EQ(StatusLine("target").word("window\n@ended").text(), "@target window @ended\n");

  // Lines for people stay one line and never pass for a status line.
  char* buffer = nullptr;
  std::size_t size = 0;
  // open_memstream gives a FILE that writes into a growing buffer allocated with malloc; buffer
  // and size are filled in when the stream is closed, and the buffer is released with free.
  std::FILE* out = ::open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  StatusWriter writer(out);
  for (const char* text : {"[host] ready", "@ended", "tv\n@ended", "\x1b@ended"}) {
    writer.print(text);
  }
  std::fclose(out);
  // print adds a line feed to each text; text that would start with '@' gets a space in front;
  // line feeds and controls inside become spaces, as they do in fields.
  EXPECT_EQ(std::string(buffer, size), "[host] ready\n @ended\ntv @ended\n @ended\n");
  std::free(buffer);
}

// Reads everything written to a pipe until its write end closes.
std::string drain(int fd) {
  // Stops when read returns 0, meaning every write end is closed, or -1 on an error; either way it
  // returns what it has read so far.
  std::string all;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    all.append(buffer, static_cast<std::size_t>(n));
  }
  return all;
}

// Lines from eight threads must not interleave, even when one line takes more than one write to
// the pipe.
TEST(StatusWriter, EightThreadsWriteOnlyWholeLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string received;
  // The reader starts before the writers, so a full pipe cannot block them for good.
  std::thread reader([&] { received = drain(fds[0]); });
  std::FILE* out = ::fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  StatusWriter writer(out);

  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Some lines are longer than a pipe's atomic write and the stream's buffer.
        std::string filler(static_cast<std::size_t>((i % 7) * 3000 + t), 'a' + t);
        // Every fifth line goes through print and the rest go through write, so the two paths run
        // mixed across threads.
        if (i % 5 == 0) {
          writer.print("[t" + std::to_string(t) + "] " + filler);
        } else {
          writer.write(StatusLine("stats").field("t", t).field("i", i).field("pad", filler));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // fds[1] is the only write end, so closing it lets drain see end of file and the reader thread
  // finish.
  std::fclose(out);
  reader.join();
  ::close(fds[0]);

  std::map<int, int> lines_per_thread;
  std::size_t start = 0;
  while (start < received.size()) {
    std::size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last line is cut";
    std::string line = received.substr(start, end - start);
    start = end + 1;
    int t = -1;
    std::string filler;
    if (line.starts_with("[t")) {
      // Thread numbers are the single digits 0 to 7, so one character is enough; "[tN] " takes
      // five characters before the filler.
      t = line[2] - '0';
      filler = line.substr(5);
    } else {
      ASSERT_TRUE(line.starts_with("@stats t=")) << line.substr(0, 40);
      // "@stats t=" is nine characters long, so index 9 holds the thread digit.
      t = line[9] - '0';
      filler = line.substr(line.find(" pad=") + 5);
    }
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
    EXPECT_EQ(filler.find_first_not_of(static_cast<char>('a' + t)), std::string::npos)
        << "two lines mixed: " << line.substr(0, 40);
    ++lines_per_thread[t];
  }
  // Each thread's count must equal kLines, so no line was lost or split.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(lines_per_thread[t], kLines) << t;
}

}  // namespace
}  // namespace nyro::proto
