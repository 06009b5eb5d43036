/*
 * Turns encoded frames into pictures in the mailbox, making a new decoder through the factory
 * whenever the codec changes, and returns how many pictures each call delivered.
 */
#include "client/video/video.h"

#include <utility>

namespace nyro::client::video {

Video::Video(Mailbox& mailbox, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
             DecoderFactory factory)
    : mailbox_(mailbox), width_(width), height_(height), fps_(fps), factory_(std::move(factory)) {}

Result<std::uint32_t> Video::decode(std::span<const std::uint8_t> frame, bool hevc,
                                    bool /*full_color*/) {
  const Codec wanted = hevc ? Codec::hevc : Codec::h264;
  if (!decoder_ || codec_ != wanted) {
    // A failure leaves the old decoder in place.
    auto made = factory_(wanted, width_, height_, fps_);
    if (!made) return made.take_error();
    decoder_ = std::move(*made);
    codec_ = wanted;
  }
  std::uint32_t shown = 0;
  // Each false from send is answered by draining and sending again, up to kMaxDrains drains before
  // giving up; pictures drained along the way count toward the result.
  for (int drains = 0;; ++drains) {
    auto taken = decoder_->send(frame, time_us_);
    if (!taken) return taken.take_error();
    if (*taken) break;
    if (drains == kMaxDrains) return fail("the decoder refused the frame");
    auto got = drain();
    if (!got) return got;
    shown += *got;
  }
  // Advances by one per frame, so each sent frame gets a distinct, increasing time.
  ++time_us_;
  auto got = drain();
  if (!got) return got;
  return shown + *got;
}

Result<std::uint32_t> Video::drain() {
  std::uint32_t count = 0;
  for (;;) {
    auto picture = decoder_->receive();
    if (!picture) return picture.take_error();
    // An empty picture ends the drain with the count put so far.
    if (!*picture) return count;
    mailbox_.put(std::move(*picture));
    ++count;
  }
}

Status Video::resize(std::uint32_t, std::uint32_t) { return {}; }

}  // namespace nyro::client::video
