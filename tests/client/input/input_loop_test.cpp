// Numbering and the window of the last eight events in the InputPackets the player sends.
#include "client/input/input_loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/input/recording_sender.h"

namespace nyro::client {
namespace {

// A key event with the given scan code and value 1, which records() expects as the second value.
proto::InputEvent key(std::int32_t code) {
  return proto::InputEvent{proto::InputTag::Key, code, 1};
}

// The numbers and scan codes a packet carries, oldest first; checks the record layout.
std::vector<std::pair<std::uint32_t, std::int32_t>> records(const std::vector<std::uint8_t>& p) {
  std::vector<std::pair<std::uint32_t, std::int32_t>> out;
  // The layout is one count byte, then 13 bytes per record: a 4-byte little-endian number, a tag
  // byte, and two 4-byte little-endian values. Eight records make 105 bytes; one makes 14.
  EXPECT_EQ(p.size(), 1 + 13u * p[0]);
  for (std::size_t i = 0; i < p[0]; ++i) {
    const std::uint8_t* r = &p[1 + 13 * i];
    // The top byte is cast to uint32_t first, because shifting a promoted int left by 24 overflows
    // once its high bit is set.
    std::uint32_t number = r[0] | r[1] << 8 | r[2] << 16 | std::uint32_t(r[3]) << 24;
    EXPECT_EQ(r[4], proto::InputTag::Key);
    std::int32_t a =
        static_cast<std::int32_t>(r[5] | r[6] << 8 | r[7] << 16 | std::uint32_t(r[8]) << 24);
    std::int32_t b =
        static_cast<std::int32_t>(r[9] | r[10] << 8 | r[11] << 16 | std::uint32_t(r[12]) << 24);
    EXPECT_EQ(b, 1);
    out.emplace_back(number, a);
  }
  return out;
}

// Event numbers start at 1 and keep rising across wake-ups, and each packet repeats at most the
// eight newest events. {8, 8, 1} makes 17 events, so the last packet holds 10 to 17.
TEST(InputWindow, KeepsTheLastEight) {
  struct Case {
    std::vector<int> wakeups;                // events taken at each wake-up
    std::vector<std::uint32_t> last_packet;  // numbers in the last packet
  } cases[] = {
      {{1}, {1}},
      {{3}, {1, 2, 3}},
      {{8}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {{8, 2}, {3, 4, 5, 6, 7, 8, 9, 10}},
      {{1, 1, 1}, {1, 2, 3}},
      {{5, 5}, {3, 4, 5, 6, 7, 8, 9, 10}},
      {{8, 8, 1}, {10, 11, 12, 13, 14, 15, 16, 17}},
  };
  for (const auto& c : cases) {
    InputWindow window;
    std::int32_t code = 100;
    std::vector<std::uint8_t> packet;
    for (int n : c.wakeups) {
      std::vector<proto::InputEvent> events;
      for (int i = 0; i < n; ++i) events.push_back(key(code++));
      packet = window.add(events);
    }
    auto got = records(packet);
    std::vector<std::uint32_t> numbers;
    for (auto [number, a] : got) {
      numbers.push_back(number);
      // Codes start at 100 for event 1, so each record must carry code 99 + number.
      EXPECT_EQ(a, static_cast<std::int32_t>(99 + number));  // each number stays with its event
    }
    EXPECT_EQ(numbers, c.last_packet);
  }
}

// Ten events are queued and the channel is closed before the loop runs. The first wake-up takes
// events 1 to 8; the second takes 9 and 10 and resends the window 3 to 10. 7 is the packet kind.
TEST(InputLoop, OnePacketPerWakeUpOfAtMostEightEvents) {
  Channel<proto::InputEvent> events;
  RecordingSender sender;
  for (int i = 0; i < 10; ++i) events.send(key(i));
  events.close();
  input_loop(events, sender, false);
  auto packets = sender.of_kind(7);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].size(), 105u);
  EXPECT_EQ(records(packets[0]).front().first, 1u);
  EXPECT_EQ(records(packets[1]).front().first, 3u);
  EXPECT_EQ(records(packets[1]).back().first, 10u);
}

// The loop runs on its own thread and the event arrives while it waits, so the first packet
// carries only that one record: 1 + 13 = 14 bytes.
TEST(InputLoop, TheFirstEventAloneIsA14BytePacket) {
  Channel<proto::InputEvent> events;
  RecordingSender sender;
  std::thread loop([&] { input_loop(events, sender, false); });
  events.send(key(30));
  events.close();
  loop.join();
  auto packets = sender.of_kind(7);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].size(), 14u);
  EXPECT_EQ(packets[0][0], 1);
}

// In view-only mode the events are still taken from the channel, so the channel ends empty while
// nothing is sent.
TEST(InputLoop, ViewOnlySendsNothingButEmptiesTheChannel) {
  Channel<proto::InputEvent> events;
  RecordingSender sender;
  for (int i = 0; i < 20; ++i) events.send(key(i));
  events.close();
  input_loop(events, sender, true);
  EXPECT_TRUE(sender.sent().empty());
  EXPECT_EQ(events.size(), 0u);
}

}  // namespace
}  // namespace nyro::client
