// The hand-over of decoded pictures from the receive thread to the window thread: one slot, in
// which a newer picture replaces one not yet shown, so a slow screen never queues latency.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "client/video/av_frame.h"

namespace nyro::client::video {

class Mailbox {
 public:
  struct Delivery {
    FramePtr picture;  // empty when the slot was empty
    std::chrono::steady_clock::time_point put_at{};
  };

  // `arrived` runs (on the putting thread, outside the lock) when a picture lands in an empty
  // slot; a picture that replaces an unshown one needs no second wake-up.
  void on_arrival(std::function<void()> arrived);

  void put(FramePtr picture);
  Delivery take();

  // Pictures replaced before the window took them.
  std::uint64_t replaced() const;

 private:
  mutable std::mutex mu_;
  Delivery slot_;
  std::uint64_t replaced_ = 0;
  std::function<void()> arrived_;
};

}  // namespace nyro::client::video
