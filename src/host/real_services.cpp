#include "host/real_services.h"

#include <cstdio>

#include "host/stream/run.h"
#include "settings/settings.h"
#include "sound/endpoint.h"
#include "sound/sink.h"

namespace nyro::host {

std::vector<std::thread> RealMediaThreads::start(std::shared_ptr<stream::Fanout> fanout,
                                                 std::shared_ptr<stream::Shared> shared,
                                                 const StreamConfig& config) {
  std::vector<std::thread> threads;
  threads.emplace_back([fanout, shared, config] {
    auto result = stream::run(fanout, shared, config);
    shared->stop = true;
    if (!result) std::fprintf(stderr, "[stream] stopped: %s\n", result.error().c_str());
  });
  // Sound and cursor capture are not built yet; their threads end at once.
  threads.emplace_back([] {});
  threads.emplace_back([] {});
  return threads;
}

Status NoDisplay::create_virtual_screen(std::uint32_t, std::uint32_t, std::uint32_t) {
  out_.print("[display] virtual screens are not available in this build");
  return fail("no virtual screen driver");
}

bool NoDisplay::match_player(std::int64_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  out_.print("[display] display-mode matching is not available in this build");
  return false;
}

namespace {
class DropInput final : public Injector {
 public:
  void handle_input_packet(const proto::InputPacket&, const stream::Mapping&, bool) override {}
  void handle_gamepad(const proto::PadState&) override {}
};
}  // namespace

std::unique_ptr<Injector> NoInjectors::make() { return std::make_unique<DropInput>(); }

std::optional<MicDevice> SoundMicOutputs::find(const std::string& wanted) {
  auto found = sound::find_output(wanted);
  if (!found) return std::nullopt;
  return MicDevice{found->id, found->name};
}

Result<std::unique_ptr<MicOutput>> SoundMicOutputs::open(const MicDevice& device,
                                                         std::uint32_t rate) {
  return sound::open_sink(rate, sound::Endpoint{device.id, device.name});
}

void RealLinks::start_offer(std::function<void(Result<link::Hosted>)> done) {
  std::thread([done = std::move(done)] {
    const auto relay = settings::Settings::load().get("relay_server");
    done(link::host(relay));
  }).detach();
}

Result<link::RelayRoom> RealLinks::open_room(const std::string& relay, const link::RoomId& room) {
  return link::relay_host_room(relay, room);
}

}  // namespace nyro::host
