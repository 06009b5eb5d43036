/*
 * Device and Context share one DeviceState holding the thread count. Texture creation goes
 * straight to allocation, and copies run on the processor row by row.
 */
#include "d3d/device.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace nyro::d3d {

struct DeviceState {
  int threads = 1;
};

// A handle without state reports one thread.
int Device::threads() const { return state_ ? state_->threads : 1; }
int Context::threads() const { return state_ ? state_->threads : 1; }

int default_threads() {
  // Half the cores, at most four: the encoder, capture and the rest of the host want the others.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0, and the clamp then gives 1. For example, 12 cores give 6,
  // clamped to 4; 4 cores give 2.
  return std::clamp(cores / 2, 1, 4);
}

Result<DevicePair> create_device(int threads) {
  if (threads < 0) return fail("thread count below zero");
  auto state = std::make_shared<DeviceState>();
  state->threads = threads == 0 ? default_threads() : threads;
  return DevicePair{Device(state), Context(state)};
}

Result<Texture> create_texture(const Device&, std::uint32_t width, std::uint32_t height,
                               PixelFormat format) {
  return allocate_texture(width, height, format);
}

Status Context::copy_resource(const Texture& dst, const Texture& src) const {
  if (!dst || !src) return fail("copy of a missing picture");
  if (dst.width() != src.width() || dst.height() != src.height() || dst.format() != src.format()) {
    return fail("copy between pictures of different size or format");
  }
  // A texture sharing its pixels with the source is already a copy.
  if (dst.same_pixels(src)) return {};
  for (int i = 0; i < src.planes(); ++i) {
    const Plane from = src.plane(i), to = dst.plane(i);
    // Each row copies only `from.row` bytes, because the two strides may differ and the padding
    // past a row is not copied.
    for (std::uint32_t y = 0; y < from.rows; ++y) {
      std::memcpy(to.data + static_cast<std::ptrdiff_t>(to.stride) * y,
                  from.data + static_cast<std::ptrdiff_t>(from.stride) * y, from.row);
    }
  }
  return {};
}

}  // namespace nyro::d3d
