/*
 * Holds the frames being reassembled in a map ordered by frame number, with a running count of
 * their memory, and picks which complete frame to decode. Chunks pass through frame_for, which
 * refuses frames already decoded past and makes new ones within kMaxFrames and kMaxBytes. They
 * then pass through take, which adds, repairs and updates bytes_. after_completion decodes the
 * next frame in sequence or else the newest complete keyframe, and rate-limits keyframe requests
 * while waiting for one.
 */
#include "client/receive/frame_table.h"

namespace nyro::client {

FrameTable::FrameTable(const Clock& clock)
    : clock_(clock), last_request_(clock.now() - std::chrono::seconds(1)) {}

bool FrameTable::make_room(std::uint32_t number, std::size_t bytes) {
  // Both bounds are checked against the new frame's whole buffer, and an empty table admits any
  // frame.
  while (!frames_.empty() && (frames_.size() >= kMaxFrames || bytes_ + bytes > kMaxBytes)) {
    auto oldest = frames_.begin();
    // A chunk older than everything held would push out a newer frame: drop the chunk instead.
    if (oldest->first > number) return false;
    drop_oldest();
  }
  return true;
}

bool FrameTable::fit_before(std::uint32_t number, std::size_t bytes) {
  while (bytes_ + bytes > kMaxBytes) {
    if (frames_.empty() || frames_.begin()->first >= number) return false;
    drop_oldest();
  }
  return true;
}

void FrameTable::drop_oldest() {
  bytes_ -= frames_.begin()->second.memory();
  frames_.erase(frames_.begin());
  // Each eviction counts as one lost frame and one loss event.
  ++lost_;
  ++loss_events_;
}

Assembly* FrameTable::frame_for(const proto::ChunkHeader& header) {
  // Chunks for frames at or below the last decoded one are dropped.
  if (last_decoded_ && header.frame <= *last_decoded_) return nullptr;
  auto it = frames_.find(header.frame);
  if (it == frames_.end()) {
    std::size_t bytes = std::size_t{header.count} * proto::kChunkBytes;
    if (!make_room(header.frame, bytes)) return nullptr;
    it = frames_.emplace(header.frame, Assembly(header.count, header.flags, header.capture_us))
             .first;
    bytes_ += it->second.memory();
  } else if (it->second.count() != header.count) {
    return nullptr;
  }
  return &it->second;
}

template <class Add>
FrameTable::Taken FrameTable::take(Assembly& frame, Add&& add) {
  // memory() changes as parity copies are kept or released, so the change across the add is
  // applied rather than a fixed size.
  const std::size_t before = frame.memory();
  const bool taken = add();
  if (taken) repaired_ += frame.repair();
  bytes_ = bytes_ - before + frame.memory();
  if (!taken) return Taken::ignored;
  if (!frame.complete()) return Taken::taken;
  completed_capture_us_ = frame.capture_us();
  return Taken::completed;
}

FrameTable::Taken FrameTable::add(const proto::VideoChunk& chunk) {
  Assembly* frame = frame_for(chunk.header);
  if (frame == nullptr) return Taken::ignored;
  return take(*frame, [&] { return frame->add_data(chunk.header.index, chunk.data); });
}

FrameTable::Taken FrameTable::add(const proto::ParityChunk& chunk) {
  Assembly* frame = frame_for(chunk.header);
  if (frame == nullptr) return Taken::ignored;
  // A parity copy counts against the bound like frame data: older frames make way for it, but
  // the frame itself and newer ones are kept, and the copy is given up instead.
  if (!fit_before(chunk.header.frame, proto::kChunkBytes)) return Taken::ignored;
  return take(*frame, [&] {
    return frame->add_parity(chunk.header.index, chunk.frame_len, chunk.stride, chunk.xor_bytes);
  });
}

bool FrameTable::request_keyframe() {
  waiting_ = true;
  auto now = clock_.now();
  // Within kKeyframeRequestGap of the last request, the waiting flag is still set but no request
  // goes out.
  if (now - last_request_ <= kKeyframeRequestGap) return false;
  last_request_ = now;
  return true;
}

bool FrameTable::after_completion(const Decode& decode) {
  for (;;) {
    auto chosen = frames_.end();
    // In sequence: while no keyframe is awaited, the frame after the last decoded one goes next if
    // it is complete.
    if (!waiting_ && last_decoded_) {
      auto next = frames_.find(*last_decoded_ + 1);
      if (next != frames_.end() && next->second.complete()) chosen = next;
    }
    if (chosen == frames_.end()) {
      // Otherwise the newest complete keyframe is taken, searching from the highest number down,
      // so decoding can restart past a gap.
      for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        if (it->second.complete() && it->second.keyframe()) {
          chosen = std::prev(it.base());
          break;
        }
      }
    }
    if (chosen == frames_.end()) break;
    std::uint32_t number = chosen->first;
    // The frame is moved out before erasing, so its memory is read from the moved-to object.
    Assembly frame = std::move(chosen->second);
    // Older incomplete frames go with it; they were given up on, not lost on the way.
    while (!frames_.empty() && frames_.begin()->first <= number) {
      bytes_ -=
          frames_.begin()->first == number ? frame.memory() : frames_.begin()->second.memory();
      frames_.erase(frames_.begin());
    }
    // A failed decode makes the next pick wait for a keyframe. last_decoded_ advances either way,
    // so chunks for this frame and older ones are refused.
    waiting_ = !decode(number, frame);
    last_decoded_ = number;
  }
  // Three or more frames still held after decoding count as one loss: all but the newest are
  // dropped and a keyframe is asked for.
  if (frames_.size() >= 3) {
    while (frames_.size() > 1) {
      bytes_ -= frames_.begin()->second.memory();
      frames_.erase(frames_.begin());
    }
    ++lost_;
    ++loss_events_;
    return request_keyframe();
  }
  if (waiting_) return request_keyframe();
  return false;
}

}  // namespace nyro::client
