// The X server's pointer through the XFIXES extension: the cursor's picture and a number that
// changes with it, learnt from the server's cursor-change notices without a round trip.
#pragma once

#include <memory>

#include "core/result.h"
#include "host/cursor/source.h"
#include "x11/connection.h"

namespace nyro::host::cursor {

class XFixesSource final : public CursorSource {
 public:
  // Connects to the display named by DISPLAY; fails without one or without XFIXES.
  static Result<std::unique_ptr<XFixesSource>> open();

  std::optional<std::uint32_t> serial() override;
  std::optional<CursorImage> image() override;

 private:
  XFixesSource(x11::Connection conn, std::uint8_t first_event)
      : conn_(std::move(conn)), first_event_(first_event) {}

  x11::Connection conn_;
  std::uint8_t first_event_;
  std::optional<std::uint32_t> serial_;  // the last one the server told
};

}  // namespace nyro::host::cursor
