#include "host/encoder/open_options.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <thread>

namespace nyro::host::encoder {
// Software encoders run with at most this many threads: more are slower for one small frame.
int software_encoder_threads() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(std::min(4u, cores));
}

bool takes_format(const AVCodec* codec, int av_format) {
  const auto format = static_cast<AVPixelFormat>(av_format);
  if (codec->pix_fmts == nullptr) return true;  // decided by the device when it opens
  for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == format) return true;
  return false;
}

Dictionary::~Dictionary() { av_dict_free(&d); }

void Dictionary::set(const char* key, const std::string& value) {
  av_dict_set(&d, key, value.c_str(), 0);
}

// Options of the encoder families we know, for low delay, constant rate and no B-frames.
void family_options(const std::string& name, const ProfileSetting& profile, Dictionary& opts,
                    AVCodecContext* ctx) {
  if (name == "libx264") {
    opts.set("preset", "ultrafast");
    opts.set("tune", "zerolatency");
    opts.set("forced-idr", "1");
    opts.set("sc_threshold", "0");  // keyframes only at the start and when asked for
    opts.set("profile", profile.name);
    ctx->thread_count = software_encoder_threads();
  } else if (name == "libx265") {
    opts.set("preset", "ultrafast");
    opts.set("tune", "zerolatency");
    opts.set("forced-idr", "1");
    opts.set("profile", profile.name);
    opts.set("x265-params",
             "log-level=error:scenecut=0:pools=" + std::to_string(software_encoder_threads()));
  } else if (name.ends_with("_nvenc")) {
    opts.set("preset", "p1");
    opts.set("tune", "ull");
    opts.set("rc", "cbr");
    opts.set("zerolatency", "1");
    opts.set("delay", "0");
    opts.set("forced-idr", "1");
    opts.set("profile", profile.name);
  } else if (name.ends_with("_qsv")) {
    opts.set("async_depth", "1");
    opts.set("forced_idr", "1");
    opts.set("look_ahead", "0");
    ctx->profile = profile.ff_profile;
  } else if (name.ends_with("_vaapi")) {
    opts.set("rc_mode", "CBR");
    ctx->profile = profile.ff_profile;
  } else {
    ctx->profile = profile.ff_profile;
  }
}

}  // namespace nyro::host::encoder
