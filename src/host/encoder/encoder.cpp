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
  return std::max<std::int64_t>(static_cast<std::int64_t>(bps) / std::max(1u, fps), 1);
}

}  // namespace

std::uint32_t bitrate_bps(std::uint32_t kbps) {
  std::uint64_t bps = static_cast<std::uint64_t>(kbps) * 1000;
  return bps > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bps);
}

Result<std::shared_ptr<Encoder>> Encoder::build(const Params& params, std::uint32_t vendor) {
  std::vector<Candidate> list = candidates(vendor, params.hevc);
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
  if (params.width == 0 || params.height == 0) return failed("no picture size");
  if ((codec->id == AV_CODEC_ID_HEVC) != params.hevc) return failed("encodes another codec");
  std::optional<ProfileSetting> profile = profile_setting(name, params.hevc, params.profile);
  if (!profile) return failed("profile " + std::to_string(params.profile) + " not offered");

  std::shared_ptr<Encoder> e(new Encoder());
  e->name_ = name;
  e->fps_ = params.fps;
  e->hevc_ = params.hevc;
  e->width_ = params.width;
  e->height_ = params.height;
  const std::uint32_t fps = std::max(1u, params.fps);
  const auto input = static_cast<AVPixelFormat>(av_format);
  e->input_format_ = input;

  e->ctx_ = avcodec_alloc_context3(codec);
  if (!e->ctx_) return failed("out of memory");
  AVCodecContext* ctx = e->ctx_;
  ctx->width = static_cast<int>(params.width);
  ctx->height = static_cast<int>(params.height);
  ctx->time_base = AVRational{1, 1000000};  // timestamps in microseconds
  ctx->framerate = AVRational{static_cast<int>(std::min(fps, 1000000u)), 1};
  const std::uint32_t bps = bitrate_bps(params.kbps);
  ctx->bit_rate = bps;
  ctx->rc_max_rate = bps;
  ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(buffer_bits(bps, fps), INT32_MAX));
  ctx->gop_size = 1000000;
  ctx->max_b_frames = 0;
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
      if (!(hw->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX)) continue;
      AVBufferRef* device = nullptr;
      if (av_hwdevice_ctx_create(&device, hw->device_type, nullptr, nullptr, 0) < 0) continue;
      AVBufferRef* frames = av_hwframe_ctx_alloc(device);
      av_buffer_unref(&device);
      if (!frames) continue;
      auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
      fc->format = hw->pix_fmt;
      fc->sw_format = input;
      fc->width = ctx->width;
      fc->height = ctx->height;
      fc->initial_pool_size = 4;
      if (av_hwframe_ctx_init(frames) < 0) {
        av_buffer_unref(&frames);
        continue;
      }
      e->hw_frames_ = frames;
      ctx->pix_fmt = hw->pix_fmt;
      ctx->hw_frames_ctx = av_buffer_ref(frames);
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
  e->can_change_bitrate_ = name == "libx264" || name.ends_with("_nvenc");
  e->wanted_bps_ = e->applied_bps_ = bps;
  return e;
}

Encoder::~Encoder() {
  for (AVFrame* f : pending_) av_frame_free(&f);
  avcodec_free_context(&ctx_);
  av_buffer_unref(&hw_frames_);
}

Status Encoder::submit(const picture::Picture& picture, std::uint32_t /*fps*/,
                       std::uint64_t time_us) {
  // Rate control follows the timestamps, so the frame rate needs no separate duration.
  if (picture.width() != width_ || picture.height() != height_ ||
      picture::av_pixel_format(picture.format()) != input_format_)
    return fail("the picture is " + std::to_string(picture.width()) + "x" +
                std::to_string(picture.height()) + " " + picture::format_name(picture.format()) +
                ", the encoder was built for " + std::to_string(width_) + "x" +
                std::to_string(height_));
  AVFrame* frame = av_frame_alloc();
  if (!frame) return fail("out of memory");
  if (Status s = picture.to_frame(*frame); !s) {
    av_frame_free(&frame);
    return s;
  }
  {
    std::lock_guard lock(mu_);
    if (input_ended_ || drain_wanted_) {
      av_frame_free(&frame);
      return fail("the stream has ended");
    }
    std::int64_t pts = static_cast<std::int64_t>(std::min<std::uint64_t>(time_us, INT64_MAX / 2));
    if (pts <= last_pts_) pts = last_pts_ + 1;  // the encoder needs rising timestamps
    last_pts_ = pts;
    frame->pts = pts;
    times_.emplace_back(pts, time_us);
    if (keyframe_next_) {
      frame->pict_type = AV_PICTURE_TYPE_I;
      keyframe_next_ = false;
    }
    pending_.push_back(frame);
  }
  cv_.notify_all();
  return {};
}

void Encoder::set_bitrate(std::uint32_t bits_per_second) {
  std::lock_guard lock(mu_);
  wanted_bps_ = bits_per_second;
}

void Encoder::force_keyframe() {
  std::lock_guard lock(mu_);
  keyframe_next_ = true;
}

void Encoder::end_of_stream() {
  {
    std::lock_guard lock(mu_);
    input_ended_ = true;
  }
  cv_.notify_all();
}

void Encoder::drain() {
  {
    std::lock_guard lock(mu_);
    drain_wanted_ = true;
  }
  cv_.notify_all();
}

Result<EncoderEvent> Encoder::next_event() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (credits_ > 0 && !input_ended_ && !drain_wanted_) {
      --credits_;
      return EncoderEvent::NeedInput;
    }
    if (!output_.empty()) return EncoderEvent::HaveOutput;
    if (!pending_.empty()) {
      AVFrame* frame = pending_.front();
      pending_.pop_front();
      const std::uint32_t bps = wanted_bps_;
      lock.unlock();
      if (can_change_bitrate_ && bps != applied_bps_) {
        ctx_->bit_rate = bps;
        ctx_->rc_max_rate = bps;
        ctx_->rc_buffer_size = static_cast<int>(
            std::min<std::int64_t>(buffer_bits(bps, std::max(1u, fps_)), INT32_MAX));
        applied_bps_ = bps;
      }
      Status sent = encode(frame);
      av_frame_free(&frame);
      lock.lock();
      if (!sent) return sent.take_error();
      ++credits_;
      continue;
    }
    if (drain_wanted_ && !drained_) {
      lock.unlock();
      Status sent = encode(nullptr);
      lock.lock();
      drained_ = true;
      if (!sent) return sent.take_error();
      continue;
    }
    if (drained_) {
      if (drain_reported_) return fail("the encoder has drained");
      drain_reported_ = true;
      return EncoderEvent::DrainComplete;
    }
    cv_.wait(lock);
  }
}

Status Encoder::encode(AVFrame* frame) {
  AVFrame* upload = nullptr;
  if (frame && hw_frames_) {
    upload = av_frame_alloc();
    int r = upload ? av_hwframe_get_buffer(hw_frames_, upload, 0) : AVERROR(ENOMEM);
    if (r >= 0) r = av_hwframe_transfer_data(upload, frame, 0);
    if (r >= 0) r = av_frame_copy_props(upload, frame);
    if (r < 0) {
      av_frame_free(&upload);
      return fail("upload: " + av_error(r));
    }
    frame = upload;
  }
  int r = avcodec_send_frame(ctx_, frame);
  if (r == AVERROR(EAGAIN)) {  // output must be taken before more input fits
    if (Status s = collect(); !s) {
      av_frame_free(&upload);
      return s;
    }
    r = avcodec_send_frame(ctx_, frame);
  }
  av_frame_free(&upload);
  if (r < 0 && !(frame == nullptr && r == AVERROR_EOF)) return fail(av_error(r));
  return collect();
}

Status Encoder::collect() {
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return fail("out of memory");
  for (;;) {
    int r = avcodec_receive_packet(ctx_, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) {
      av_packet_free(&pkt);
      return fail(av_error(r));
    }
    EncodedFrame out;
    out.data.assign(pkt->data, pkt->data + pkt->size);
    out.keyframe = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    {
      std::lock_guard lock(mu_);
      while (!times_.empty() && times_.front().first < pkt->pts) times_.pop_front();
      if (!times_.empty() && times_.front().first == pkt->pts) {
        out.time_us = times_.front().second;
        times_.pop_front();
      } else {
        out.time_us = pkt->pts > 0 ? static_cast<std::uint64_t>(pkt->pts) : 0;
      }
      output_.push_back(std::move(out));
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return {};
}

Result<std::optional<EncodedFrame>> Encoder::take_output() {
  std::lock_guard lock(mu_);
  if (output_.empty()) return std::optional<EncodedFrame>{};
  EncodedFrame frame = std::move(output_.front());
  output_.pop_front();
  return std::optional<EncodedFrame>(std::move(frame));
}

std::optional<std::vector<std::uint8_t>> Encoder::sequence_header() const {
  if (header_.empty()) return std::nullopt;
  return header_;
}

}  // namespace nyro::host::encoder
