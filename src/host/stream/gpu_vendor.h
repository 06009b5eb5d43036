// The PCI vendor of the graphics card, which ranks the hardware encoders.
#pragma once

#include <cstdint>
#include <string>

namespace nyro::host::stream {

// The vendor id of the first graphics card the kernel lists under `drm_dir`
// (normally /sys/class/drm); 0 when there is none or it cannot be read.
std::uint32_t gpu_vendor(const std::string& drm_dir = "/sys/class/drm");

}  // namespace nyro::host::stream
