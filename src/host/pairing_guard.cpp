/*
 * Limits PIN attempts with a doubling block, and draws new PINs from random bytes.
 */
#include "host/pairing_guard.h"

#include <algorithm>
#include <array>

#include "core/crypto.h"
#include "proto/pin.h"

namespace nyro::host {

PairingGuard::Verdict PairingGuard::attempt(Clock::time_point now) {
  // Requests made while blocked are refused without being counted.
  if (blocked_ && now < blocked_until_) return Verdict::Refused;
  blocked_ = false;
  ++attempts_;
  if (attempts_ <= kAttemptLimit) return Verdict::Proceed;
  attempts_ = 0;
  blocked_ = true;
  blocked_until_ = now + backoff_;
  // Each rotation doubles the next block, up to kLongestBackoff.
  backoff_ = std::min<Clock::duration>(backoff_ * 2, kLongestBackoff);
  return Verdict::Rotated;
}

std::uint32_t draw_pin() {
  auto r = crypto::random_array<8>();
  std::uint64_t v = 0;
  // Reads the eight bytes little-endian into v. The modulo then maps v into
  // kLowestPin..kHighestPin.
  for (int i = 7; i >= 0; --i) v = (v << 8) | r[static_cast<std::size_t>(i)];
  return static_cast<std::uint32_t>(proto::kLowestPin +
                                    v % (proto::kHighestPin - proto::kLowestPin + 1));
}

}  // namespace nyro::host
