// The receive loop's ports on this system: the speakers, the clipboard and the standard streams.
#pragma once

#include "client/receive/receive_ports.h"

namespace nyro::client {

// Sound on the default output device.
class SpeakerPort final : public SoundPort {
 public:
  Result<std::unique_ptr<SoundStream>> open(std::uint32_t rate) override;
};

// Text from the host goes onto the desktop clipboard.
class DesktopClipboardPort final : public ClipboardPort {
 public:
  bool set(const std::string& text) override;
};

// Standard output through the status-line writer, standard error line by line.
class StandardLines final : public Lines {
 public:
  void status(const proto::StatusLine& line) override { out_.status(line); }
  void print(std::string_view text) override { out_.print(text); }
  void err(std::string_view line) override;

 private:
  proto::StdoutSink out_;
};

}  // namespace nyro::client
