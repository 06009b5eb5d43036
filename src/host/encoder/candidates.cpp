#include <algorithm>
#include <cctype>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "host/encoder/encoder.h"
#include "host/encoder/open_options.h"

namespace nyro::host::encoder {
namespace {

bool is_hardware(const AVCodec* codec) {
  return (codec->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID)) != 0;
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
  Params usual{1920, 1080, 60, 20000, hevc, {}, hevc ? kHevcMain : kH264High};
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
