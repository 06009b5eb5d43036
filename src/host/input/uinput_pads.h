// Virtual controllers made with the kernel's uinput device.
#pragma once

#include <string>

#include "host/input/pad_bus.h"

namespace nyro::host::input {

class UinputBus final : public PadBus {
 public:
  explicit UinputBus(std::string device = "/dev/uinput") : device_(std::move(device)) {}
  Result<std::unique_ptr<VirtualPad>> plug() override;
  std::string hint() const override {
    return "uinput missing? load the uinput module and let this user write " + device_;
  }

 private:
  std::string device_;
};

}  // namespace nyro::host::input
