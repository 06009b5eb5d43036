// One video encoder of the host's pipeline, on libavcodec.
//
// Hardware encoders are found by enumeration, ranked by the capture card's vendor and tried by
// opening them; for H.264, libx264 stands in when none opens. Pictures are queued with submit
// (from the capture loop) and encoded by encode_next (on the encode thread), which sends one
// picture to libavcodec and receives every frame it has ready; so capture of the next picture
// overlaps encoding of the last.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "host/encoder/av_owners.h"
#include "host/stream_config.h"

struct AVCodec;

namespace nyro::picture {
class Picture;
enum class PixelFormat : std::uint8_t;
}  // namespace nyro::picture

namespace nyro::host::encoder {

// Profile numbers, as the pipeline and the probes name them.
inline constexpr std::uint32_t kH264Baseline = 66;
inline constexpr std::uint32_t kH264Main = 77;
inline constexpr std::uint32_t kH264High = 100;
inline constexpr std::uint32_t kH264High10 = 110;
inline constexpr std::uint32_t kH264High422 = 122;
inline constexpr std::uint32_t kH264High444 = 244;
inline constexpr std::uint32_t kHevcMain = 1;     // 4:2:0, 8 bits
inline constexpr std::uint32_t kHevcMain444 = 6;  // 4:4:4, 8 bits

// One encoded frame: an H.264 or HEVC access unit in Annex B form.
struct EncodedFrame {
  std::vector<std::uint8_t> data;
  std::uint64_t time_us = 0;  // the capture time handed to submit
  bool keyframe = false;
};

// Bits per second for a rate in kbit/s: kbps × 1000, or 0xFFFFFFFF when that overflows 32 bits.
std::uint32_t bitrate_bps(std::uint32_t kbps);

// The words that mark an encoder made by the vendor of the graphics card (PCI vendor id).
std::vector<std::string> vendor_words(std::uint32_t vendor);

// The order in which to try encoders with these descriptions: those whose lower-cased text
// holds one of the vendor's words first, otherwise as listed (a stable order of indexes).
std::vector<std::size_t> vendor_order(const std::vector<std::string>& descriptions,
                                      std::uint32_t vendor);

// An encoder that may be tried: libavcodec's short name (shown to the user) and the text that
// is searched for vendor words (short and long name).
struct Candidate {
  const AVCodec* codec = nullptr;
  std::string name;
  std::string description;
};

// The hardware encoders libavcodec lists for the codec whose hardware is present, in vendor
// order; for H.264 libx264 follows as the stand-in. An empty list means the codec has nothing
// to try.
std::vector<Candidate> candidates(std::uint32_t vendor, bool hevc);

// The first candidate for the vendor and codec that opens in a usual set-up (1920 × 1080 at
// 60 fps, 20 Mbit/s, High for H.264 and Main for HEVC).
Result<Candidate> find_encoder(std::uint32_t vendor, bool hevc);

// What an encoder is opened for: the stream's size, frame rate, bitrate and codec (the colour
// follows from the input layout and the profile, not from stream.full_color).
struct Params {
  StreamConfig stream;
  picture::PixelFormat input{};  // layout of the pictures handed to submit
  std::uint32_t profile = 0;
};

// What the pipeline's capture loop and encode thread use of an encoder (Encoder below is the
// real one): pictures go in with submit on one thread and come out of encode_next on another.
class VideoEncoder {
 public:
  // What one encode_next did: the frames the encoder had ready, and whether the stream has
  // ended with them (after finish, once every held-back frame is out).
  struct Step {
    std::vector<EncodedFrame> frames;
    bool drained = false;
  };

  virtual ~VideoEncoder() = default;
  virtual const std::string& name() const = 0;
  virtual bool hevc() const = 0;
  virtual Status submit(const picture::Picture& picture, std::uint64_t time_us) = 0;
  // taken is called once the picture to encode is out of the queue, before it is encoded.
  virtual Result<Step> encode_next(const std::function<void()>& taken) = 0;
  virtual std::optional<std::vector<std::uint8_t>> parameter_sets() const = 0;
  virtual bool can_change_bitrate() const = 0;
  virtual void set_bitrate_kbps(std::uint32_t kbps) = 0;
  virtual void force_keyframe() = 0;
  virtual void finish() = 0;
};

class Encoder final : public VideoEncoder {
 public:
  ~Encoder() override;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The first candidate for the vendor and codec that opens with these parameters. With no
  // candidate: "no hardware encoder found for this codec"; when none opens, the last failure.
  static Result<std::shared_ptr<Encoder>> build(const Params& params, std::uint32_t vendor);
  // One named libavcodec encoder (the probes and tests drive a chosen one).
  static Result<std::shared_ptr<Encoder>> open(const std::string& codec_name, const Params& params);

  // Opens `codec` for pictures in a libavutil pixel format (an AVPixelFormat value); the probes
  // try layouts the pipeline never makes. Pictures are submitted only in the layout of params.
  static Result<std::shared_ptr<Encoder>> open_format(const AVCodec* codec, const Params& params,
                                                      int av_format);

  const std::string& name() const override { return name_; }
  std::uint32_t frame_rate() const { return fps_; }
  bool hevc() const override { return hevc_; }

  // Queues one picture (its pixels are referenced, not copied, until the encoder is done with
  // them). Fails for a picture of another size or layout than built for, and once the stream
  // has ended.
  Status submit(const picture::Picture& picture, std::uint64_t time_us) override;

  // Blocks until a picture is queued or the stream is finished; takes that picture out of the
  // queue (and calls taken), encodes it (or, once finished and nothing is queued, everything
  // still held back) and returns the frames ready. After the drained step it fails.
  Result<Step> encode_next(const std::function<void()>& taken) override;
  Result<Step> encode_next() { return encode_next({}); }
  // The stream's parameter sets (Annex B), when the encoder has them.
  std::optional<std::vector<std::uint8_t>> parameter_sets() const override;

  // Codec control, used between frames by the capture loop. Whether the encoder can change its
  // bitrate while running: others keep the rate they were built with.
  bool can_change_bitrate() const override { return can_change_bitrate_; }
  // Mean and maximum rate, in kbit/s, for the frames submitted from now on.
  void set_bitrate_kbps(std::uint32_t kbps) override;
  // The next submitted picture is encoded as a keyframe.
  void force_keyframe() override;

  // No more input follows: encode_next encodes what is queued, then drains the encoder.
  void finish() override;

 private:
  Encoder() = default;
  static Result<std::shared_ptr<Encoder>> open_codec(const AVCodec* codec, const Params& params);
  // Sends one frame (or, with none, the drain) and receives the packets ready into out.
  Status encode(const AVFrame* frame, std::vector<EncodedFrame>& out);
  Status receive(std::vector<EncodedFrame>& out);

  std::string name_;
  std::uint32_t fps_ = 0;
  bool hevc_ = false;
  bool can_change_bitrate_ = false;
  std::uint32_t width_ = 0, height_ = 0;
  int input_format_ = -1;  // AVPixelFormat of the submitted pictures
  CodecContextPtr ctx_;
  BufferPtr hw_frames_;  // set when pictures are uploaded to the card
  PacketPtr packet_;
  std::vector<std::uint8_t> header_;  // parameter sets from the encoder's global header

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<FramePtr> pending_;
  std::deque<std::pair<std::int64_t, std::uint64_t>> times_;  // pts -> capture time
  std::int64_t last_pts_ = -1;
  std::uint32_t wanted_bps_ = 0, applied_bps_ = 0;
  bool keyframe_next_ = false;
  bool finished_ = false;
  bool drained_ = false;
};

}  // namespace nyro::host::encoder
