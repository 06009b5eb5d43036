// The screens of the X server through its RandR outputs. A mode switch goes through the output's
// CRTC. A virtual screen is a spare output (one the server offers with no monitor on it and
// nothing showing, such as the dummy driver's extra outputs or a driver's virtual outputs) given
// the server's modes and switched on; removing it switches it off and takes those modes away
// again. Waits follow the server's notices of screen, output and CRTC changes.
#pragma once

#include <map>
#include <memory>

#include "display/randr.h"
#include "display/screens.h"

namespace nyro::display {

class XrandrScreens final : public Screens {
 public:
  static Result<std::unique_ptr<XrandrScreens>> open();

  std::vector<ScreenEntry> list() override;
  std::optional<std::string> output_of_window(std::int64_t window) override;
  std::optional<Mode> current(const std::string& output) override;
  std::vector<Mode> modes(const std::string& output) override;
  Result<SavedMode> switch_to(const std::string& output, const Mode& mode) override;
  Status restore(const SavedMode& saved) override;
  bool available() override;
  std::optional<std::string> version() override;
  Result<std::string> add() override;
  Status remove(const std::string& device_name) override;
  Status stage(const Placement& placement) override;
  Status apply() override;
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) override;

 private:
  XrandrScreens(Randr randr, std::uint32_t bits_per_pixel)
      : randr_(std::move(randr)), bits_per_pixel_(bits_per_pixel) {}
  Mode mode_of(const RandrLayout& layout, std::uint32_t id) const;
  std::map<std::uint32_t, std::string> monitor_names();

  Randr randr_;
  std::uint32_t bits_per_pixel_;
  std::vector<Placement> staged_;
  std::map<std::string, std::vector<std::uint32_t>> lent_modes_;  // modes given to spare outputs
};

}  // namespace nyro::display
