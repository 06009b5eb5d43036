// How each family of libavcodec encoders is set up for low delay, constant rate and no B-frames.
#pragma once

#include <string>

#include "host/encoder/profiles.h"

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;

namespace nyro::host::encoder {

// How many threads a software encoder (libx264, libx265) runs on.
int software_encoder_threads();

// Whether the encoder takes pictures in this libavutil pixel format as they are (in memory).
bool takes_format(const AVCodec* codec, int av_format);

// An option dictionary for avcodec_open2, freed with its owner.
struct Dictionary {
  AVDictionary* d = nullptr;
  Dictionary() = default;
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
  ~Dictionary();
  void set(const char* key, const std::string& value);
};

// The options (and context fields) of the encoder named `name` for this profile.
void family_options(const std::string& name, const ProfileSetting& profile, Dictionary& opts,
                    AVCodecContext* ctx);

}  // namespace nyro::host::encoder
