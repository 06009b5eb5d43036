// The video path on the receive thread: decodes the frames the receive loop has put in order and
// hands every picture that comes out to the window thread through the mailbox.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "client/receive/receive_ports.h"
#include "client/video/av_decoder.h"
#include "client/video/decoder.h"
#include "client/video/mailbox.h"

namespace nyro::client::video {

class Video final : public VideoDecoder {
 public:
  static constexpr int kMaxDrains = 4;  // refusals drained before a frame counts as refused

  Video(Mailbox& mailbox, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
        DecoderFactory factory = open_software_decoder);

  // Makes the decoder at the first frame and again whenever the codec changes, feeds it the
  // frame and passes on every picture it has ready; returns how many.
  Result<std::uint32_t> decode(std::span<const std::uint8_t> frame, bool hevc,
                               bool full_color) override;
  // Nothing here depends on the window's size: the window fits each picture as it draws it.
  Status resize(std::uint32_t width, std::uint32_t height) override;

  Codec codec() const { return codec_; }

 private:
  Result<std::uint32_t> drain();

  Mailbox& mailbox_;
  std::uint32_t width_, height_, fps_;
  DecoderFactory factory_;
  std::unique_ptr<Decoder> decoder_;
  Codec codec_ = Codec::none;
  std::int64_t time_us_ = 0;
};

}  // namespace nyro::client::video
