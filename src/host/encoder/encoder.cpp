/*
 * Opens libavcodec encoders and runs them between the capture and encode threads. open_format sets
 * up a low-delay codec context, adding a hardware frames pool when the codec cannot take the input
 * layout itself. submit turns each picture into a frame and queues it under mu_ with a rising pts.
 * encode_next pops a frame on the encode thread, applies a waiting bitrate change, uploads the
 * frame if needed and collects the packets, matching each to its capture time through times_.
 * After finish, encode_next drains the codec once the queue is empty.
 */
#include "host/encoder/encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <algorithm>

#include "host/encoder/av_error.h"
#include "host/encoder/open_options.h"
#include "host/encoder/profiles.h"
#include "picture/picture.h"

namespace nyro::host::encoder {
namespace {

// Rate-control buffer: one frame's worth, so that frame sizes stay even.
std::int64_t buffer_bits(std::uint32_t bps, std::uint32_t fps) {
  // 20000000 bps at 60 fps gives 333333 bits, one frame's share; a frame rate of 0 counts as 1.
  return std::max<std::int64_t>(static_cast<std::int64_t>(bps) / std::max(1u, fps), 1);
}

}  // namespace

std::uint32_t bitrate_bps(std::uint32_t kbps) {
  std::uint64_t bps = static_cast<std::uint64_t>(kbps) * 1000;
  // 40000000 kbps would be 40000000000 bps, more than 32 bits hold, so it saturates to 0xFFFFFFFF.
  return bps > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bps);
}

Result<std::shared_ptr<Encoder>> Encoder::build(const Params& params, std::uint32_t vendor) {
  std::vector<Candidate> list = candidates(vendor, params.stream.hevc);
  if (list.empty()) return fail("no hardware encoder found for this codec");
  Error last{""};
  for (const Candidate& c : list) {
    auto opened = open_codec(c.codec, params);
    if (opened) return opened;
    last = opened.take_error();
  }
  return last;
}

Result<std::shared_ptr<Encoder>> Encoder::open(const std::string& codec_name,
                                               const Params& params) {
  const AVCodec* codec = avcodec_find_encoder_by_name(codec_name.c_str());
  if (!codec || !av_codec_is_encoder(codec)) return fail(codec_name + ": no such encoder");
  return open_codec(codec, params);
}

Result<std::shared_ptr<Encoder>> Encoder::open_codec(const AVCodec* codec, const Params& params) {
  return open_format(codec, params, picture::av_pixel_format(params.input));
}

Result<std::shared_ptr<Encoder>> Encoder::open_format(const AVCodec* codec, const Params& params,
                                                      int av_format) {
  const std::string name = codec->name;
  auto failed = [&](const std::string& what) { return fail(name + ": " + what); };
  const StreamConfig& stream = params.stream;
  if (stream.width == 0 || stream.height == 0) return failed("no picture size");
  if ((codec->id == AV_CODEC_ID_HEVC) != stream.hevc) return failed("encodes another codec");
  std::optional<ProfileSetting> profile = profile_setting(name, stream.hevc, params.profile);
  if (!profile) return failed("profile " + std::to_string(params.profile) + " not offered");

  std::shared_ptr<Encoder> e(new Encoder());
  e->name_ = name;
  e->fps_ = stream.frame_rate;
  e->hevc_ = stream.hevc;
  e->width_ = stream.width;
  e->height_ = stream.height;
  // A frame rate of 0 counts as 1 for the context and the rate-control buffer, while fps_ keeps
  // the value given.
  const std::uint32_t fps = std::max(1u, stream.frame_rate);
  const auto input = static_cast<AVPixelFormat>(av_format);
  e->input_format_ = input;

  e->ctx_.reset(avcodec_alloc_context3(codec));
  e->packet_ = new_packet();
  if (!e->ctx_ || !e->packet_) return failed("out of memory");
  AVCodecContext* ctx = e->ctx_.get();
  ctx->width = static_cast<int>(stream.width);
  ctx->height = static_cast<int>(stream.height);
  ctx->time_base = AVRational{1, 1000000};  // timestamps in microseconds
  ctx->framerate = AVRational{static_cast<int>(std::min(fps, 1000000u)), 1};
  const std::uint32_t bps = bitrate_bps(stream.bitrate_kbps);
  ctx->bit_rate = bps;
  ctx->rc_max_rate = bps;
  ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(buffer_bits(bps, fps), INT32_MAX));
  // A group of a million frames leaves keyframes after the first mostly to force_keyframe, and
  // with no B-frames the packets come out in input order.
  ctx->gop_size = 1000000;
  ctx->max_b_frames = 0;
  // GLOBAL_HEADER makes the encoder put its parameter sets into extradata, which header_ copies
  // after opening.
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOW_DELAY;
  ctx->color_range = AVCOL_RANGE_MPEG;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;

  if (takes_format(codec, input)) {
    ctx->pix_fmt = input;
  } else {
    // The encoder takes pictures on the graphics card only: upload each one.
    for (int i = 0; const AVCodecHWConfig* hw = avcodec_get_hw_config(codec, i); ++i) {
      // Only configurations that accept a frames context can take uploaded frames; the first one
      // whose device opens and whose pool initialises is kept.
      if (!(hw->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX)) continue;
      AVBufferRef* device = nullptr;
      if (av_hwdevice_ctx_create(&device, hw->device_type, nullptr, nullptr, 0) < 0) continue;
      BufferPtr frames(av_hwframe_ctx_alloc(device));
      av_buffer_unref(&device);
      if (!frames) continue;
      auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
      fc->format = hw->pix_fmt;
      fc->sw_format = input;
      fc->width = ctx->width;
      fc->height = ctx->height;
      fc->initial_pool_size = 4;
      if (av_hwframe_ctx_init(frames.get()) < 0) continue;
      // The context gets its own reference, and frames moves into hw_frames_ so that encode can
      // draw upload surfaces from it.
      ctx->hw_frames_ctx = av_buffer_ref(frames.get());
      if (!ctx->hw_frames_ctx) return failed("out of memory");
      ctx->pix_fmt = hw->pix_fmt;
      e->hw_frames_ = std::move(frames);
      break;
    }
    if (!e->hw_frames_) return failed("no usable device");
  }

  Dictionary opts;
  family_options(name, *profile, opts, ctx);
  int r = avcodec_open2(ctx, codec, &opts.d);
  if (r < 0) return failed(av_error(r));
  if (ctx->extradata && ctx->extradata_size > 0)
    e->header_.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
  // Only libx264 and NVENC encoders take a new rate mid-stream; encode_next writes a changed rate
  // into the context only for them.
  e->can_change_bitrate_ = name == "libx264" || name.ends_with("_nvenc");
  e->wanted_bps_ = e->applied_bps_ = bps;
  return e;
}

Encoder::~Encoder() = default;

Status Encoder::submit(const picture::Picture& picture, std::uint64_t time_us) {
  // Rate control follows the timestamps, so the frame rate needs no separate duration.
  if (picture.width() != width_ || picture.height() != height_ ||
      picture::av_pixel_format(picture.format()) != input_format_)
    return fail("the picture is " + std::to_string(picture.width()) + "x" +
                std::to_string(picture.height()) + " " + picture::format_name(picture.format()) +
                ", the encoder was built for " + std::to_string(width_) + "x" +
                std::to_string(height_));
  // The picture becomes a frame before the lock is taken, so this work does not hold up
  // encode_next.
  FramePtr frame = new_frame();
  if (!frame) return fail("out of memory");
  if (Status s = picture.to_frame(*frame); !s) return s;
  {
    std::lock_guard lock(mu_);
    if (finished_) return fail("the stream has ended");
    // Times above INT64_MAX/2 are clamped so last_pts_ + 1 cannot overflow, and a time at or below
    // the last is bumped: submits at 100, 100 and 90 get pts 100, 101 and 102.
    std::int64_t pts = static_cast<std::int64_t>(std::min<std::uint64_t>(time_us, INT64_MAX / 2));
    if (pts <= last_pts_) pts = last_pts_ + 1;  // the encoder needs rising timestamps
    last_pts_ = pts;
    frame->pts = pts;
    // times_ pairs each pts with the time given to submit, so receive can return that time rather
    // than the adjusted pts.
    times_.emplace_back(pts, time_us);
    if (keyframe_next_) {
      frame->pict_type = AV_PICTURE_TYPE_I;
      keyframe_next_ = false;
    }
    pending_.push_back(std::move(frame));
  }
  cv_.notify_all();
  return {};
}

void Encoder::set_bitrate_kbps(std::uint32_t kbps) {
  std::lock_guard lock(mu_);
  wanted_bps_ = bitrate_bps(kbps);
}

void Encoder::force_keyframe() {
  std::lock_guard lock(mu_);
  keyframe_next_ = true;
}

void Encoder::finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
}

Result<Encoder::Step> Encoder::encode_next(const std::function<void()>& taken) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !pending_.empty() || finished_; });
  // Once drained the codec has already returned everything, and since finished_ stays set the wait
  // above no longer blocks, so every later call fails at once.
  if (drained_) return fail("the encoder has drained");
  Step step;
  if (pending_.empty()) {
    // Finished, and every queued picture is encoded: take out what the encoder holds back.
    drained_ = true;
    lock.unlock();
    if (Status s = encode(nullptr, step.frames); !s) return s.take_error();
    step.drained = true;
    return step;
  }
  FramePtr frame = std::move(pending_.front());
  pending_.pop_front();
  // The wanted rate is copied under the lock, so set_bitrate_kbps may change it while this frame
  // is being encoded.
  const std::uint32_t bps = wanted_bps_;
  lock.unlock();
  if (taken) taken();
  if (can_change_bitrate_ && bps != applied_bps_) {
    ctx_->bit_rate = bps;
    ctx_->rc_max_rate = bps;
    ctx_->rc_buffer_size =
        static_cast<int>(std::min<std::int64_t>(buffer_bits(bps, std::max(1u, fps_)), INT32_MAX));
    applied_bps_ = bps;
  }
  if (Status s = encode(frame.get(), step.frames); !s) return s.take_error();
  return step;
}

Status Encoder::encode(const AVFrame* frame, std::vector<EncodedFrame>& out) {
  FramePtr upload;
  if (frame && hw_frames_) {
    upload = new_frame();
    // Each picture is copied into a surface from the card's pool, and av_frame_copy_props carries
    // over its pts and picture type; the first failing step ends the chain.
    int r = upload ? av_hwframe_get_buffer(hw_frames_.get(), upload.get(), 0) : AVERROR(ENOMEM);
    if (r >= 0) r = av_hwframe_transfer_data(upload.get(), frame, 0);
    if (r >= 0) r = av_frame_copy_props(upload.get(), frame);
    if (r < 0) return fail("upload: " + av_error(r));
    frame = upload.get();
  }
  int r = avcodec_send_frame(ctx_.get(), frame);
  // When the codec's output is full, its packets go into out first and the frame is sent again; a
  // second refusal is reported as a failure.
  if (r == AVERROR(EAGAIN)) {  // output must be taken before more input fits
    if (Status s = receive(out); !s) return s;
    r = avcodec_send_frame(ctx_.get(), frame);
  }
  // While draining, AVERROR_EOF means the drain had already begun, and it is not counted as a
  // failure.
  if (r < 0 && !(frame == nullptr && r == AVERROR_EOF)) return fail(av_error(r));
  return receive(out);
}

Status Encoder::receive(std::vector<EncodedFrame>& out) {
  AVPacket* pkt = packet_.get();
  for (;;) {
    int r = avcodec_receive_packet(ctx_.get(), pkt);
    // EAGAIN means the codec wants more input and EOF means it is fully drained; either one ends
    // the loop without an error.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) return fail(av_error(r));
    EncodedFrame frame;
    frame.data.assign(pkt->data, pkt->data + pkt->size);
    frame.keyframe = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    {
      std::lock_guard lock(mu_);
      while (!times_.empty() && times_.front().first < pkt->pts) times_.pop_front();
      if (!times_.empty() && times_.front().first == pkt->pts) {
        frame.time_us = times_.front().second;
        times_.pop_front();
      } else {
        // Without a matching entry the packet's own pts is used, and a negative pts becomes 0.
        frame.time_us = pkt->pts > 0 ? static_cast<std::uint64_t>(pkt->pts) : 0;
      }
    }
    av_packet_unref(pkt);
    out.push_back(std::move(frame));
  }
  return {};
}

std::optional<std::vector<std::uint8_t>> Encoder::parameter_sets() const {
  if (header_.empty()) return std::nullopt;
  return header_;
}

}  // namespace nyro::host::encoder
