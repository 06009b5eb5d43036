// The X server's screen layout through the RandR extension: outputs, CRTCs and modes, read as
// one snapshot and changed as one layout (the server is grabbed while CRTCs and the screen size
// change, so clients never see a half-made layout). The server's notices of changes to the
// screen, its outputs and CRTCs tell when a change has shown.
#pragma once

#include <xcb/randr.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "x11/connection.h"

namespace nyro::display {

struct RandrMode {
  std::uint32_t id = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t rate = 0;  // Hz, rounded
};

struct RandrCrtc {
  std::uint32_t id = 0;
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  std::uint32_t mode = 0;  // 0: switched off
  std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
  std::vector<std::uint32_t> outputs;
};

struct RandrOutput {
  std::uint32_t id = 0;
  std::string name;
  bool connected = false;
  std::uint32_t crtc = 0;            // 0: not shown
  std::vector<std::uint32_t> crtcs;  // the CRTCs that can drive it
  std::vector<std::uint32_t> modes;  // in the output's order
};

struct ScreenSize {
  std::uint32_t width = 0, height = 0;
  std::uint32_t mm_width = 0, mm_height = 0;
  bool operator==(const ScreenSize&) const = default;
};

struct RandrLayout {
  ScreenSize size;
  std::uint32_t min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  std::uint32_t primary = 0;         // output id, 0: none
  std::vector<RandrOutput> outputs;  // in the server's order
  std::vector<RandrCrtc> crtcs;
  std::vector<RandrMode> modes;  // every mode the server knows

  const RandrOutput* output(const std::string& name) const;
  const RandrOutput* output(std::uint32_t id) const;
  const RandrCrtc* crtc(std::uint32_t id) const;
  const RandrMode* mode(std::uint32_t id) const;
};

// A refresh rate in whole Hz from a mode's dot clock and totals.
std::uint32_t refresh_rate(std::uint32_t dot_clock, std::uint32_t htotal, std::uint32_t vtotal,
                           std::uint32_t mode_flags);

// One CRTC's wanted state in a layout change: `mode` 0 switches it off.
struct CrtcSetting {
  std::uint32_t crtc = 0;
  std::int32_t x = 0, y = 0;
  std::uint32_t mode = 0;
  std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
  std::vector<std::uint32_t> outputs;
};

class Randr {
 public:
  // Connects to the display named by DISPLAY, checks for RandR 1.3 or later and asks for the
  // notices of screen, output and CRTC changes.
  static Result<Randr> open();

  std::uint32_t major_version() const { return major_; }
  std::uint32_t minor_version() const { return minor_; }
  xcb_connection_t* connection() const { return conn_.get(); }
  xcb_window_t root() const { return conn_.root(); }

  // The layout now; the notices received so far are dropped first, as it shows them all.
  Result<RandrLayout> read();

  // Waits for the next notice of a change of the screen, an output or a CRTC; false when none
  // came by `deadline` or the connection broke.
  bool next_change(std::chrono::steady_clock::time_point deadline);

  // Sets the given CRTCs (the others stay as they are) and the screen size: `size` when given,
  // else the bounding box of every lit CRTC afterwards with the current dots per millimetre.
  // `primary` (an output id, 0 for none) is set when given. Failures name the server's code.
  Status apply(const RandrLayout& now, const std::vector<CrtcSetting>& settings,
               std::optional<ScreenSize> size = std::nullopt,
               std::optional<std::uint32_t> primary = std::nullopt);

  // Offers a mode the server knows on an output, or takes it off again.
  Status add_output_mode(std::uint32_t output, std::uint32_t mode);
  Status delete_output_mode(std::uint32_t output, std::uint32_t mode);

  // The CRTC that shows most of the window (0: the root window), or nothing.
  std::optional<std::uint32_t> crtc_of_window(const RandrLayout& layout, std::uint32_t window);

 private:
  explicit Randr(x11::Connection conn) : conn_(std::move(conn)) {}

  // Drops the events received so far; gives whether one was a notice of a change.
  bool drain();

  x11::Connection conn_;
  std::uint32_t major_ = 0, minor_ = 0;
  std::uint8_t first_event_ = 0;  // the extension's first event code
};

}  // namespace nyro::display
