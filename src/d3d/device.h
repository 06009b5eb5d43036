// The graphics device of the video path: makes textures and runs conversions.
//
// This build converts on the processor (libswscale and a few loops of our own); the device and
// its context are the seam where a graphics-card backend would fit later. Both are cheap handles
// to one shared record and may be used from several threads at once; textures are not locked,
// so one texture is written by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "core/result.h"
#include "d3d/texture.h"

namespace nyro::d3d {

struct DeviceState;

class Device {
 public:
  explicit Device(std::shared_ptr<const DeviceState> state) : state_(std::move(state)) {}
  // How many threads one conversion uses.
  int threads() const;

 private:
  std::shared_ptr<const DeviceState> state_;
};

// The device's immediate context: where copies, clears and draws run.
class Context {
 public:
  explicit Context(std::shared_ptr<const DeviceState> state) : state_(std::move(state)) {}
  int threads() const;
  // Copies src's pixels into dst (same size and format), like a whole-resource copy.
  Status copy_resource(const Texture& dst, const Texture& src) const;

 private:
  std::shared_ptr<const DeviceState> state_;
};

struct DevicePair {
  Device device;
  Context context;
};

// The number of threads a conversion of the host's pipeline uses when nothing else is asked.
int default_threads();

// A device for video work. threads 0 takes default_threads().
Result<DevicePair> create_device(int threads = 0);

// A texture of the given size and format on the device (contents undefined).
Result<Texture> create_texture(const Device& device, std::uint32_t width, std::uint32_t height,
                               PixelFormat format);

}  // namespace nyro::d3d
