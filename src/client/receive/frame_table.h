// The frames being reassembled, and the rule that decides which complete frame is decoded next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "client/receive/assembly.h"
#include "core/clock.h"
#include "proto/messages.h"

namespace nyro::client {

// Whether an opened video payload claims to be a parity chunk (flag bit 3); such a payload is
// parity or nothing, never frame data.
inline bool is_parity_chunk(std::span<const std::uint8_t> payload) {
  return payload.size() >= proto::ChunkHeader::kSize &&
         (proto::ChunkHeader::read(payload).flags & proto::ChunkFlags::Parity) != 0;
}

class FrameTable {
 public:
  // At most this many frames are held at once, and at most this many bytes of frame buffers
  // and parity copies; a frame dropped to make room counts as lost. A parity chunk that does
  // not fit even after older frames made way is ignored.
  static constexpr std::size_t kMaxFrames = 8;
  static constexpr std::size_t kMaxBytes = 96u << 20;
  // Keyframe requests go out at most this often while the player waits for one.
  static constexpr auto kKeyframeRequestGap = std::chrono::milliseconds(150);

  // Decodes one frame; false when the decoder failed on it.
  using Decode = std::function<bool(std::uint32_t number, const Assembly& frame)>;

  explicit FrameTable(const Clock& clock);

  enum class Taken { ignored, taken, completed };
  // Take one validated chunk. On `completed`, `completed_capture_us()` is its frame's time.
  Taken add(const proto::VideoChunk& chunk);
  Taken add(const proto::ParityChunk& chunk);
  std::uint64_t completed_capture_us() const { return completed_capture_us_; }

  // After a frame completed: decodes every frame that may go next, in order, or gives up on
  // a gap. Returns true when a keyframe request must be sent now.
  bool after_completion(const Decode& decode);

  std::uint32_t lost() const { return lost_; }
  std::uint32_t loss_events() const { return loss_events_; }
  std::uint32_t repaired() const { return repaired_; }
  bool waiting_for_keyframe() const { return waiting_; }
  std::optional<std::uint32_t> last_decoded() const { return last_decoded_; }
  std::size_t size() const { return frames_.size(); }
  std::size_t bytes() const { return bytes_; }
  bool holds(std::uint32_t number) const { return frames_.count(number) != 0; }

 private:
  bool make_room(std::uint32_t number, std::size_t bytes);
  // Drops frames older than `number` until `bytes` more fit; false when they still do not.
  bool fit_before(std::uint32_t number, std::size_t bytes);
  void drop_oldest();
  // The frame a chunk belongs to, made from its header when new; nothing when it is ignored.
  Assembly* frame_for(const proto::ChunkHeader& header);
  // Adds one chunk with `add`, repairs, and keeps the memory count.
  template <class Add>
  Taken take(Assembly& frame, Add&& add);
  bool request_keyframe();

  const Clock& clock_;
  std::map<std::uint32_t, Assembly> frames_;
  std::size_t bytes_ = 0;
  std::optional<std::uint32_t> last_decoded_;
  bool waiting_ = true;
  Clock::time_point last_request_;
  std::uint64_t completed_capture_us_ = 0;
  std::uint32_t lost_ = 0;
  std::uint32_t loss_events_ = 0;
  std::uint32_t repaired_ = 0;
};

}  // namespace nyro::client
