// The decoder seam: one codec's decoder, fed one encoded frame at a time and drained of every
// picture it has ready. The software decoders of libavcodec sit behind it; a hardware decoder
// would too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "client/video/av_frame.h"
#include "core/result.h"

namespace nyro::client::video {

enum class Codec { none, h264, hevc };

const char* codec_word(Codec codec);  // "H.264", "HEVC"

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Offers one whole encoded frame. False when the decoder takes no more input until its ready
  // pictures are taken out.
  virtual Result<bool> send(std::span<const std::uint8_t> frame, std::int64_t time_us) = 0;
  // The next ready picture, or nothing when the decoder needs more input.
  virtual Result<FramePtr> receive() = 0;
  // No more input comes: the pictures still held become ready.
  virtual Status finish() = 0;
};

// What the video path asks for when the codec changes: a decoder for `codec` and a stream of
// the given size and rate.
using DecoderFactory = std::function<Result<std::unique_ptr<Decoder>>(
    Codec codec, std::uint32_t width, std::uint32_t height, std::uint32_t fps)>;

}  // namespace nyro::client::video
