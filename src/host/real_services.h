// The services of the real host process.
#pragma once

#include <memory>

#include "host/input/pad_bus.h"
#include "host/links.h"
#include "host/services.h"
#include "proto/line_sink.h"

namespace nyro::host {

// Video (the capture pipeline), sound and cursor threads.
class RealMediaThreads final : public MediaThreads {
 public:
  explicit RealMediaThreads(proto::LineSink& out) : out_(out) {}
  std::vector<std::thread> start(std::shared_ptr<stream::Fanout> fanout,
                                 std::shared_ptr<stream::Shared> shared,
                                 const StreamConfig& config) override;

 private:
  proto::LineSink& out_;
};

// Virtual screens and display-mode matching are not built yet: each use says so.
class NoDisplay final : public Display {
 public:
  explicit NoDisplay(proto::LineSink& out) : out_(out) {}
  Status create_virtual_screen(std::uint32_t, std::uint32_t, std::uint32_t) override;
  void release_virtual_screen() override {}
  bool match_player(std::int64_t, std::uint32_t, std::uint32_t, std::uint32_t) override;
  void restore() override {}

 private:
  proto::LineSink& out_;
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
