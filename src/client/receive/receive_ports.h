// What the receive loop drives besides the network: the video decoder, the player window, the
// speakers, the clipboard and the text lines. The session supplies the real ones; tests, fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "client/receive/cursor_scale.h"
#include "core/result.h"
#include "proto/line_sink.h"
#include "sound/sink.h"

namespace nyro::client {

// Decodes complete frames in order and presents the pictures.
class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  // Decodes one encoded frame; returns how many pictures were presented (0 is no error).
  virtual Result<std::uint32_t> decode(std::span<const std::uint8_t> frame, bool hevc,
                                       bool full_color) = 0;
  // The window's client area changed size.
  virtual Status resize(std::uint32_t width, std::uint32_t height) = 0;
};

// The player window as the receive thread sees it: its shared record and its notifications.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // The client area's size as the window thread last wrote it.
  virtual std::pair<std::uint32_t, std::uint32_t> client_size() = 0;
  // New statistics texts: the overlay line and the window title.
  virtual void show_stats(const std::string& overlay, const std::string& title) = 0;
  // A cursor shape arrived: whether the host's cursor is hidden, and a new image when one was
  // made (nothing keeps the current image).
  virtual void show_cursor(bool hidden, std::optional<CursorImage> image) = 0;
  // Ends the session: the window closes.
  virtual void close() = 0;
};

using SoundStream = sound::Sink;

class SoundPort {
 public:
  virtual ~SoundPort() = default;
  // An output at `rate` on the default device.
  virtual Result<std::unique_ptr<SoundStream>> open(std::uint32_t rate) = 0;
};

class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;
  // True when the clipboard holds the text afterwards.
  virtual bool set(const std::string& text) = 0;
};

// Standard output (status lines and lines for people, through the sink both roles share) and
// standard error.
class Lines : public proto::LineSink {
 public:
  virtual void err(std::string_view line) = 0;
};

}  // namespace nyro::client
