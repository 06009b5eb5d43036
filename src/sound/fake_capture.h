// A capture stream that hands out packets a test queued.
#pragma once

#include <deque>
#include <vector>

#include "sound/capture_stream.h"

namespace nyro::sound {

class FakeCapture final : public CaptureStream {
 public:
  explicit FakeCapture(CaptureFormat format) : format_(format) {}

  CaptureFormat format() const override { return format_; }
  Result<std::optional<CapturePacket>> next() override;
  Status release() override;

  // Queues captured bytes (whole frames), or a silent packet of frames frames.
  void push(std::vector<std::uint8_t> bytes);
  void push_silence(std::uint32_t frames);
  // Makes the next call of next() fail.
  void fail_next() { fail_ = true; }
  // How many packets were handed out and not given back.
  int outstanding() const { return outstanding_; }

 private:
  struct Queued {
    std::vector<std::uint8_t> bytes;
    std::uint32_t frames;
    bool silent;
  };
  CaptureFormat format_;
  std::deque<Queued> queue_;
  std::optional<Queued> current_;
  bool fail_ = false;
  int outstanding_ = 0;
};

}  // namespace nyro::sound
