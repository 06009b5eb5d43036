// The encoder probes: `nyro codecs` lists what the encoders here accept, `nyro test444` tries
// the full-colour HEVC set-up of the host and reports what came out.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/encoder/encoder.h"
#include "host/probe/format_names.h"
#include "host/probe/full_colour_report.h"
#include "host/probe/hevc_sps.h"
#include "host/run.h"
#include "picture/black.h"
#include "picture/picture.h"

namespace nyro::host {
namespace {

using encoder::Encoder;
using encoder::Params;

// The probes print their findings on standard output and nothing on standard error, but the
// encoder libraries write their own complaints there when a set-up is refused: those go to
// /dev/null while a probe runs.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

constexpr std::uint32_t kProbeVendor = 0x10DE;  // names with "nvidia" rank first

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

void add_once(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The layouts an encoder might take: its own list, or for one that takes pictures only on the
// graphics card, the layouts such cards upload from.
std::vector<int> input_layouts(const AVCodec* codec) {
  std::vector<int> layouts;
  bool on_card_only = codec->pix_fmts != nullptr;
  if (codec->pix_fmts) {
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
      const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*p);
      if (d && (d->flags & AV_PIX_FMT_FLAG_HWACCEL)) continue;
      layouts.push_back(*p);
      on_card_only = false;
    }
  }
  if (on_card_only || codec->pix_fmts == nullptr) {
    for (AVPixelFormat f :
         {AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV444P, AV_PIX_FMT_BGRA, AV_PIX_FMT_BGR0})
      layouts.push_back(f);
  }
  return layouts;
}

void probe_encoder(const char* word, bool hevc) {
  auto found = encoder::find_encoder(kProbeVendor, hevc);
  if (!found) {
    std::printf("encoder %s: none (%s)\n", word, found.error().c_str());
    return;
  }
  std::printf("encoder %s: %s\n", word, found->name.c_str());
  std::vector<std::uint32_t> profiles;
  if (hevc) {
    for (std::uint32_t p = 0; p <= 11; ++p) profiles.push_back(p);
  } else {
    profiles = {encoder::kH264Baseline, encoder::kH264Main,    encoder::kH264High,
                encoder::kH264High10,   encoder::kH264High422, encoder::kH264High444};
  }
  const std::vector<int> layouts = input_layouts(found->codec);
  for (std::uint32_t profile : profiles) {
    std::vector<std::string> names;
    for (int layout : layouts) {
      Params params{{1920, 1080, 60, 20000, hevc, false}, {}, profile};
      if (Encoder::open_format(found->codec, params, layout))
        add_once(names, input_format_name(layout));
    }
    if (names.empty()) continue;  // the encoder refuses this profile
    std::printf("  profile %u: inputs %s\n", profile, joined(names).c_str());
  }
}

void probe_decoder() {
  AVBufferRef* device = nullptr;
  for (AVHWDeviceType type : {AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_CUDA, AV_HWDEVICE_TYPE_VDPAU,
                              AV_HWDEVICE_TYPE_QSV}) {
    if (av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0) == 0) break;
    device = nullptr;
  }
  if (!device) return;  // no video device: nothing more to say
  std::vector<std::string> names;
  if (AVHWFramesConstraints* c = av_hwdevice_get_hwframe_constraints(device, nullptr)) {
    for (const char* layout : {"nv12", "p010le", "yuyv422", "vuya", "vuyx", "xv30le"}) {
      const AVPixelFormat wanted = av_get_pix_fmt(layout);
      for (const AVPixelFormat* p = c->valid_sw_formats; p && *p != AV_PIX_FMT_NONE; ++p)
        if (*p == wanted && wanted != AV_PIX_FMT_NONE) add_once(names, decoder_output_name(*p));
    }
    av_hwframe_constraints_free(&c);
  }
  av_buffer_unref(&device);
  std::printf("decoder (this GPU) outputs: %s\n", joined(names).c_str());
}

void try_input(const char* name, picture::PixelFormat layout, const std::string& dump) {
  std::printf("--- input %s\n", name);
  auto picture = picture::allocate_picture(256, 144, layout);
  if (!picture) {
    std::printf("cannot make a %s texture\n", name);
    return;
  }
  picture::fill_black(*picture);
  for (std::uint32_t profile : {encoder::kHevcMain444, encoder::kHevcMain}) {
    auto built =
        Encoder::build(Params{{256, 144, 60, 2000, true, false}, layout, profile}, kProbeVendor);
    if (!built) {
      std::printf("profile %u: refused (%s)\n", profile, built.error().c_str());
      continue;
    }
    report_profile(**built, *picture, profile, layout == picture::PixelFormat::Yuv444, dump);
  }
}

}  // namespace

void probe_codecs() {
  QuietStderr quiet;
  av_log_set_level(AV_LOG_QUIET);
  probe_encoder("H.264", false);
  probe_encoder("HEVC", true);
  probe_decoder();
  std::fflush(stdout);
}

void test444() {
  // This task's entry: NYRO_DUMP444 names a file for the first full-colour frame.
  const char* dump_variable = std::getenv("NYRO_DUMP444");
  const std::string dump = dump_variable != nullptr ? dump_variable : "";
  QuietStderr quiet;
  av_log_set_level(AV_LOG_QUIET);
  try_input("AYUV", picture::PixelFormat::Yuv444, dump);
  try_input("RGB", picture::PixelFormat::Bgra, dump);
  std::fflush(stdout);
}

}  // namespace nyro::host
