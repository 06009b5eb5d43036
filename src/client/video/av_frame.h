// A decoded picture as libavcodec hands it out, with one owner.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <memory>

namespace nyro::client::video {

struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

}  // namespace nyro::client::video
