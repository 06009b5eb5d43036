// The services of the real host process.
#pragma once

#include "host/links.h"
#include "host/services.h"
#include "proto/line_sink.h"

namespace nyro::host {

// Video (the capture pipeline), sound and cursor threads.
class RealMediaThreads final : public MediaThreads {
 public:
  std::vector<std::thread> start(std::shared_ptr<stream::Fanout> fanout,
                                 std::shared_ptr<stream::Shared> shared,
                                 const StreamConfig& config) override;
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

// Input injection is not built yet: input is received and dropped.
class NoInjectors final : public Injectors {
 public:
  std::unique_ptr<Injector> make() override;
};

}  // namespace nyro::host
