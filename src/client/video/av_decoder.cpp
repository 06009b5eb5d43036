/*
 * Wraps a libavcodec software decoder for H.264 or HEVC behind the Decoder seam, and bounds
 * picture size at two points. open records the admitted size, derives coded-size limits from it
 * and installs two callbacks that reach this object through ctx_->opaque: note_formats records the
 * offered layouts, and checked_buffer refuses oversized buffers and notes the size in Context.
 * send and receive read that note through refusal after each library call, so a refused size comes
 * out as an error that names both sizes rather than a bare library code. receive also checks each
 * finished picture against the admitted size rounded up to 16.
 */
#include "client/video/av_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <utility>

namespace nyro::client::video {

namespace {

// Records what the decoder offers and takes its own choice (the software layout is last).
AVPixelFormat note_formats(AVCodecContext* ctx, const AVPixelFormat* formats) {
  // Without a context the list is still scanned for a choice, but nothing is recorded.
  auto* context = static_cast<AvDecoder::Context*>(ctx->opaque);
  std::vector<std::string>* self = context ? context->offered : nullptr;
  AVPixelFormat chosen = AV_PIX_FMT_NONE;
  if (self) self->clear();
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    if (self) {
      const char* name = av_get_pix_fmt_name(*f);
      self->push_back(name ? name : std::to_string(static_cast<int>(*f)));
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
    // Each software layout overwrites the one before, so the last non-hardware entry wins; a list
    // of only hardware layouts gives AV_PIX_FMT_NONE.
    if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) chosen = *f;
  }
  return chosen;
}

// Every picture buffer of the decoder comes through here, sized as the stream's sequence header
// says: one larger than the admitted stream is refused before its memory is taken.
int checked_buffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  auto* context = static_cast<AvDecoder::Context*>(ctx->opaque);
  // Compared against the coded limits: an admitted 1920x1080 allows 1920x1088 buffers, so a
  // 1920x1152 request is refused here.
  if (context &&
      (frame->width > context->max_coded_width || frame->height > context->max_coded_height)) {
    // The context's size is noted, not the frame's; refusal later turns it into the error text.
    context->refused_width = ctx->width;
    context->refused_height = ctx->height;
    // Failing the allocation stops this picture before any memory is taken for it.
    return AVERROR(EINVAL);
  }
  return avcodec_default_get_buffer2(ctx, frame, flags);
}

constexpr std::uint32_t round_up(std::uint32_t value, std::uint32_t step) {
  // Rounds up to a multiple of step: round_up(1080, 64) = 1143 / 64 * 64 = 17 * 64 = 1088.
  return (value + step - 1) / step * step;
}

// Coded sizes: whole coding blocks, at most 64 pixels a side.
constexpr std::uint32_t kCodedRounding = 64;
// Shown sizes: the host's encoders round to whole macroblocks at most.
constexpr std::uint32_t kShownRounding = 16;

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
  // Codec::none, and any value outside the enum, ends here.
  return "none";
}

std::string av_error_text(int error) {
  // Zero-filled, so the buffer is a terminated string before av_strerror writes into it.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

Result<std::unique_ptr<AvDecoder>> AvDecoder::open(Codec codec, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t fps) {
  const AVCodec* found =
      avcodec_find_decoder(codec == Codec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!found) return fail(std::string("no ") + codec_word(codec) + " decoder installed");
  // The private constructor forces creation through open; if a later step fails, the destructor
  // frees whatever of ctx_ and packet_ was already allocated.
  std::unique_ptr<AvDecoder> d(new AvDecoder());
  d->ctx_ = avcodec_alloc_context3(found);
  d->packet_ = av_packet_alloc();
  if (!d->ctx_ || !d->packet_) return fail("out of memory for the decoder");
  d->ctx_->width = static_cast<int>(width);
  d->ctx_->height = static_cast<int>(height);
  d->width_ = width;
  d->height_ = height;
  d->context_.offered = &d->offered_;
  // A zero size is raised to 1 first, so the limit is one block of 64 rather than 0, which would
  // refuse every buffer.
  d->context_.max_coded_width = static_cast<int>(round_up(std::max(width, 1u), kCodedRounding));
  d->context_.max_coded_height = static_cast<int>(round_up(std::max(height, 1u), kCodedRounding));
  // The library's own bound on a picture's area, for what it allocates besides the buffers.
  d->ctx_->max_pixels =
      static_cast<std::int64_t>(d->context_.max_coded_width) * d->context_.max_coded_height;
  // Installed before avcodec_open2, so every buffer, the first included, passes the size check.
  d->ctx_->get_buffer2 = checked_buffer;
  // A zero fps leaves the frame rate unset.
  if (fps > 0) d->ctx_->framerate = AVRational{static_cast<int>(fps), 1};
  d->ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  d->ctx_->thread_type = FF_THREAD_SLICE;
  d->ctx_->thread_count = 0;  // one per core
  // Both callbacks find context_ through opaque; it is a member, so it stays valid until the
  // destructor frees ctx_.
  d->ctx_->opaque = &d->context_;
  d->ctx_->get_format = note_formats;
  if (int r = avcodec_open2(d->ctx_, found, nullptr); r < 0) return fail(av_error_text(r));
  return d;
}

AvDecoder::~AvDecoder() {
  av_packet_free(&packet_);
  avcodec_free_context(&ctx_);
}

Result<bool> AvDecoder::send(std::span<const std::uint8_t> frame, std::int64_t time_us) {
  if (frame.empty()) return fail("empty frame");
  // The packet gets its own copy of the frame, so the caller's span is not kept past this call.
  if (int r = av_new_packet(packet_, static_cast<int>(frame.size())); r < 0) {
    return fail(av_error_text(r));
  }
  std::memcpy(packet_->data, frame.data(), frame.size());
  packet_->pts = time_us;
  int r = avcodec_send_packet(ctx_, packet_);
  // Unref after every send leaves the packet empty and ready for the next call.
  av_packet_unref(packet_);
  // EAGAIN returns before the refusal check; the caller then drains with receive, which checks for
  // a refusal itself.
  if (r == AVERROR(EAGAIN)) return false;
  // Checked before r because a refused buffer also makes the send fail, and the size message says
  // more than the library's error text.
  if (auto refused = refusal(); !refused) return refused.take_error();
  if (r < 0) return fail(av_error_text(r));
  return true;
}

Status AvDecoder::refusal() {
  // exchange clears the note, so each refusal is reported once and not again on the next call.
  int width = std::exchange(context_.refused_width, 0);
  int height = std::exchange(context_.refused_height, 0);
  // The library's own area bound may have refused the picture before the buffer was asked for.
  if (width == 0 && height == 0 && too_large(ctx_->width, ctx_->height)) {
    width = ctx_->width;
    height = ctx_->height;
  }
  if (width == 0 && height == 0) return {};
  return fail(size_refused(width, height));
}

bool AvDecoder::too_large(int width, int height) const {
  // Negative sizes count as 0. For an admitted 1920x1080, shown pictures up to 1920x1088 pass and
  // 1090 rows fail.
  return static_cast<std::uint32_t>(std::max(width, 0)) > round_up(width_, kShownRounding) ||
         static_cast<std::uint32_t>(std::max(height, 0)) > round_up(height_, kShownRounding);
}

std::string AvDecoder::size_refused(int width, int height) const {
  return "the host sent " + std::to_string(width) + "x" + std::to_string(height) +
         " pictures, larger than the " + std::to_string(width_) + "x" + std::to_string(height_) +
         " stream it admitted: not shown";
}

Result<FramePtr> AvDecoder::receive() {
  // A new frame on each call; FramePtr frees it on every early return.
  FramePtr frame(av_frame_alloc());
  if (!frame) return fail("out of memory for a picture");
  int r = avcodec_receive_frame(ctx_, frame.get());
  // Checked before r, for the same reason as in send.
  if (auto refused = refusal(); !refused) return refused.take_error();
  // EAGAIN and end of stream both give an empty FramePtr, meaning nothing is ready now.
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return FramePtr{};
  if (r < 0) return fail(av_error_text(r));
  // A picture whose buffer passed the coded limit can still exceed the shown bound, and is refused
  // here.
  if (too_large(frame->width, frame->height))
    return fail(size_refused(frame->width, frame->height));
  return frame;
}

Status AvDecoder::finish() {
  // A null packet starts draining, after which receive hands out the held pictures.
  int r = avcodec_send_packet(ctx_, nullptr);
  // AVERROR_EOF means draining had already begun, so a second finish is not an error.
  if (r < 0 && r != AVERROR_EOF) return fail(av_error_text(r));
  return {};
}

Result<std::unique_ptr<Decoder>> open_software_decoder(Codec codec, std::uint32_t width,
                                                       std::uint32_t height, std::uint32_t fps) {
  auto d = AvDecoder::open(codec, width, height, fps);
  if (!d) return d.take_error();
  // Converted to the seam's pointer type that DecoderFactory returns.
  return std::unique_ptr<Decoder>(std::move(*d));
}

}  // namespace nyro::client::video
