// The services of the real host process.
#pragma once

#include <memory>

#include "display/xrandr_screens.h"
#include "host/input/pad_bus.h"
#include "host/links.h"
#include "host/services.h"
#include "proto/line_sink.h"

namespace nyro::host {

// Video (the capture pipeline), sound and cursor threads.
class RealMediaThreads final : public MediaThreads {
 public:
  // The video thread's lines go to `out`, which outlives the threads.
  explicit RealMediaThreads(proto::LineSink& out) : out_(out) {}
  bool encodes_hevc() override;
  std::vector<std::thread> start(std::shared_ptr<stream::Fanout> fanout,
                                 std::shared_ptr<stream::Shared> shared,
                                 const StreamConfig& config) override;

 private:
  proto::LineSink& out_;
};

// The X server's RandR outputs, opened on first use and kept for the process's life.
class RealDisplay final : public Display {
 public:
  Result<display::Screens*> screens() override;

 private:
  std::unique_ptr<display::XrandrScreens> screens_;
};

// Guests' microphones on the sound server's outputs.
class SoundMicOutputs final : public MicOutputs {
 public:
  std::optional<MicDevice> find(const std::string& wanted) override;
  Result<std::unique_ptr<MicOutput>> open(const MicDevice& device, std::uint32_t rate) override;
};

// Guests' keyboard and mouse on this desktop session (XTest) and their gamepads as uinput
// controllers, one pad bus for the whole process.
class DesktopInjectors final : public Injectors {
 public:
  explicit DesktopInjectors(proto::LineSink& out);
  std::unique_ptr<input::Injector> make() override;

 private:
  proto::LineSink& out_;
  std::shared_ptr<input::PadBus> pads_;
};

}  // namespace nyro::host
