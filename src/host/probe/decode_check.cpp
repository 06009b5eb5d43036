/*
 * Feeds encoded frames to libavcodec's HEVC decoder and reports whether a picture came out and
 * whether its layout keeps full chroma. Packets are sent in order until the first picture is
 * received. If none arrives, a null packet flushes the decoder for one last try. The owning
 * pointers free the context, packet and frame on every path out.
 */
#include "host/probe/decode_check.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "host/encoder/av_owners.h"

namespace nyro::host {

DecodeCheck decode_check(const std::vector<std::vector<std::uint8_t>>& frames) {
  DecodeCheck result;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  // With no HEVC decoder in this libavcodec, both answers stay false.
  if (!codec) return result;
  const encoder::CodecContextPtr owned_ctx(avcodec_alloc_context3(codec));
  const encoder::PacketPtr owned_packet = encoder::new_packet();
  const encoder::FramePtr owned_frame = encoder::new_frame();
  AVCodecContext* ctx = owned_ctx.get();
  AVPacket* packet = owned_packet.get();
  AVFrame* frame = owned_frame.get();
  if (ctx && packet && frame && avcodec_open2(ctx, codec, nullptr) == 0) {
    auto look = [&] {
      if (avcodec_receive_frame(ctx, frame) != 0) return false;
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
      result.picture = true;
      // Full colour needs a YUV layout with no chroma subsampling in either direction and at least
      // three components; a 4:2:0 layout has log2_chroma_w and log2_chroma_h of 1, so it fails.
      result.full_colour = d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->log2_chroma_w == 0 &&
                           d->log2_chroma_h == 0 && d->nb_components >= 3;
      return true;
    };
    bool done = false;
    for (const auto& bytes : frames) {
      if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0) break;
      std::copy(bytes.begin(), bytes.end(), packet->data);
      const int sent = avcodec_send_packet(ctx, packet);
      // The packet is unreferenced after each send, so the next av_new_packet starts from an empty
      // packet.
      av_packet_unref(packet);
      if (sent == 0 && look()) {
        done = true;
        break;
      }
    }
    // A null packet puts the decoder into draining, so a picture it still holds back can be
    // received.
    if (!done && avcodec_send_packet(ctx, nullptr) == 0) look();
  }
  return result;
}

}  // namespace nyro::host
