/*
 * Tests FoundHosts' parsing of discovery answers and choose_host's prompt. answer builds a
 * datagram with a kind byte, four magic bytes, an eight-byte little-endian host id and then the
 * name bytes. The cases check which datagrams are dropped, how duplicates by host and by address
 * are settled, and how a reply picks a host.
 */
#include "client/connect/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/receive/receive_fakes.h"

namespace nyro::client {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The header is 1 + 4 + 8 = 13 bytes, hence the reserve of 13 plus the name length.
Bytes answer(std::uint64_t host_id, const std::string& name, std::uint8_t kind = 10,
             const char* magic = "NYRO") {
  Bytes d;
  d.reserve(13 + name.size());
  d.push_back(kind);
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(magic[i]));
  for (int i = 0; i < 8; ++i) d.push_back(static_cast<std::uint8_t>(host_id >> (8 * i)));
  for (char c : name) d.push_back(static_cast<std::uint8_t>(c));
  return d;
}

// Applied to an empty-name answer, this gives 12 bytes, one short of the header.
Bytes shortened(Bytes d) {
  d.pop_back();
  return d;
}

// ORing `last` into the low byte gives 192.168.1.last, as the expected texts below show.
proto::SocketAddress at(std::uint32_t last, std::uint16_t port = 47810) {
  return proto::SocketAddress::ipv4(0xC0A80100u | last, port);
}

TEST(Discovery, Answers) {
  struct Offer {
    Bytes datagram;
    proto::SocketAddress from;
  };
  // The first answer for a host id or for an address and port is kept. Names have invalid bytes
  // replaced with U+FFFD. A 499-byte name makes a 512-byte datagram that fits, while a 500-byte
  // name makes 513 and is dropped whole.
  struct Case {
    const char* what;
    std::vector<Offer> offers;
    std::vector<std::pair<std::uint64_t, std::string>> found;  // host id and name, in order
  } cases[] = {
      {"one good answer", {{answer(5, "Gaming PC"), at(2)}}, {{5, "Gaming PC"}}},
      {"no name", {{answer(5, ""), at(2)}}, {{5, ""}}},
      {"too short", {{shortened(answer(5, "")), at(2)}}, {}},
      {"wrong kind", {{answer(5, "x", 3), at(2)}}, {}},
      {"wrong magic", {{answer(5, "x", 10, "NYRA"), at(2)}}, {}},
      {"a probe is not an answer", {{Bytes{9, 'N', 'Y', 'R', 'O'}, at(2)}}, {}},
      {"same host on two addresses",
       {{answer(5, "a"), at(2)}, {answer(5, "b"), at(3)}},
       {{5, "a"}}},
      {"two hosts on one address", {{answer(5, "a"), at(2)}, {answer(6, "b"), at(2)}}, {{5, "a"}}},
      {"same address, another port",
       {{answer(5, "a"), at(2)}, {answer(6, "b"), at(2, 47811)}},
       {{5, "a"}, {6, "b"}}},
      {"in order of arrival",
       {{answer(9, "z"), at(9)}, {answer(1, "a"), at(1)}},
       {{9, "z"}, {1, "a"}}},
      {"invalid UTF-8 is replaced",
       {{answer(5, std::string("PC\xff\xfe!")), at(2)}},
       {{5, "PC\xEF\xBF\xBD\xEF\xBF\xBD!"}}},
      {"a cut character is replaced",
       {{answer(5, std::string("\xC3")), at(2)}},
       {{5, "\xEF\xBF\xBD"}}},
      {"an answer that fills the 512-byte buffer",
       {{answer(5, std::string(499, 'n')), at(2)}},
       {{5, std::string(499, 'n')}}},
      {"an answer too long for the buffer is skipped, not cut",
       {{answer(5, std::string(500, 'n')), at(2)}, {answer(6, "b"), at(3)}},
       {{6, "b"}}},
  };
  for (const auto& c : cases) {
    // Each case gets fresh FoundHosts, so no answers carry over between rows.
    FoundHosts hosts;
    for (const auto& o : c.offers) hosts.offer(o.datagram, o.from);
    std::vector<std::pair<std::uint64_t, std::string>> found;
    for (const auto& h : hosts.list()) found.emplace_back(h.host_id, h.name);
    EXPECT_EQ(found, c.found) << c.what;
  }
}

TEST(Discovery, TheChoice) {
  // Three hosts, so the prompt is shown. A reply of 0, empty, non-numeric, negative or overflowing
  // picks the first, 7 is clamped to the last, and +3 is read as 3.
  std::vector<FoundHost> three = {{"Den", at(10), 1}, {"Office", at(11), 2}, {"Attic", at(12), 3}};
  struct Case {
    std::string answer;
    std::size_t chosen;
  } cases[] = {{"0", 0}, {"1", 0},  {"", 0},
               {"x", 0}, {"2", 1},  {"+3", 2},
               {"7", 2}, {"-2", 0}, {"99999999999999999999999", 0}};
  for (const auto& c : cases) {
    RecordingLines lines;
    std::vector<std::string> asked;
    auto chosen = choose_host(
        three,
        [&](const std::string& q) {
          asked.push_back(q);
          return c.answer;
        },
        lines);
    ASSERT_TRUE(chosen) << c.answer;
    EXPECT_EQ(chosen->host_id, three[c.chosen].host_id) << c.answer;
    EXPECT_EQ(asked, std::vector<std::string>{"Which PC? "});
    // Three listing lines plus the closing "Found" line make four.
    ASSERT_EQ(lines.out_.size(), 4u);
    EXPECT_EQ(lines.out_[0], "  1) Den  (192.168.1.10)");
    EXPECT_EQ(lines.out_[2], "  3) Attic  (192.168.1.12)");
    EXPECT_EQ(lines.out_[3],
              "Found \"" + three[c.chosen].name + "\" at " + three[c.chosen].address.ip_text());
  }
}

// With a single host, nothing is asked and only the "Found" line is printed.
TEST(Discovery, OneHostIsChosenWithoutAsking) {
  RecordingLines lines;
  bool asked = false;
  auto chosen = choose_host(
      {{"Den", at(10), 1}},
      [&](const std::string&) {
        asked = true;
        return std::string();
      },
      lines);
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(asked);
  EXPECT_EQ(lines.out_, std::vector<std::string>{"Found \"Den\" at 192.168.1.10"});
}

// With no hosts, choose_host fails with the hint to start the host or pass its IP.
TEST(Discovery, NobodyAnswered) {
  RecordingLines lines;
  auto chosen = choose_host(
      {}, [](const std::string&) { return std::string(); }, lines);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(),
            "no NYRO host found. Start NYRO on the gaming PC (same network), or pass its IP: nyro "
            "play 192.168.x.x");
}

}  // namespace
}  // namespace nyro::client
