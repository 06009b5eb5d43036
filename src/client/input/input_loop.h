// The input thread: numbers the window's keyboard and mouse events and sends them to the host,
// every packet repeating the last eight events so that one lost datagram costs nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "client/input/sender.h"
#include "core/channel.h"
#include "proto/messages.h"

namespace nyro::client {

class InputWindow {
 public:
  static constexpr std::size_t kSize = 8;

  // Numbers the events (the first of the session gets 1), keeps the last eight and returns the
  // InputPacket payload that carries them.
  std::vector<std::uint8_t> add(std::span<const proto::InputEvent> events);

 private:
  std::deque<std::pair<std::uint32_t, proto::InputEvent>> window_;
  std::uint32_t next_ = 1;
};

// Runs until the channel is closed and drained. One packet goes out per wake-up, carrying the
// up to eight events waiting then. View only: events are taken and dropped, nothing is sent.
void input_loop(Channel<proto::InputEvent>& events, Sender& sender, bool view_only);

}  // namespace nyro::client
