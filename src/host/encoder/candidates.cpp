#include <algorithm>
#include <cctype>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "host/encoder/encoder.h"
#include "host/encoder/open_options.h"

namespace nyro::host::encoder {
namespace {

bool is_hardware(const AVCodec* codec) {
  return (codec->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID)) != 0;
}

// Whether the hardware behind an encoder is there at all: a device of one of the kinds it works
// with can be opened. Encoders without such a kind (the V4L2 memory-to-memory wrappers) need a
// video device node. libavcodec lists every encoder it was built with, present or not; one whose
// hardware is missing is not offered, as a card's own encoder would not be.
bool hardware_present(const AVCodec* codec) {
  bool has_kind = false;
  for (int i = 0; const AVCodecHWConfig* hw = avcodec_get_hw_config(codec, i); ++i) {
    if (hw->device_type == AV_HWDEVICE_TYPE_NONE) continue;
    has_kind = true;
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, hw->device_type, nullptr, nullptr, 0) == 0) {
      av_buffer_unref(&device);
      return true;
    }
  }
  if (has_kind) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("video")) return true;
  return false;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::vector<std::string> vendor_words(std::uint32_t vendor) {
  switch (vendor) {
    case 0x10DE:
      return {"nvidia"};
    case 0x1002:
    case 0x1022:
      return {"amd", "radeon"};
    case 0x8086:
      return {"intel", "quick sync"};
    default:
      return {};
  }
}

std::vector<std::size_t> vendor_order(const std::vector<std::string>& descriptions,
                                      std::uint32_t vendor) {
  const std::vector<std::string> words = vendor_words(vendor);
  std::vector<std::size_t> order(descriptions.size());
  std::vector<bool> preferred(descriptions.size());
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    order[i] = i;
    std::string text = lower(descriptions[i]);
    preferred[i] = std::any_of(words.begin(), words.end(), [&](const std::string& w) {
      return text.find(w) != std::string::npos;
    });
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return preferred[a] && !preferred[b]; });
  return order;
}

std::vector<Candidate> candidates(std::uint32_t vendor, bool hevc) {
  const AVCodecID id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  std::vector<Candidate> listed;
  void* it = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&it)) {
    if (codec->id != id || !av_codec_is_encoder(codec) || !is_hardware(codec)) continue;
    if (!hardware_present(codec)) continue;
    std::string description = codec->name;
    if (codec->long_name) description += std::string(" ") + codec->long_name;
    listed.push_back(Candidate{codec, codec->name, description});
  }
  std::vector<std::string> descriptions;
  for (const auto& c : listed) descriptions.push_back(c.description);
  std::vector<Candidate> ranked;
  for (std::size_t i : vendor_order(descriptions, vendor)) ranked.push_back(listed[i]);
  if (!hevc) {
    if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264"))
      ranked.push_back(Candidate{x264, x264->name, x264->long_name ? x264->long_name : ""});
  }
  return ranked;
}

Result<Candidate> find_encoder(std::uint32_t vendor, bool hevc) {
  std::vector<Candidate> list = candidates(vendor, hevc);
  if (list.empty()) return fail("no hardware encoder found for this codec");
  // Opening needs a whole set-up: a usual one for the codec, in the first layout it takes.
  Params usual{{1920, 1080, 60, 20000, hevc, false}, {}, hevc ? kHevcMain : kH264High};
  Error last{""};
  for (const Candidate& c : list) {
    int format = AV_PIX_FMT_NV12;
    if (!takes_format(c.codec, AV_PIX_FMT_NV12) && c.codec->pix_fmts &&
        avcodec_get_hw_config(c.codec, 0) == nullptr)
      format = c.codec->pix_fmts[0];
    auto opened = Encoder::open_format(c.codec, usual, format);
    if (opened) return c;
    last = opened.take_error();
  }
  return last;
}

}  // namespace nyro::host::encoder
