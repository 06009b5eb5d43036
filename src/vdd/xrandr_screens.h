// Virtual screens on the X server: a spare RandR output (one the server offers with no monitor
// on it and nothing showing, such as the dummy driver's extra outputs or a driver's virtual
// outputs) is given the server's modes and switched on; removing it switches it off and takes
// those modes away again.
#pragma once

#include <map>
#include <memory>

#include "display/randr.h"
#include "vdd/screens.h"

namespace nyro::vdd {

class XrandrScreens final : public Screens {
 public:
  static Result<std::unique_ptr<XrandrScreens>> open();

  bool available() override;
  std::optional<std::string> version() override;
  Result<std::string> add() override;
  Status remove(const std::string& device_name) override;
  std::vector<ScreenEntry> list() override;
  std::vector<ScreenMode> modes_of(const std::string& device_name) override;
  bool find(const std::string& device_name) override;
  Status stage(const Placement& placement) override;
  Status apply() override;

 private:
  explicit XrandrScreens(display::Randr randr) : randr_(std::move(randr)) {}
  std::map<std::uint32_t, std::string> monitor_names();

  display::Randr randr_;
  std::vector<Placement> staged_;
  std::map<std::string, std::vector<std::uint32_t>> lent_modes_;  // modes given to spare outputs
};

}  // namespace nyro::vdd
