#include "host/real_services.h"

#include <cstdio>

#include "clip/clip.h"
#include "host/stream/run.h"
#include "settings/settings.h"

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
  out_.line("[display] virtual screens are not available in this build");
  return fail("no virtual screen driver");
}

bool NoDisplay::match_player(const stream::Target&, std::uint32_t, std::uint32_t, std::uint32_t) {
  out_.line("[display] display-mode matching is not available in this build");
  return false;
}

std::optional<std::string> DesktopClipboard::take_change() { return clip::take_change(); }
void DesktopClipboard::set(const std::string& text) { (void)clip::set(text); }

namespace {
class DropInput final : public Injector {
 public:
  void handle_input_packet(std::span<const std::uint8_t>, const stream::Mapping&, bool) override {}
  void handle_gamepad(const PadReport&) override {}
};
}  // namespace

std::unique_ptr<Injector> NoInjectors::make() { return std::make_unique<DropInput>(); }

// Sound outputs arrive with the sound module; until then no output is found.
std::optional<MicDevice> SoundMicOutputs::find(const std::string&) { return std::nullopt; }
Result<std::unique_ptr<MicOutput>> SoundMicOutputs::open(const MicDevice&, std::uint32_t) {
  return fail("no sound output");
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
