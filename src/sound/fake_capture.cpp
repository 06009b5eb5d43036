/*
 * Hands out queued packets one at a time and enforces the next/release handshake: next fails while
 * a packet is still out, and release fails when none is out. A requested failure fires once, then
 * clears.
 */
#include "sound/fake_capture.h"

namespace nyro::sound {

Result<std::optional<CapturePacket>> FakeCapture::next() {
  if (fail_) {
    fail_ = false;
    return fail("device unplugged");
  }
  if (current_) return fail("packet taken twice without giving it back");
  if (queue_.empty()) return std::optional<CapturePacket>{};
  current_ = std::move(queue_.front());
  queue_.pop_front();
  ++outstanding_;
  CapturePacket p;
  p.frames = current_->frames;
  p.silent = current_->silent;
  // data points into current_'s bytes, which stay alive until release resets current_.
  if (!p.silent) p.data = current_->bytes;
  return std::optional<CapturePacket>(p);
}

Status FakeCapture::release() {
  if (!current_) return fail("nothing to give back");
  current_.reset();
  --outstanding_;
  return {};
}

void FakeCapture::push(std::vector<std::uint8_t> bytes) {
  // A zero block_align gives zero frames instead of dividing by zero.
  const auto frames =
      static_cast<std::uint32_t>(format_.block_align ? bytes.size() / format_.block_align : 0);
  queue_.push_back(Queued{std::move(bytes), frames, false});
}

void FakeCapture::push_silence(std::uint32_t frames) { queue_.push_back(Queued{{}, frames, true}); }

}  // namespace nyro::sound
