#include "client/system_ports.h"

#include <cstdio>

#include "clip/clip.h"
#include "proto/status.h"
#include "sound/audio_out.h"

namespace nyro::client {

namespace {

class SpeakerStream final : public SoundStream {
 public:
  explicit SpeakerStream(sound::AudioOut out) : out_(std::move(out)) {}
  void play(std::span<const std::uint8_t> frames) override { out_.play(frames); }

 private:
  sound::AudioOut out_;
};

}  // namespace

Result<std::unique_ptr<SoundStream>> SpeakerPort::open(std::uint32_t rate) {
  auto out = sound::AudioOut::open(rate);
  if (!out) return out.take_error();
  return std::unique_ptr<SoundStream>(std::make_unique<SpeakerStream>(std::move(*out)));
}

bool DesktopClipboardPort::set(const std::string& text) { return clip::set(text); }

void StandardLines::status(const proto::StatusLine& line) { proto::status(line); }
void StandardLines::print(std::string_view text) { proto::print_line(text); }

void StandardLines::err(std::string_view line) {
  static proto::StatusWriter writer(stderr);
  writer.print(line);
}

}  // namespace nyro::client
