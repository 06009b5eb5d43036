/*
 * Hands decoded pictures across threads through one locked slot. put replaces and counts an
 * untaken picture and wakes the reader only when the slot was empty; take empties the slot.
 */
#include "client/video/mailbox.h"

#include <utility>

namespace nyro::client::video {

void Mailbox::on_arrival(std::function<void()> arrived) {
  std::lock_guard lock(mu_);
  arrived_ = std::move(arrived);
}

void Mailbox::put(FramePtr picture) {
  std::function<void()> wake;
  FramePtr old;
  {
    std::lock_guard lock(mu_);
    old = std::move(slot_.picture);
    if (old) ++replaced_;
    slot_.picture = std::move(picture);
    slot_.put_at = std::chrono::steady_clock::now();
    // Copied under the lock, so a concurrent on_arrival cannot change it during the call.
    if (!old) wake = arrived_;
  }
  // The old picture is freed and the window woken without the lock held.
  old.reset();
  if (wake) wake();
}

Mailbox::Delivery Mailbox::take() {
  std::lock_guard lock(mu_);
  Delivery out = std::move(slot_);
  slot_ = Delivery{};
  return out;
}

std::uint64_t Mailbox::replaced() const {
  std::lock_guard lock(mu_);
  return replaced_;
}

}  // namespace nyro::client::video
