/*
 * Implements the deleters behind the owning pointers by calling libav's matching free or unref
 * functions, which take the pointer's address and null it. new_frame and new_packet wrap the
 * allocators.
 */
#include "host/encoder/av_owners.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace nyro::host::encoder {

void FrameFree::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void PacketFree::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void CodecContextFree::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void BufferUnref::operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }

FramePtr new_frame() { return FramePtr(av_frame_alloc()); }
PacketPtr new_packet() { return PacketPtr(av_packet_alloc()); }

}  // namespace nyro::host::encoder
