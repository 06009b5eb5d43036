/*
 * Tests how lines from the host become controller state and how commands reach the host. pairs
 * splits a line into name=value words, and get converts a value to a string, an unsigned integer
 * or a float, giving empty or zero when it is missing, malformed or out of range. with_name takes
 * the rest of the line after "name=" as one name. on_host_line applies each tagged line to a
 * State: guests and requests are added, moved or removed, and stream, link and statistics fields
 * are set until "@ended" clears the session. host_command refuses unsafe text before writing and
 * sends each accepted command as one line.
 */
#include "ui/host_lines.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace nyro::ui {
namespace {

using namespace std::chrono_literals;

// Words without '=' are dropped, and only the first '=' splits a word, so b keeps "x=y". A
// repeated key takes its later value. Numbers past their type read as 0: 4294967296 is 2^32, one
// past the uint32 maximum, and 256 is one past uint8's 255. "1e" is malformed and reads as 0.
TEST(Pairs, SplitsWordsAndTypesValues) {
  const Pairs f = pairs("  a=1\tb=x=y  plain c=  a=2 big=4294967296 u8=256 f=59.94 bad=1e ");
  EXPECT_EQ(get<std::string>(f, "a"), "2");  // the later word wins
  EXPECT_EQ(get<std::string>(f, "b"), "x=y");
  EXPECT_EQ(get<std::string>(f, "c"), "");
  EXPECT_EQ(f.count("plain"), 0u);
  EXPECT_EQ(get<std::string>(f, "missing"), "");
  EXPECT_EQ(get<std::uint32_t>(f, "a"), 2u);
  EXPECT_EQ(get<std::uint32_t>(f, "big"), 0u);  // out of range
  EXPECT_EQ(get<std::uint8_t>(f, "u8"), 0u);
  EXPECT_FLOAT_EQ(get<float>(f, "f"), 59.94f);
  EXPECT_EQ(get<float>(f, "bad"), 0.0f);
  // Read as a decimal number in 32 bits: past the range it is infinite, too near zero it is zero.
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct FloatCase {
    const char* text;
    float value;
  };
  // Mantissa and exponent combine before the range check, so "0.0000001e46" is 1e39 and becomes
  // infinite, and "1000e-50" is 1e-47 and becomes zero. Trailing text makes "1e39x" read as 0
  // rather than infinity.
  for (const auto& c : std::vector<FloatCase>{{"1e39", inf},
                                              {"+1e39", inf},
                                              {"-1e39", -inf},
                                              {"340282356779733661637539395458142568448", inf},
                                              {"0.0000001e46", inf},
                                              {"1e99999999999999999999", inf},
                                              {"1e-60", 0.0f},
                                              {"-1e-60", 0.0f},
                                              {"1000e-50", 0.0f},
                                              {"1e-99999999999999999999", 0.0f},
                                              {"3.4e38", 3.4e38f},
                                              {"1e39x", 0.0f}}) {
    // Each text goes through pairs behind "v=", the same path a host line takes.
    EXPECT_EQ(get<float>(pairs(std::string("v=") + c.text), "v"), c.value) << c.text;
  }
  // A leading plus is accepted. A minus does not wrap around but gives 0, like trailing text.
  EXPECT_EQ(get<std::uint32_t>(pairs("n=+7"), "n"), 7u);
  EXPECT_EQ(get<std::uint32_t>(pairs("n=-7"), "n"), 0u);
  EXPECT_EQ(get<std::uint32_t>(pairs("n=7x"), "n"), 0u);
}

TEST(Pairs, NameRunsToTheEndOfTheLine) {
  // The name loses its blanks at both ends, and the words before "name=" are still parsed as
  // pairs.
  auto [f, name] = with_name("token=42 ip=10.0.0.2 kbm=1 owner=0 net=0 name=  Big Screen PC  ");
  EXPECT_EQ(name, "Big Screen PC");
  EXPECT_EQ(get<std::string>(f, "token"), "42");
  EXPECT_TRUE(flag(f, "kbm"));
  // Fields after "name=" are part of the name.
  auto [g, name2] = with_name("token=1 name=Ann kbm=1");
  EXPECT_EQ(name2, "Ann kbm=1");
  EXPECT_FALSE(flag(g, "kbm"));
  // Without "name=" the name is empty and every word counts as a field.
  auto [h, none] = with_name("token=5 ip=1.2.3.4");
  EXPECT_EQ(none, "");
  EXPECT_EQ(get<std::string>(h, "ip"), "1.2.3.4");
}

// Every tag, fed line after line into one host state; after each line the fields it touched.
TEST(HostLines, EveryTagInOrder) {
  State s;
  const Instant t0 = Instant{} + 1000s;
  auto feed = [&](const std::string& line, Instant now) { on_host_line(s, line, now); };

  feed("@host name=PC ip=10.0.0.1 pin=123456", t0);
  EXPECT_EQ(s.host.pin, "123456");
  feed("@stream w=1920 h=1080 fps=60", t0);
  // The size and rate follow the latest line, but start keeps the time of the first.
  feed("@stream w=1280 h=720 fps=30", t0 + 5s);  // keeps the first start
  EXPECT_EQ(s.host.w, 1280u);
  EXPECT_EQ(s.host.fps, 30u);
  EXPECT_EQ(s.host.start, t0);

  // GuestInfo is compared field by field in the order token, ip, name, kbm, owner, net.
  feed("@guest token=42 ip=10.0.0.2 kbm=1 owner=0 net=0 name=Big Screen PC", t0);
  feed("@guest token=7 ip=10.0.0.3 kbm=0 owner=1 net=1 name=Phone", t0);
  EXPECT_EQ(s.host.client, "10.0.0.2");
  feed("@guest token=42 ip=10.0.0.9 kbm=0 owner=0 net=0 name=Big Screen PC",
       t0);  // moves to the end
  ASSERT_EQ(s.host.guests.size(), 2u);
  EXPECT_EQ(s.host.guests[0], (GuestInfo{"7", "10.0.0.3", "Phone", false, true, true}));
  EXPECT_EQ(s.host.guests[1], (GuestInfo{"42", "10.0.0.9", "Big Screen PC", false, false, false}));
  EXPECT_EQ(s.host.client, "10.0.0.3");

  feed("@kbm token=42 on=1", t0);
  EXPECT_TRUE(s.host.guests[1].kbm);
  // Only the text "1" counts as true, so "true" turns the flag off.
  feed("@kbm token=42 on=true", t0);  // only the number 1 is true
  EXPECT_FALSE(s.host.guests[1].kbm);

  feed("@left token=7", t0);
  ASSERT_EQ(s.host.guests.size(), 1u);
  EXPECT_EQ(s.host.client, "10.0.0.9");

  feed("@request token=9 ip=10.0.0.4 net=1 name=Guest \"Q\"", t0);
  feed("@request token=10 ip=10.0.0.5 net=0 name=Other", t0);
  // A repeated request token replaces the older entry and moves to the end, so the count stays at
  // 2.
  feed("@request token=9 ip=10.0.0.4 net=1 name=Guest again", t0);
  ASSERT_EQ(s.host.requests.size(), 2u);
  EXPECT_EQ(s.host.requests[1], (RequestInfo{"9", "10.0.0.4", "Guest again", true}));
  feed("@resolved token=10", t0);
  ASSERT_EQ(s.host.requests.size(), 1u);

  feed("@target state=missing", t0);
  EXPECT_EQ(s.host.target, "missing");
  // Everything after the tag is kept as the encoder, with its outer blanks trimmed.
  feed("@encoder  h264_nvenc (NVIDIA) 4:2:0 ", t0);
  EXPECT_EQ(s.host.encoder, "h264_nvenc (NVIDIA) 4:2:0");
  // A malformed number sets the field to 0; it does not keep the earlier value.
  feed("@hstats fps=59 mbps=abc", t0);
  EXPECT_EQ(s.host.out_fps, 59.0f);
  EXPECT_EQ(s.host.mbps, 0.0f);
  feed("@hstats fps=60 mbps=12.5", t0);
  EXPECT_EQ(s.host.mbps, 12.5f);

  // "@ended" clears the session fields but keeps the PIN, pending requests and the last stream
  // size.
  feed("@ended", t0);
  EXPECT_EQ(s.host.client, "");
  EXPECT_TRUE(s.host.guests.empty());
  EXPECT_EQ(s.host.target, "");
  EXPECT_EQ(s.host.out_fps, 0.0f);
  EXPECT_EQ(s.host.mbps, 0.0f);
  EXPECT_FALSE(s.host.start);
  // What "@ended" keeps.
  EXPECT_EQ(s.host.pin, "123456");
  EXPECT_EQ(s.host.requests.size(), 1u);
  EXPECT_EQ(s.host.w, 1280u);
}

TEST(HostLines, LinkSubForms) {
  struct Step {
    const char* line;
    const char* link;
    const char* state;
    const char* edge;
  };
  // One host state through the steps, in order.
  const std::vector<Step> steps = {
      {"@link state=starting", "", "starting", ""},
      {"@link edge=fra08", "", "starting", "fra08"},
      {"@link relay=relay.example:47820 ", "", "starting", "relay:relay.example:47820"},
      {"@link edge=ams01", "", "starting", "relay:relay.example:47820"},  // a relay room wins
      {"@link url=NYRO-ABCD-EFGH", "NYRO-ABCD-EFGH", "on", "relay:relay.example:47820"},
      {"@link closed", "NYRO-ABCD-EFGH", "on", "relay:relay.example:47820"},
      {"@link state=off", "", "", "relay:relay.example:47820"},  // the edge stays
      {"@link url=https://a.example/#k", "https://a.example/#k", "on", "relay:relay.example:47820"},
      {"@link error=cannot reach relay", "", "error:cannot reach relay",
       "relay:relay.example:47820"},
      {"@link state=starting", "", "starting", ""},
      {"@linkstate=off", "", "starting", ""},  // not the tag
  };
  State s;
  for (const Step& step : steps) {
    on_host_line(s, step.line);
    EXPECT_EQ(s.host.link, step.link) << step.line;
    EXPECT_EQ(s.host.link_state, step.state) << step.line;
    EXPECT_EQ(s.host.link_edge, step.edge) << step.line;
  }
}

TEST(HostLines, OtherLinesChangeNothing) {
  State s;
  on_host_line(s, "@host pin=111111");
  // A tag counts only when it is known and followed by a blank. A bare "@host" has no pin word, so
  // it leaves the pin alone.
  const std::vector<std::string> ignored = {
      "@rate mbps=3",    "@clip id=1", "@hostpin=222222", "@host",       "@guest",        "@stream",
      "host pin=333333", "",           "@mic on",         "@vscreen on", "@display 1920",
  };
  for (const auto& line : ignored) on_host_line(s, line);
  EXPECT_EQ(s.host.pin, "111111");
  EXPECT_TRUE(s.host.guests.empty());
  EXPECT_EQ(s.host.w, 0u);
  // "@ended" is matched as a prefix without a blank.
  on_host_line(s, "@guest token=1 ip=1.1.1.1 name=x");
  // This line clears the guests, which shows that "@ended" needs no blank after it, unlike the
  // other tags.
  on_host_line(s, "@endedsoon");
  EXPECT_TRUE(s.host.guests.empty());
}

// Names from other machines reach the page, the window and the notifications without the
// characters that reorder what is shown.
TEST(HostLines, NamesLoseTheirBidirectionalControls) {
  // U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069 are removed, and the blanks they leave
  // are then trimmed, as with " x ". Other invisible characters, such as U+200B and U+2060, stay
  // in the name.
  const struct {
    std::string name, shown;
  } cases[] = {
      {"\u202Eevil\u202Cgpj.exe", "evilgpj.exe"},
      {"a\u200Eb\u200Fc", "abc"},
      {"\u202A\u202B\u202D x \u2066\u2067\u2068\u2069", "x"},
      {"هاتف أحمد 📱", "هاتف أحمد 📱"},
      {"zero\u200Bwidth\u2060joiner", "zero\u200Bwidth\u2060joiner"},  // not direction marks
  };
  for (const auto& c : cases) {
    State s;
    on_host_line(s, "@guest token=1 ip=1.1.1.1 name=" + c.name);
    on_host_line(s, "@request token=2 ip=2.2.2.2 net=0 name=" + c.name);
    ASSERT_EQ(s.host.guests.size(), 1u);
    ASSERT_EQ(s.host.requests.size(), 1u);
    EXPECT_EQ(s.host.guests[0].name, c.shown) << c.name;
    EXPECT_EQ(s.host.requests[0].name, c.shown) << c.name;
  }
}

// Guests beyond a room's worth and requests beyond the bound are not taken; a known token still
// moves to the end, and a place freed by a leaving guest is taken again.
TEST(HostLines, GuestsAndRequestsStayWithinTheirBounds) {
  State s;
  for (std::size_t i = 0; i < kMaxGuests + 3; ++i) {
    on_host_line(s, "@guest token=" + std::to_string(i) + " ip=10.0.0." + std::to_string(i));
  }
  for (std::size_t i = 0; i < kMaxRequests + 3; ++i) {
    on_host_line(s, "@request token=" + std::to_string(100 + i) + " ip=10.1.0.1");
  }
  // Once a list is full, new tokens are dropped, so the last guest is the kMaxGuests-th one added.
  ASSERT_EQ(s.host.guests.size(), kMaxGuests);
  ASSERT_EQ(s.host.requests.size(), kMaxRequests);
  EXPECT_EQ(s.host.guests.back().token, std::to_string(kMaxGuests - 1));
  // A known token is still updated and moved at capacity. The front guest is now token 1, so
  // client becomes 10.0.0.1.
  on_host_line(s, "@guest token=0 ip=10.0.0.99");
  EXPECT_EQ(s.host.guests.back().ip, "10.0.0.99");
  EXPECT_EQ(s.host.client, "10.0.0.1");
  on_host_line(s, "@left token=1");
  on_host_line(s, "@guest token=77 ip=10.0.0.77");
  EXPECT_EQ(s.host.guests.size(), kMaxGuests);
  EXPECT_EQ(s.host.guests.back().token, "77");
  on_host_line(s, "@resolved token=100");
  on_host_line(s, "@request token=999 ip=10.1.0.9");
  EXPECT_EQ(s.host.requests.back().token, "999");
  EXPECT_EQ(s.host.requests.size(), kMaxRequests);
}

// With no host input open, the command succeeds with nothing to write.
TEST(HostCommands, WithoutHostNothingIsWritten) {
  auto state = std::make_shared<SharedState>();
  EXPECT_TRUE(host_command(state, "kick 42").ok());
}

TEST(HostCommands, ControlCharactersAreRefusedBeforeAnythingIsWritten) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto state = std::make_shared<SharedState>();
  state->state.host_stdin.emplace(fds[1]);
  // The refused texts contain a newline, CR, ESC, DEL, the C1 control U+0085 in UTF-8, the invalid
  // byte 0xFF, and a command of PIPE_BUF bytes that its newline would push one byte past PIPE_BUF.
  const std::vector<std::string> refused = {"share 0 a\nkick 1", "share 0 a\rb", "share 0 \x1b[0m",
                                            "share 0 a\x7f", "share 0 \xc2\x85", "share 0 \xff",
                                            // with its line break one byte over an atomic write
                                            "share 0 " + std::string(PIPE_BUF - 8, 'x')};
  for (const auto& text : refused) EXPECT_FALSE(host_command(state, text).ok()) << text;
  ASSERT_TRUE(host_command(state, "share 12 ga me.exe").ok());
  ASSERT_TRUE(host_command(state, "share 0 ").ok());
  // At 8 + PIPE_BUF - 9 bytes plus the newline, this command fills exactly PIPE_BUF, the largest
  // write still atomic.
  const std::string longest = "share 0 " + std::string(PIPE_BUF - 9, 'x');
  ASSERT_TRUE(host_command(state, longest).ok());
  // The read loop stops only at end of file, so the write end held in host_stdin has to be let go
  // first.
  state->state.host_stdin.reset();
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Only the three accepted commands arrive, in order and each with one newline; none of the
  // refused ones left any bytes.
  EXPECT_EQ(got, "share 12 ga me.exe\nshare 0 \n" + longest + "\n");
}

}  // namespace
}  // namespace nyro::ui
