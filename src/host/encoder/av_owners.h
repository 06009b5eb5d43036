// Owners of libavcodec's and libavutil's records: each frees its record when dropped.
#pragma once

#include <memory>

struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace nyro::host::encoder {

struct FrameFree {
  void operator()(AVFrame* frame) const;
};
struct PacketFree {
  void operator()(AVPacket* packet) const;
};
struct CodecContextFree {
  void operator()(AVCodecContext* context) const;
};
struct BufferUnref {
  void operator()(AVBufferRef* buffer) const;
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

// A new empty frame or packet; null when out of memory.
FramePtr new_frame();
PacketPtr new_packet();

}  // namespace nyro::host::encoder
