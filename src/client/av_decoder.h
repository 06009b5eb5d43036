// The software decoders of libavcodec, set up for low delay: slice threads only (frame threads
// hold pictures back by one frame per thread) and every picture out as soon as it is decoded.
#pragma once

#include <string>
#include <vector>

#include "client/decoder.h"

struct AVCodecContext;
struct AVPacket;

namespace nyro::client::video {

class AvDecoder final : public Decoder {
 public:
  // "no HEVC decoder installed" (or H.264) when libavcodec has none.
  static Result<std::unique_ptr<AvDecoder>> open(Codec codec, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t fps);
  ~AvDecoder() override;
  AvDecoder(const AvDecoder&) = delete;
  AvDecoder& operator=(const AvDecoder&) = delete;

  Result<bool> send(std::span<const std::uint8_t> frame, std::int64_t time_us) override;
  Result<FramePtr> receive() override;
  Status finish() override;

  // The picture layouts the decoder offered when it last read a sequence header (libavutil's
  // names), empty before.
  const std::vector<std::string>& offered() const { return offered_; }

 private:
  AvDecoder() = default;

  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<std::string> offered_;
};

// The factory of the working path: the software decoders.
Result<std::unique_ptr<Decoder>> open_software_decoder(Codec codec, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t fps);

// libavutil's English text for an error number.
std::string av_error_text(int error);

}  // namespace nyro::client::video
