/*
 * Stateless admission rules: prove_hello matches a hello's tag against candidate keys,
 * decide_admission maps facts to an outcome, and stream_config_for fits a wished stream to codec
 * bounds. restarted_config reuses it for a downgraded restart, restart_need tells when one is
 * needed, and guest_label builds a display name.
 */
#include "host/admission.h"

#include <algorithm>

#include "core/utf8.h"
#include "proto/stream_bounds.h"

namespace nyro::host {

std::optional<HelloProof> prove_hello(const proto::Hello& hello, bool net, const KeyChoices& keys,
                                      std::span<const Offer> offers, Clock::time_point now) {
  // A key is proven when the tag recomputed from it, the client nonce and the token matches the
  // hello's, compared through crypto::equal.
  auto proves = [&](const crypto::Key& key) {
    return crypto::equal(proto::hello_tag(key, hello.client_nonce, hello.token), hello.tag);
  };
  if (net) {
    for (const auto& offer : offers) {
      if (now - offer.time >= kOfferLife) continue;  // an expired offer opens nothing
      // The pointer refers into `offers`, so it stays valid only while that storage does.
      if (proves(offer.key)) return HelloProof{offer.key, false, false, &offer};
    }
  }
  if (keys.paired && proves(*keys.paired)) return HelloProof{*keys.paired, false, false, nullptr};
  // A device that paired again (it lost the paired key, or kept another one) proves the key of
  // its new pairing.
  if (keys.pending && proves(*keys.pending))
    return HelloProof{*keys.pending, true, keys.paired.has_value(), nullptr};
  return std::nullopt;
}

Admission decide_admission(const AdmissionFacts& facts) {
  // The order sets priority: a returning device is replaced even in a full room, and a full room
  // turns away even the owner's own devices.
  if (facts.same_device) return Admission::Replace;
  if (facts.guests >= kRoomLimit) return Admission::RoomFull;
  if (facts.own || (!facts.streaming && !facts.net)) return Admission::Admit;
  if (facts.owner_decision)
    return *facts.owner_decision ? Admission::AdmitApproved : Admission::Declined;
  return Admission::AwaitingApproval;
}

StreamConfig stream_config_for(const StreamConfig& wish) {
  namespace b = proto::stream_bounds;
  const std::uint64_t max_w = wish.hevc ? b::kHevcMaxWidth : b::kH264MaxWidth;
  const std::uint64_t max_h = wish.hevc ? b::kHevcMaxHeight : b::kH264MaxHeight;
  const std::uint64_t w = std::max<std::uint64_t>(wish.width, b::kMinAskedWidth);
  const std::uint64_t h = std::max<std::uint64_t>(wish.height, b::kMinAskedHeight);
  std::uint64_t W = std::min(w, max_w);
  std::uint64_t H = std::min(h, max_h);
  // Keeps the wished shape: when the box is relatively taller than the wish, height follows width,
  // else width follows height. If the limit were 1920×1080 and the wish 3840×1600, 1080·3840 >
  // 1920·1600, so H = 1920·1600/3840 = 800.
  if (H * w > W * h) {
    H = W * h / w;
  } else {
    W = H * w / h;
  }
  // Raised to kMinSide, then the low bit is cleared so each side is even.
  W = std::max<std::uint64_t>(W, b::kMinSide) & ~std::uint64_t{1};
  H = std::max<std::uint64_t>(H, b::kMinSide) & ~std::uint64_t{1};
  StreamConfig c;
  c.width = static_cast<std::uint32_t>(W);
  c.height = static_cast<std::uint32_t>(H);
  c.frame_rate = b::kFrameRate.clamp(wish.frame_rate);
  c.bitrate_kbps = b::kHelloKbps.clamp(wish.bitrate_kbps);
  c.hevc = wish.hevc;
  c.full_color = wish.hevc && wish.full_color;
  return c;
}

std::optional<std::string_view> restart_need(const StreamConfig& running, bool hevc,
                                             bool full_color) {
  if (!hevc && (running.hevc || running.full_color)) return "H.264";
  if (hevc && !full_color && running.full_color) return "4:2:0 colour";
  return std::nullopt;
}

StreamConfig restarted_config(const StreamConfig& running, bool newcomer_hevc) {
  StreamConfig wish = running;
  wish.hevc = running.hevc && newcomer_hevc;
  wish.full_color = false;
  return stream_config_for(wish);
}

std::string guest_label(std::string_view hello_name, std::string_view ip) {
  const std::string name = utf8::lossy(hello_name);
  std::string kept;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < name.size() && count < 32;) {
    const std::size_t start = pos;
    // Counts characters, not bytes: a control character is skipped without being counted, so up to
    // 32 others are kept.
    if (utf8::is_control(*utf8::next(name, pos))) continue;
    kept.append(name, start, pos - start);
    ++count;
  }
  const std::string_view out = utf8::trim(kept);
  if (out.empty()) return std::string(ip);
  return std::string(out);
}

}  // namespace nyro::host
