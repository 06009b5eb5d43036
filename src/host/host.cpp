#include "host/host.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "apps/app_window.h"
#include "clip/payload.h"
#include "host/admission.h"
#include "host/spake2_answer.h"
#include "host/stream/fanout.h"
#include "proto/byte_order.h"
#include "proto/config.h"
#include "proto/handshake.h"
#include "proto/key_file.h"
#include "proto/now.h"
#include "proto/wire.h"
#include "settings/settings.h"

namespace nyro::host {

namespace {

constexpr char kPairedFile[] = "paired.txt";
constexpr char kLabelsFile[] = "paired_labels.txt";

std::string six_digits(std::uint32_t pin) {
  char text[16];
  std::snprintf(text, sizeof text, "%06u", pin);
  return text;
}

}  // namespace

Host::Host(proto::Socket socket, HostServices services, HostIdentity identity,
           std::shared_ptr<CommandChannel> commands)
    : socket_(std::move(socket)),
      s_(services),
      identity_(std::move(identity)),
      commands_(std::move(commands)),
      pin_(draw_pin()),
      share_name_(identity_.share_exe),
      room_(std::make_shared<stream::Fanout>(), s_.out, s_.display),
      last_stats_(s_.clock.now()),
      buffer_(kReceiveBuffer) {}

void Host::announce_pin() {
  s_.out.print("  PIN     : " + six_digits(pin_) + "   (needed the first time a device connects)");
  s_.out.status(proto::StatusLine("host")
                    .field("name", identity_.name)
                    .field("ip", local_ip().value_or(""))
                    .field("pin", six_digits(pin_)));
}

void Host::turn() {
  drain_commands();
  maintain();
  auto got = socket_.receive(buffer_);
  if (!got || got->size == 0) return;
  handle_datagram(std::span(buffer_).first(got->size), got->from);
}

void Host::drain_commands() {
  while (auto command = commands_->try_recv()) handle_command(std::move(*command));
}

void Host::maintain() {
  const auto now = s_.clock.now();
  // Silent guests, from the first, until none is left.
  for (bool again = true; again;) {
    again = false;
    for (std::size_t i = 0; i < room_.guests.size(); ++i) {
      if (now - room_.guests[i].last_seen > kSilentGuest) {
        room_.leave(i, " (went silent)");
        again = true;
        break;
      }
    }
  }
  for (auto it = requests_.begin(); it != requests_.end();) {
    if (now - it->second.time >= kRequestLife) {
      s_.out.status(proto::StatusLine("resolved").field("token", it->first));
      it = requests_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(decisions_, [&](const auto& d) { return now - d.second.time >= kDecisionLife; });
  if (room_.pipeline && room_.pipeline->shared->stop) {
    while (!room_.guests.empty()) room_.leave(room_.guests.size() - 1, " (the stream stopped)");
  }
  if (now - last_stats_ >= std::chrono::seconds(1)) {
    if (room_.pipeline) {
      auto& shared = *room_.pipeline->shared;
      const float elapsed = std::chrono::duration<float>(now - last_stats_).count();
      const auto frames = shared.frames.exchange(0);
      const auto bytes = shared.bytes.exchange(0);
      const double fps = frames / static_cast<double>(elapsed);
      const double mbps = static_cast<double>(bytes) * 8 / 1e6 / elapsed;
      s_.out.status(proto::StatusLine("hstats").fixed("fps", fps, 0).fixed("mbps", mbps, 1));
      room_.apply_rate();
      bool forwarded = std::any_of(room_.guests.begin(), room_.guests.end(),
                                   [](const Guest& g) { return g.net; });
      shared.parity_default = forwarded;
    }
    last_stats_ = now;
  }
}

void Host::send_to(std::span<const std::uint8_t> data, const proto::SocketAddress& to) {
  (void)socket_.send_to(data, to);
}

void Host::reply_status(std::uint8_t code, const proto::SocketAddress& to) {
  auto reply =
      proto::HelloStatus::refusal(static_cast<proto::AdmitStatus>(code), identity_.id).encode();
  send_to(reply, to);
}

void Host::handle_datagram(std::span<std::uint8_t> data, const proto::SocketAddress& from) {
  if (data.empty()) return;
  std::optional<std::size_t> guest;
  for (std::size_t i = 0; i < room_.guests.size(); ++i) {
    if (room_.guests[i].link->peer() == from) {
      guest = i;
      break;
    }
  }
  const auto magic = [&] {
    return data.size() >= 5 && std::equal(proto::kMagic.begin(), proto::kMagic.end(), &data[1]);
  };
  switch (data[0]) {
    case 2:
      if (data.size() >= 56 && magic()) handle_hello(data, from, guest);
      return;
    case 9:
      if (magic()) {
        proto::DiscoveryAnswer answer;
        answer.host_id = identity_.id;
        answer.name = identity_.name;
        send_to(answer.encode(), from);
      }
      return;
    case 15:
      if (data.size() >= 14 && magic()) handle_pair_request(data, from);
      return;
    default:
      break;
  }
  if (!guest) return;
  Guest& g = room_.guests[*guest];
  auto opened = proto::open_from_guest(*g.link, g.last_counter, data);
  if (!opened) return;
  g.last_seen = s_.clock.now();
  handle_sealed(*guest, opened->kind, opened->payload);
}

void Host::handle_sealed(std::size_t index, std::uint8_t kind,
                         std::span<const std::uint8_t> payload) {
  Guest& g = room_.guests[index];
  const std::size_t length = payload.size() + proto::kSealOverhead;  // whole datagram
  switch (kind) {
    case 4: {  // Ping
      if (length < 33) return;
      std::array<std::uint8_t, 16> pong{};
      std::copy_n(payload.begin(), 8, pong.begin());
      proto::store_le<std::uint64_t>(&pong[8], proto::now_us());
      g.link->send(proto::PacketKind::Pong, pong);
      return;
    }
    case 6:  // KeyframeRequest
      if (room_.pipeline) room_.pipeline->shared->keyframe_request = true;
      return;
    case 7: {  // InputPacket
      stream::Mapping mapping;
      if (room_.pipeline) mapping = room_.pipeline->shared->get_mapping();
      if (g.injector) g.injector->handle_input_packet(payload, mapping, g.kbm);
      return;
    }
    case 8: {  // PadState
      if (length < 39) return;
      PadReport pad;
      pad.index = payload[0];
      pad.present = payload[1] != 0;
      pad.buttons = proto::load_le<std::uint16_t>(&payload[2]);
      pad.left_trigger = payload[4];
      pad.right_trigger = payload[5];
      pad.lx = proto::load_le<std::int16_t>(&payload[6]);
      pad.ly = proto::load_le<std::int16_t>(&payload[8]);
      pad.rx = proto::load_le<std::int16_t>(&payload[10]);
      pad.ry = proto::load_le<std::int16_t>(&payload[12]);
      if (g.injector) g.injector->handle_gamepad(pad);
      return;
    }
    case 12:  // Bye
      room_.leave(index, "");
      return;
    case 17: {  // RateRequest
      if (length < 29) return;
      g.requested_rate =
          std::clamp<std::uint32_t>(proto::load_le<std::uint32_t>(&payload[0]), 500, 300000);
      room_.apply_rate();
      return;
    }
    case 18: {  // ClipboardText
      if (!g.kbm) return;
      auto copied = clip::decode(payload);
      if (!copied || copied->id == g.last_clip_id) return;
      g.last_clip_id = copied->id;
      // Reported only once the text is really on the clipboard.
      if (!s_.clipboard.set(copied->text)) return;
      s_.out.status(proto::StatusLine("clip")
                        .word("got")
                        .field("id", copied->id)
                        .field("bytes", copied->text.size())
                        .field("from", g.label));
      return;
    }
    case 19:  // MicChunk
      if (length < 35) return;
      handle_mic(g, payload);
      return;
    default:
      return;
  }
}

void Host::handle_mic(Guest& g, std::span<const std::uint8_t> payload) {
  const auto rate = proto::load_le<std::uint32_t>(&payload[4]);
  // A rate no sound output takes would only make failing opens.
  if (rate < 8000 || rate > 192000) return;
  auto samples = payload.subspan(9);
  if (g.mic && g.mic_rate == rate) {
    g.mic->play(samples);
    return;
  }
  if (g.mic_ignored) return;
  const auto now = s_.clock.now();
  if (now < g.mic_retry_at) return;
  const auto token = std::to_string(g.token);
  const std::string wanted = settings::Settings::load().get("mic_device");
  auto device = s_.mics.find(wanted);
  if (!device) {
    s_.out.print("[host] " + g.label + "'s microphone is ignored: no output called \"" + wanted +
                 "\" (install a virtual cable such as VB-CABLE)");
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

void Host::new_pin() {
  pin_ = draw_pin();
  pending_pairs_.clear();
  s_.out.print("[host] too many wrong PIN attempts: new PIN issued");
  announce_pin();
}

void Host::handle_pair_request(std::span<const std::uint8_t> data,
                               const proto::SocketAddress& from) {
  auto request = proto::PairRequest::parse(data);
  if (!request) return;
  const auto now = s_.clock.now();
  const bool net = from.is_ipv4() && from.ip_text() == "127.0.0.2";
  std::string password;
  if (net) {
    if (!hosted_) return;
    switch (link_guard_.attempt(now)) {
      case PairingGuard::Verdict::Proceed:
        break;
      case PairingGuard::Verdict::Rotated:
        link_pending_pairs_.clear();
        s_.out.print("[host] too many pairing attempts through the link: pairing paused");
        [[fallthrough]];
      case PairingGuard::Verdict::Refused:
        reply_status(1, from);
        return;
    }
    password = hosted_->key;
  } else {
    switch (pin_guard_.attempt(now)) {
      case PairingGuard::Verdict::Proceed:
        break;
      case PairingGuard::Verdict::Rotated:
        new_pin();
        [[fallthrough]];
      case PairingGuard::Verdict::Refused:
        reply_status(1, from);
        return;
    }
    password = six_digits(pin_);
  }
  auto answer = spake2_answer(password, request->message);
  if (!answer) return;
  if (net) {
    if (!link_pending_pairs_.contains(request->token) &&
        link_pending_pairs_.size() >= kLinkPendingLimit) {
      auto oldest = std::min_element(
          link_pending_pairs_.begin(), link_pending_pairs_.end(),
          [](const auto& a, const auto& b) { return a.second.time < b.second.time; });
      link_pending_pairs_.erase(oldest);
    }
    link_pending_pairs_[request->token] = PendingKey{answer->key, now};
  } else {
    pending_pairs_[request->token] = answer->key;
  }
  proto::PairAnswer reply;
  reply.message = std::move(answer->message);
  send_to(reply.encode(), from);
}

void Host::handle_hello(std::span<const std::uint8_t> data, const proto::SocketAddress& from,
                        std::optional<std::size_t> guest) {
  auto hello = proto::Hello::parse(data);
  if (!hello) return;
  const auto now = s_.clock.now();
  const bool net = from.is_ipv4() && from.ip_text() == "127.0.0.2";

  // 1. A repetition of the hello that admitted this guest.
  if (guest && room_.guests[*guest].client_nonce == hello->client_nonce) {
    Guest& g = room_.guests[*guest];
    g.last_seen = now;
    send_to(g.admitting_reply, from);
    return;
  }
  // The same hello from another address is a copy, not the player: it changes nothing.
  for (const auto& g : room_.guests)
    if (g.token == hello->token && g.client_nonce == hello->client_nonce) return;

  // 2. The candidate key.
  std::optional<crypto::Key> key;
  bool fresh = false;
  const Offer* offer = nullptr;
  proto::KeyMap stored;
  if (!net) {
    stored = proto::load_keys(kPairedFile);
    if (auto it = stored.find(hello->token); it != stored.end()) {
      key = it->second;
    } else if (auto p = pending_pairs_.find(hello->token); p != pending_pairs_.end()) {
      key = p->second;
      fresh = true;
    }
  } else {
    for (const auto& o : offers_) {
      if (now - o.time >= kOfferLife) continue;  // an expired offer opens nothing
      if (crypto::equal(proto::hello_tag(o.key, hello->client_nonce, hello->token), hello->tag)) {
        offer = &o;
        key = o.key;
        break;
      }
    }
    if (!key) {
      if (auto it = link_keys_.find(hello->token); it != link_keys_.end()) {
        key = it->second;
      } else if (auto p = link_pending_pairs_.find(hello->token); p != link_pending_pairs_.end()) {
        key = p->second.key;
        fresh = true;
      }
    }
  }

  // 3. The check.
  if (!key ||
      !crypto::equal(proto::hello_tag(*key, hello->client_nonce, hello->token), hello->tag)) {
    if (net)
      link_pending_pairs_.erase(hello->token);
    else
      pending_pairs_.erase(hello->token);
    reply_status(1, from);
    return;
  }

  // 4. A fresh key is confirmed.
  if (fresh) {
    if (net) {
      link_pending_pairs_.erase(hello->token);
      link_keys_[hello->token] = *key;
      link_guard_.succeeded();
      s_.out.print("[host] device " + std::to_string(hello->token) + " paired through the link");
    } else {
      pending_pairs_.erase(hello->token);
      stored[hello->token] = *key;
      (void)proto::save_keys(kPairedFile, stored);
      if (std::FILE* f = std::fopen((proto::config_dir() / kLabelsFile).c_str(), "a")) {
        std::fprintf(f, "%llu %s|%lld\n", static_cast<unsigned long long>(hello->token),
                     from.ip_text().c_str(), static_cast<long long>(std::time(nullptr)));
        std::fclose(f);
      }
      pin_guard_.succeeded();
      s_.out.print("[host] paired new device " + from.to_string());
    }
  }

  // 5. The label.
  std::string label;
  bool own = false;
  if (offer) {
    own = offer->own;
    label = own ? offer->label + " (you)" : offer->label;
  } else {
    label = guest_label(hello->name, from.ip_text());
  }

  StreamWish wish{hello->width, hello->height, hello->fps,
                  hello->kbps,  hello->hevc,   hello->full_color};
  const std::uint8_t flags =
      static_cast<std::uint8_t>((hello->hevc ? 1 : 0) | (hello->full_color ? 2 : 0));
  const bool kbm = net ? own : room_.guests.empty();

  // 6. The same device again: the old session goes.
  if (auto same = guest_by_token(hello->token)) {
    room_.leave(*same, " (reconnecting)");
    admit(hello->client_nonce, *key, hello->token, flags, wish, label,
          net ? own : room_.guests.empty(), from, net);
    return;
  }
  // 7. No approval needed. The room's limit holds here too.
  if (own || (!room_.pipeline && !net)) {
    if (room_.guests.size() >= kRoomLimit) {
      reply_status(2, from);
      return;
    }
    admit(hello->client_nonce, *key, hello->token, flags, wish, label, kbm, from, net);
    return;
  }
  // 8. Approval by the owner.
  if (room_.guests.size() >= kRoomLimit) {
    reply_status(2, from);
    return;
  }
  if (auto d = decisions_.find(hello->token); d != decisions_.end()) {
    const bool accepted = d->second.accepted;
    decisions_.erase(d);
    if (accepted) {
      admit(hello->client_nonce, *key, hello->token, flags, wish, label, kbm, from, net);
    } else {
      reply_status(4, from);
    }
    return;
  }
  const bool known = requests_.contains(hello->token);
  requests_[hello->token] = Request{from, now};
  if (!known) {
    const auto token = std::to_string(hello->token);
    s_.out.print("[host] " + label + " (" + from.ip_text() + ") wants to join. Type \"accept " +
                 token + "\" or \"deny " + token + "\".");
    s_.out.status(proto::StatusLine("request")
                      .field("token", token)
                      .field("ip", from.ip_text())
                      .field("net", net)
                      .field("name", label));
  }
  reply_status(3, from);
}

std::optional<std::size_t> Host::guest_by_token(std::uint64_t token) const {
  for (std::size_t i = 0; i < room_.guests.size(); ++i)
    if (room_.guests[i].token == token) return i;
  return std::nullopt;
}

void Host::admit(const std::array<std::uint8_t, 16>& client_nonce, const crypto::Key& key,
                 std::uint64_t token, std::uint8_t flags, const StreamWish& wish, std::string label,
                 bool kbm, const proto::SocketAddress& from, bool net) {
  const auto now = s_.clock.now();
  // The guest's link first: a player that cannot be linked is not admitted, and no stream is
  // started or restarted for it.
  const auto host_nonce = crypto::random_array<16>();
  const auto session = proto::session_key(key, client_nonce, host_nonce);
  auto link = proto::Link::make(socket_, from, session, proto::Role::Host);
  if (!link) {
    s_.out.print("[host] cannot admit " + label + ": " + link.error());
    return;
  }

  if (requests_.erase(token)) s_.out.status(proto::StatusLine("resolved").field("token", token));
  const bool hevc = flags & 1, full_color = flags & 2;
  if (room_.pipeline) {
    const auto& running = room_.pipeline->config;
    if (auto need = restart_need(running, hevc, full_color)) {
      s_.out.print("[host] " + label + " needs " + std::string(*need) + ": restarting the stream");
      auto config = restarted_config(running, hevc);
      stop_pipeline(std::move(room_.pipeline));
      room_.pipeline = start_pipeline(s_.media, s_.out, room_.fanout, config, share_target());
    }
  } else {
    start_stream(stream_config_for(wish));
  }
  if (room_.pipeline) room_.pipeline->shared->keyframe_request = true;

  proto::HelloStatus status;
  status.status = proto::AdmitStatus::Admitted;
  if (room_.pipeline) {
    status.width = static_cast<std::uint16_t>(room_.pipeline->config.width);
    status.height = static_cast<std::uint16_t>(room_.pipeline->config.height);
    status.fps = static_cast<std::uint16_t>(room_.pipeline->config.frame_rate);
  }
  status.host_nonce = host_nonce;
  status.host_id = identity_.id;
  room_.fanout->add(*link);

  const bool first = room_.guests.empty();
  Guest g;
  g.label = std::move(label);
  g.injector = s_.injectors.make();
  g.last_seen = now;
  g.link = *link;
  g.token = token;
  g.client_nonce = client_nonce;
  g.admitting_reply = status.encode();
  g.kbm = kbm;
  g.net = net;
  send_to(g.admitting_reply, from);
  s_.out.print("[host] " + g.label + " (" + from.ip_text() + ") joined" +
               (first ? " and owns the session" : ""));
  s_.out.status(proto::StatusLine("guest")
                    .field("token", token)
                    .field("ip", from.ip_text())
                    .field("kbm", kbm)
                    .field("owner", first)
                    .field("net", net)
                    .field("name", g.label));
  room_.guests.push_back(std::move(g));
}

void Host::start_stream(const StreamConfig& config) {
  const auto settings = settings::Settings::load();
  const auto target = share_target();
  if (settings.on("virtual_display") && target.whole_screen()) {
    auto made = s_.display.create_virtual_screen(config.width, config.height, config.frame_rate);
    if (made) {
      if (room_.virtual_screen) s_.display.release_virtual_screen();
      room_.virtual_screen = true;
    } else {
      s_.out.print("[host] virtual screen unavailable (" + made.error() +
                   "): streaming the real screen");
      s_.out.status(proto::StatusLine("vscreen").word("error"));
    }
  }
  if (!room_.virtual_screen && settings.on("match_res")) {
    if (room_.mode_change) room_.restore_display();
    // The window whose monitor is matched: the shared window while it lives, else the best
    // window of the shared program, else the shared window, else the desktop.
    std::int64_t window = 0;
    if (share_window_ != 0 && apps::is_window(share_window_)) {
      window = share_window_;
    } else if (auto best = share_name_.empty() ? std::nullopt : apps::find_by_exe(share_name_)) {
      window = best->window_id;
    } else {
      window = share_window_;
    }
    if (s_.display.match_player(window, config.width, config.height, config.frame_rate)) {
      room_.mode_change = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // let the display settle
    }
  }
  room_.pipeline = start_pipeline(s_.media, s_.out, room_.fanout, config, target);
}

}  // namespace nyro::host
