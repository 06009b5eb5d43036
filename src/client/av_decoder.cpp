/*
 * Wraps a libavcodec software decoder behind the Decoder interface. open finds the H.264 or HEVC
 * decoder and sets it for low delay on slice threads. It also hooks note_formats, so each format
 * negotiation records the offered layouts into offered_. Frames go in through send, which copies
 * each one into the single reused packet, and pictures come out through receive until it yields an
 * empty pointer. finish marks the end of the stream, after which receive drains what is left.
 */
#include "client/av_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

namespace nyro::client::video {

namespace {

// Records what the decoder offers and takes its own choice (the software layout is last).
AVPixelFormat note_formats(AVCodecContext* ctx, const AVPixelFormat* formats) {
  // opaque is the decoder's offered_ vector, set in open; when it is null, nothing is recorded and
  // only the choice is made.
  auto* self = static_cast<std::vector<std::string>*>(ctx->opaque);
  AVPixelFormat chosen = AV_PIX_FMT_NONE;
  if (self) self->clear();
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    if (self) {
      const char* name = av_get_pix_fmt_name(*f);
      // A format libavutil cannot name is recorded by its number instead.
      self->push_back(name ? name : std::to_string(static_cast<int>(*f)));
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
    // Each software format overwrites chosen, so the last one in the list wins; when every offered
    // format is hardware-accelerated, AV_PIX_FMT_NONE is returned.
    if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) chosen = *f;
  }
  return chosen;
}

}  // namespace

const char* codec_word(Codec codec) {
  switch (codec) {
    case Codec::h264:
      return "H.264";
    case Codec::hevc:
      return "HEVC";
    case Codec::none:
      break;
  }
  return "none";
}

std::string av_error_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

Result<std::unique_ptr<AvDecoder>> AvDecoder::open(Codec codec, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t fps) {
  const AVCodec* found =
      avcodec_find_decoder(codec == Codec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!found) return fail(std::string("no ") + codec_word(codec) + " decoder installed");
  std::unique_ptr<AvDecoder> d(new AvDecoder());
  d->ctx_ = avcodec_alloc_context3(found);
  d->packet_ = av_packet_alloc();
  // Returning here destroys d, whose destructor releases whatever was allocated.
  if (!d->ctx_ || !d->packet_) return fail("out of memory for the decoder");
  d->ctx_->width = static_cast<int>(width);
  d->ctx_->height = static_cast<int>(height);
  // An fps of 0 leaves the context's framerate as libavcodec set it.
  if (fps > 0) d->ctx_->framerate = AVRational{static_cast<int>(fps), 1};
  d->ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  d->ctx_->thread_type = FF_THREAD_SLICE;
  d->ctx_->thread_count = 0;  // one per core
  // offered_ lives in the same object as ctx_, so the pointer stays valid for as long as the
  // context does.
  d->ctx_->opaque = &d->offered_;
  d->ctx_->get_format = note_formats;
  if (int r = avcodec_open2(d->ctx_, found, nullptr); r < 0) return fail(av_error_text(r));
  return d;
}

AvDecoder::~AvDecoder() {
  av_packet_free(&packet_);
  avcodec_free_context(&ctx_);
}

// false means the decoder's input is full (EAGAIN): the caller drains pictures with receive and
// then sends the same frame again. The packet is unreferenced in every case, so it can be filled
// anew.
Result<bool> AvDecoder::send(std::span<const std::uint8_t> frame, std::int64_t time_us) {
  if (frame.empty()) return fail("empty frame");
  if (int r = av_new_packet(packet_, static_cast<int>(frame.size())); r < 0) {
    return fail(av_error_text(r));
  }
  std::memcpy(packet_->data, frame.data(), frame.size());
  packet_->pts = time_us;
  int r = avcodec_send_packet(ctx_, packet_);
  av_packet_unref(packet_);
  if (r == AVERROR(EAGAIN)) return false;
  if (r < 0) return fail(av_error_text(r));
  return true;
}

Result<FramePtr> AvDecoder::receive() {
  FramePtr frame(av_frame_alloc());
  if (!frame) return fail("out of memory for a picture");
  int r = avcodec_receive_frame(ctx_, frame.get());
  // EAGAIN (more input needed) and EOF (drained after finish) both give an empty pointer, not an
  // error, so this result does not tell them apart.
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return FramePtr{};
  if (r < 0) return fail(av_error_text(r));
  return frame;
}

Status AvDecoder::finish() {
  int r = avcodec_send_packet(ctx_, nullptr);
  // EOF, as from a repeated finish, counts as success.
  if (r < 0 && r != AVERROR_EOF) return fail(av_error_text(r));
  return {};
}

// Narrows the AvDecoder to the Decoder interface; an open error passes through unchanged.
Result<std::unique_ptr<Decoder>> open_software_decoder(Codec codec, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t fps) {
  auto d = AvDecoder::open(codec, width, height, fps);
  if (!d) return d.take_error();
  return std::unique_ptr<Decoder>(std::move(*d));
}

}  // namespace nyro::client::video
