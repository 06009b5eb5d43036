// The software decoders of libavcodec, set up for low delay: slice threads only (frame threads
// hold pictures back by one frame per thread) and every picture out as soon as it is decoded.
#pragma once

#include <string>
#include <vector>

#include "client/video/decoder.h"

struct AVCodecContext;
struct AVPacket;

namespace nyro::client::video {

// Pictures larger than the stream that was admitted are refused: the host chose that size, and a
// larger one would only cost memory and time. Coded sizes may exceed it by the codec's block
// rounding (the decoder is kept from allocating anything larger); a shown picture may exceed it
// by the rounding to 16 pixels at most. A refused picture is a decode error that names both
// sizes.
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
  // The refusal of the picture size noted by the decoder's buffer request, if there was one.
  Status refusal();
  std::string size_refused(int width, int height) const;
  bool too_large(int width, int height) const;  // beyond the admitted size and its rounding

 public:
  // What the decoder's callbacks reach through its context.
  struct Context {
    std::vector<std::string>* offered = nullptr;
    int max_coded_width = 0, max_coded_height = 0;
    int refused_width = 0, refused_height = 0;  // 0: nothing refused
  };

 private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<std::string> offered_;
  Context context_;
  std::uint32_t width_ = 0, height_ = 0;  // as admitted
};

// The factory of the working path: the software decoders.
Result<std::unique_ptr<Decoder>> open_software_decoder(Codec codec, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t fps);

// libavutil's English text for an error number.
std::string av_error_text(int error);

}  // namespace nyro::client::video
