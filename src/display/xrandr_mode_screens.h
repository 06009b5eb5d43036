// Display modes on the X server's RandR outputs; the switch goes through the output's CRTC.
#pragma once

#include <memory>

#include "display/mode_screens.h"
#include "display/randr.h"

namespace nyro::display {

// Serves ModeScreens over RandR. It has no virtual-screen or staging calls, only mode queries and
// switches.
class XrandrModeScreens final : public ModeScreens {
 public:
  // Fails when Randr::open fails, for example when no display is reachable or the server's RandR
  // version is below 1.3.
  static Result<std::unique_ptr<XrandrModeScreens>> open();

  std::optional<std::string> output_of_window(std::int64_t window) override;
  std::optional<Mode> current(const std::string& output) override;
  std::vector<Mode> modes(const std::string& output) override;
  Result<SavedMode> switch_to(const std::string& output, const Mode& mode) override;
  Status restore(const SavedMode& saved) override;

 private:
  // Only open builds one, so randr_ always holds an open connection.
  XrandrModeScreens(Randr randr, std::uint32_t bits_per_pixel)
      : randr_(std::move(randr)), bits_per_pixel_(bits_per_pixel) {}
  Mode mode_of(const RandrLayout& layout, std::uint32_t id) const;

  Randr randr_;
  // Read at open, and shared by every mode the screen offers.
  std::uint32_t bits_per_pixel_;
};

}  // namespace nyro::display
