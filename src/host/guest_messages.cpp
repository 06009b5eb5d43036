// The sealed messages of admitted guests: pings, key-frame requests, input, gamepads, goodbyes,
// rate requests, copied text and microphone sound.
#include <string>

#include "clip/payload.h"
#include "host/host.h"
#include "proto/now.h"
#include "settings/settings.h"

namespace nyro::host {

namespace {

// How to make the sink that the settings name by default; also said when they name another
// output, which then is not "it".
std::string players_sink_hint() {
  const std::string sink(settings::kPlayersSink);
  return "make one with \"pactl load-module module-null-sink sink_name=" + sink +
         " sink_properties=device.description=" + sink +
         "\", the settings' default, and let games record from its monitor";
}

}  // namespace

void Host::handle_sealed(std::size_t index, proto::PacketKind kind,
                         std::span<const std::uint8_t> payload) {
  Guest& g = room_.guest(index);
  switch (kind) {
    case proto::PacketKind::Ping:
      if (auto ping = proto::Ping::parse(payload)) {
        g.link->send(proto::PacketKind::Pong,
                     proto::Pong{ping->clock_us, proto::now_us()}.encode());
      }
      return;
    case proto::PacketKind::KeyframeRequest:
      if (room_.pipeline()) room_.pipeline()->shared->keyframe_request = true;
      return;
    case proto::PacketKind::InputPacket:
      if (auto input = proto::InputPacket::parse(payload)) {
        stream::Mapping mapping;
        if (room_.pipeline()) mapping = room_.pipeline()->shared->get_mapping();
        if (g.injector) g.injector->handle_input_packet(*input, mapping, g.kbm);
      }
      return;
    case proto::PacketKind::PadState:
      if (auto pad = proto::PadState::parse(payload)) {
        // A game's rumble goes back to the guest whose pad it is, from the pad's own thread.
        if (g.injector) {
          g.injector->handle_gamepad(*pad, [link = g.link](const proto::Rumble& r) {
            link->send(proto::PacketKind::Rumble, r.encode());
          });
        }
      }
      return;
    case proto::PacketKind::Bye:
      room_.leave(index, "");
      return;
    case proto::PacketKind::RateRequest:
      if (auto rate = proto::RateRequest::parse(payload)) {
        g.requested_rate = rate->clamped_kbps();
        room_.apply_rate();
      }
      return;
    case proto::PacketKind::ClipboardText: {
      if (!g.kbm) return;
      auto copied = clip::decode(payload);
      if (!copied || copied->id == g.last_clip_id) return;
      g.last_clip_id = copied->id;
      // Reported only once the text is really on the clipboard.
      command::ClipWritten written{copied->id, copied->text.size(), g.label};
      s_.clipboard.set(std::move(copied->text),
                       [channel = commands_, written = std::move(written)](bool ok) {
                         if (ok) channel->send(written);
                       });
      return;
    }
    case proto::PacketKind::MicChunk:
      if (auto chunk = proto::MicChunk::parse(payload)) handle_mic(g, *chunk);
      return;
    default:
      return;
  }
}

void Host::handle_mic(Guest& g, const proto::MicChunk& chunk) {
  const auto rate = chunk.rate;
  // A rate no sound output takes would only make failing opens.
  if (rate < 8000 || rate > 192000) return;
  const auto samples = chunk.sample_bytes;
  if (g.mic && g.mic_rate == rate) {
    g.mic->play(samples);
    return;
  }
  if (g.mic_ignored) return;
  const auto now = s_.clock.now();
  if (now < g.mic_retry_at) return;
  const auto token = std::to_string(g.token);
  const std::string wanted = s_.settings.load().get("mic_device");
  auto device = s_.mics.find(wanted);
  if (!device) {
    s_.out.print("[host] " + g.label + "'s microphone is ignored: no output called \"" + wanted +
                 "\" (" + players_sink_hint() + ")");
    s_.out.status(proto::StatusLine("mic").field("token", token).field("device", ""));
    g.mic_ignored = true;
    return;
  }
  auto opened = s_.mics.open(*device, rate);
  if (!opened) {
    s_.out.print("[host] cannot open " + device->name + ": " + opened.error());
    g.mic_retry_at = now + std::chrono::seconds(1);
    return;
  }
  s_.out.print("[host] " + g.label + "'s microphone -> " + device->name);
  s_.out.status(proto::StatusLine("mic").field("token", token).field("device", device->name));
  g.mic = std::move(*opened);
  g.mic_rate = rate;
  g.mic->play(samples);
}

}  // namespace nyro::host
