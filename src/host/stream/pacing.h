// When the capture loop hands the encoder a picture.
#pragma once

#include <chrono>
#include <cstdint>

namespace nyro::host::stream {

using std::chrono::milliseconds;

// How long the loop waits for the encoder to ask for a picture before looking at stop again.
inline constexpr milliseconds kRequestWait{100};
// How long one look for a new desktop picture may wait.
inline constexpr milliseconds kPollStep{4};
// How often the share target is looked up.
inline constexpr milliseconds kTargetCheckEvery{200};
// A still picture is repeated this often.
inline constexpr milliseconds kRepeatEvery{500};
// A keyframe request is served no sooner than this after the last picture.
inline constexpr milliseconds kKeyframeMinimum{8};
// Pause before opening the capture again after it failed.
inline constexpr milliseconds kReopenDelay{100};
// Surfaces used in turn, so the encoder may still hold earlier ones.
inline constexpr std::size_t kRingSize = 4;
// A shared window smaller than this on either side counts as missing.
inline constexpr std::int32_t kMinWindowSide = 16;

struct Pacing {
  std::uint64_t interval_us = 0;          // one frame at the stream's rate
  std::uint64_t submit_threshold_ns = 0;  // 0.9 of it: the fastest a new picture goes out
};

// A rate of 0 counts as 1 frame per second.
Pacing pacing_for(std::uint32_t fps);

using PaceTime = std::chrono::steady_clock::time_point;

// The frame slots of a changing picture. Slots follow a fixed grid one interval apart, so that
// grabbing, converting and waiting for the display take nothing from the rate, and a picture
// that went out a little late is made up for by the next ones; but a slot never comes sooner
// than the threshold after the start of the last submit. After a still spell (or a stall of
// more than a frame) the grid starts again from that submit.
struct FrameSlot {
  PaceTime grid{};  // where the grid puts the next picture
  PaceTime due{};   // when it may go: the grid, or later by the threshold rule
};

// The slot after a submit that started at `start`; `last` is the slot it was submitted in.
FrameSlot next_slot(const FrameSlot& last, PaceTime start, const Pacing& pacing);

// What the submit decision looks at.
struct SubmitInputs {
  bool target_missing = false;
  bool captured = false;  // a picture arrived since the surfaces were made
  bool fresh = false;     // a picture arrived since the last submit
  bool keyframe_request = false;
  std::chrono::nanoseconds elapsed{0};  // since the start of the last submit
  std::chrono::nanoseconds to_slot{0};  // until the next frame slot; 0 or less: it has come
};

bool submit_due(const SubmitInputs& in, const Pacing& pacing);

}  // namespace nyro::host::stream
