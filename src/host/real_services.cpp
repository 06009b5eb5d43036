/*
 * Connects the host's services to the capture, encoder, display, input, sound and relay code.
 * RealMediaThreads starts three threads that share one Fanout and one Shared state. RealDisplay
 * opens the screens on first use and keeps them. RealLinks runs each offer on its own jthread; the
 * offers sit in a list guarded by mu_, each with a done flag that lets finished ones be pruned.
 */
#include "host/real_services.h"

#include <cstdio>

#include "host/audio/capture.h"
#include "host/cursor/capture.h"
#include "host/encoder/encoder.h"
#include "host/input/uinput_pads.h"
#include "host/stream/run.h"
#include "settings/source.h"
#include "sound/endpoint.h"
#include "sound/sink.h"

namespace nyro::host {

bool RealMediaThreads::encodes_hevc() {
  // The encoders and their devices do not change while the host runs: looked for once.
  static const bool found = !encoder::candidates(0, true).empty();
  return found;
}

std::vector<std::thread> RealMediaThreads::start(std::shared_ptr<stream::Fanout> fanout,
                                                 std::shared_ptr<stream::Shared> shared,
                                                 const StreamConfig& config) {
  std::vector<std::thread> threads;
  // The lambdas copy the shared pointers, so fanout and shared live as long as any thread; out_ is
  // captured by reference and must outlive the threads.
  threads.emplace_back([fanout, shared, config, &out = out_] {
    auto result = stream::run(fanout, shared, config, out);
    // The flag is set however the video loop ends, so the other threads, which hold the same
    // Shared, can see that the stream stopped.
    shared->stop = true;
    if (!result) std::fprintf(stderr, "[stream] stopped: %s\n", result.error().c_str());
  });
  threads.emplace_back([fanout, shared] { audio::sound_thread(fanout, shared); });
  threads.emplace_back([fanout, shared] { cursor::run(fanout, shared); });
  return threads;
}

Result<display::Screens*> RealDisplay::screens() {
  // Only a successful open is kept; after a failure, the next call tries again.
  if (!screens_) {
    auto opened = display::XrandrScreens::open();
    if (!opened) return opened.take_error();
    screens_ = std::move(*opened);
  }
  return screens_.get();
}

DesktopInjectors::DesktopInjectors(proto::LineSink& out)
    : out_(out), pads_(std::make_shared<input::UinputBus>()) {}

std::unique_ptr<input::Injector> DesktopInjectors::make() {
  return input::make_desktop_injector(pads_, input::standard_lines(out_));
}

std::optional<MicDevice> SoundMicOutputs::find(const std::string& wanted) {
  auto found = sound::find_output(wanted);
  if (!found) return std::nullopt;
  return MicDevice{found->id, found->name};
}

Result<std::unique_ptr<MicOutput>> SoundMicOutputs::open(const MicDevice& device,
                                                         std::uint32_t rate) {
  return sound::open_sink(rate, sound::Endpoint{device.id, device.name});
}

RealLinks::~RealLinks() {
  // The offers are swapped out under the lock and destroyed after it is released, so the joins,
  // which wait for link::host to return, happen with mu_ free.
  std::list<Offer> offers;
  {
    std::lock_guard lock(mu_);
    offers.swap(offers_);
  }
  // Each jthread is asked to stop and joined as the list goes.
}

void RealLinks::start_offer(std::function<void(Result<link::Hosted>)> done) {
  std::lock_guard lock(mu_);
  // Offers that have finished are joined here, so the list stays short.
  offers_.remove_if([](const Offer& offer) { return offer.done->load(); });
  // The thread sets this flag and start_offer reads it to prune, so both hold it by shared
  // pointer.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  offers_.push_back(Offer{
      std::jthread([done = std::move(done), finished, relay = settings_.load().get("relay_server"),
                    &out = out_](std::stop_token stop) {
        link::HostOptions options;
        // The jthread's stop token goes into the options, so destroying an offer asks link::host
        // to stop.
        options.stop = stop;
        done(link::host(relay, out, options));
        // The flag is set only after done has run, so an offer is pruned only once its callback
        // has returned.
        finished->store(true);
      }),
      finished});
}

Result<link::RelayRoom> RealLinks::open_room(const std::string& relay, const link::RoomId& room) {
  return link::relay_host_room(relay, room);
}

}  // namespace nyro::host
