/*
 * Connects the receive ports to the sound sink, the desktop clipboard and, through one status
 * writer made on first use, standard error.
 */
#include "client/system_ports.h"

#include <cstdio>

#include "clip/clip.h"
#include "proto/status.h"
#include "sound/sink.h"

namespace nyro::client {

Result<std::unique_ptr<SoundStream>> SpeakerPort::open(std::uint32_t rate) {
  return sound::open_sink(rate);
}

bool DesktopClipboardPort::set(const std::string& text) { return clip::set(text); }

void StandardLines::err(std::string_view line) {
  static proto::StatusWriter writer(stderr);
  writer.print(line);
}

}  // namespace nyro::client
