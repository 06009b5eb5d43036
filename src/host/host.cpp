#include "host/host.h"

#include <algorithm>

#include "clip/payload.h"
#include "host/admission.h"
#include "host/host_name.h"
#include "proto/handshake.h"
#include "proto/now.h"
#include "proto/wire.h"
#include "settings/settings.h"

namespace nyro::host {

Host::Host(proto::Socket socket, HostServices services, HostIdentity identity,
           std::shared_ptr<CommandChannel> commands, HostSwitches switches)
    : socket_(std::move(socket)),
      s_(services),
      identity_(std::move(identity)),
      commands_(std::move(commands)),
      pairing_(s_.out, [this] { announce_pin(); }),
      share_name_(identity_.share_exe),
      room_(s_.out, s_.display, s_.media, s_.windows, s_.settings, switches.fec),
      last_stats_(s_.clock.now()),
      buffer_(kReceiveBuffer) {
  // A name the discovery answer cannot carry would leave the host silently unfound: cut it, and
  // say so once. The banner and the "@host" lines show the cut name too.
  if (identity_.name.size() > kMaxNameBytes) {
    const std::size_t full = identity_.name.size();
    identity_.name = fit_name(identity_.name);
    s_.out.print("[host] the name is " + std::to_string(full) +
                 " bytes long, more than a discovery answer carries: players see its first " +
                 std::to_string(identity_.name.size()) + " bytes");
  }
}

void Host::announce_pin() {
  s_.out.print("  PIN     : " + pairing_.pin_text() +
               "   (needed the first time a device connects)");
  s_.out.status(proto::StatusLine("host")
                    .field("name", identity_.name)
                    .field("ip", local_ip().value_or(""))
                    .field("pin", pairing_.pin_text()));
}

void Host::turn() {
  drain_commands();
  if (stopped_) return;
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
    for (std::size_t i = 0; i < room_.guests().size(); ++i) {
      if (now - room_.guests()[i].last_seen > kSilentGuest) {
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
  if (room_.pipeline() && room_.pipeline()->shared->stop) {
    while (!room_.guests().empty()) room_.leave(room_.guests().size() - 1, " (the stream stopped)");
  }
  if (now - last_stats_ >= std::chrono::seconds(1)) {
    if (room_.pipeline()) {
      auto& shared = *room_.pipeline()->shared;
      const float elapsed = std::chrono::duration<float>(now - last_stats_).count();
      const auto frames = shared.frames.exchange(0);
      const auto bytes = shared.bytes.exchange(0);
      const double fps = frames / static_cast<double>(elapsed);
      const double mbps = static_cast<double>(bytes) * 8 / 1e6 / elapsed;
      s_.out.status(proto::StatusLine("hstats").fixed("fps", fps, 0).fixed("mbps", mbps, 1));
      room_.apply_rate();
      const bool forwarded = std::any_of(room_.guests().begin(), room_.guests().end(),
                                         [](const Guest& g) { return g.net; });
      shared.parity_default = forwarded;
    }
    last_stats_ = now;
  }
}

void Host::send_to(std::span<const std::uint8_t> data, const proto::SocketAddress& to) {
  (void)socket_.send_to(data, to);
}

void Host::reply_status(proto::AdmitStatus status, const proto::SocketAddress& to) {
  auto reply = proto::HelloStatus::refusal(status, identity_.id).encode();
  send_to(reply, to);
}

void Host::handle_datagram(std::span<std::uint8_t> data, const proto::SocketAddress& from) {
  if (data.empty()) return;
  const auto guest = room_.find_peer(from);
  switch (static_cast<proto::PacketKind>(data[0])) {
    case proto::PacketKind::Hello:
      if (auto hello = proto::Hello::parse(data)) handle_hello(*hello, from, guest);
      return;
    case proto::PacketKind::DiscoveryProbe:
      if (proto::DiscoveryProbe::matches(data)) {
        proto::DiscoveryAnswer answer;
        answer.host_id = identity_.id;
        answer.name = identity_.name;
        send_to(answer.encode(), from);
      }
      return;
    case proto::PacketKind::PairRequest:
      if (auto request = proto::PairRequest::parse(data)) handle_pair_request(*request, from);
      return;
    default:
      break;
  }
  if (!guest) return;
  Guest& g = room_.guest(*guest);
  auto opened = proto::open_from_guest(*g.link, g.last_counter, data);
  if (!opened) return;
  g.last_seen = s_.clock.now();
  handle_sealed(*guest, static_cast<proto::PacketKind>(opened->kind), opened->payload);
}

void Host::handle_pair_request(const proto::PairRequest& request,
                               const proto::SocketAddress& from) {
  const bool net = through_link(from);
  const std::optional<std::string> link_key =
      hosted_ ? std::optional<std::string>(hosted_->key) : std::nullopt;
  auto outcome = pairing_.request(request, net, link_key, s_.clock.now());
  switch (outcome.reply) {
    case Pairing::Reply::None:
      return;
    case Pairing::Reply::Refuse:
      reply_status(proto::AdmitStatus::PinNeeded, from);
      return;
    case Pairing::Reply::Answer:
      send_to(outcome.answer.encode(), from);
      return;
  }
}

bool Host::is_copy(const proto::Hello& hello, const proto::SocketAddress& from) const {
  if (nonces_.is_copy(hello.token, hello.client_nonce, from)) return true;
  // The nonce record can lose a waiting hello's nonce to a flood of proofs under its token; the
  // request and the answer keep theirs as long as they last.
  const auto elsewhere = [&](const Asker& asker) {
    return asker.nonce == hello.client_nonce && !(asker.from == from);
  };
  if (auto it = requests_.find(hello.token); it != requests_.end() && elsewhere(it->second.asker))
    return true;
  if (auto it = decisions_.find(hello.token); it != decisions_.end() && elsewhere(it->second.asker))
    return true;
  return false;
}

void Host::handle_hello(const proto::Hello& hello, const proto::SocketAddress& from,
                        std::optional<std::size_t> guest) {
  const auto now = s_.clock.now();
  const bool net = through_link(from);

  // A repetition of the hello that admitted this guest.
  if (guest && room_.guest(*guest).client_nonce == hello.client_nonce) {
    Guest& g = room_.guest(*guest);
    g.last_seen = now;
    send_to(g.admitting_reply, from);
    return;
  }
  // Checked before any key is tried: a copy changes nothing.
  if (is_copy(hello, from)) return;

  auto proof = prove_hello(hello, net, pairing_.keys_for(hello.token, net), offers_, now);
  if (!proof) {
    reply_status(proto::AdmitStatus::PinNeeded, from);
    return;
  }
  nonces_.proved(hello.token, hello.client_nonce, from,
                 proof->offer ? ProvenNonces::Key::Offer : ProvenNonces::Key::Token, live_tokens());
  // A key for a token that has none is the device's from now on; one that would replace the
  // token's paired key waits until its device is let in.
  if (proof->fresh && !proof->replaces_paired) confirm_key(hello.token, proof->key, net, from);

  const bool own = proof->offer && proof->offer->own;
  std::string label;
  if (proof->offer) {
    label = own ? proof->offer->label + " (you)" : proof->offer->label;
  } else {
    label = guest_label(hello.name, from.ip_text());
  }
  const auto playing = room_.find_token(hello.token);
  Admitting admitting;
  admitting.hello = hello;
  admitting.key = proof->key;
  admitting.label = std::move(label);
  admitting.from = from;
  admitting.net = net;
  admitting.own = own;
  admitting.paired = !proof->fresh && !proof->offer;
  admitting.replaces_paired = proof->replaces_paired;
  // Only the key its session was let in with brings a device back in its own place; any other key
  // under its token is another device, which asks like any newcomer.
  admitting.same_device = playing && room_.guest(*playing).pair_key == proof->key;

  const auto decision = decisions_.find(hello.token);
  AdmissionFacts facts;
  facts.net = net;
  facts.own = own;
  facts.streaming = room_.pipeline() != nullptr;
  facts.guests = room_.guests().size();
  facts.same_device = admitting.same_device;
  // The owner answered for the key that asked.
  const bool answered = decision != decisions_.end() && decision->second.asker.key == proof->key;
  if (answered) facts.owner_decision = decision->second.accepted;
  switch (decide_admission(facts)) {
    case Admission::Replace:
    case Admission::Admit:
      admit(std::move(admitting));
      return;
    case Admission::AdmitApproved:
      decisions_.erase(decision);
      admit(std::move(admitting));
      return;
    case Admission::Declined:
      decisions_.erase(decision);
      reply_status(proto::AdmitStatus::Declined, from);
      return;
    case Admission::RoomFull:
      reply_status(proto::AdmitStatus::RoomFull, from);
      return;
    case Admission::AwaitingApproval:
      ask_owner(admitting);
      reply_status(proto::AdmitStatus::AwaitingApproval, from);
      return;
  }
}

std::function<bool(std::uint64_t)> Host::live_tokens() const {
  return [this](std::uint64_t token) { return room_.find_token(token).has_value(); };
}

void Host::confirm_key(std::uint64_t token, const crypto::Key& key, bool net,
                       const proto::SocketAddress& from) {
  if (auto confirmed = pairing_.confirm(token, key, net, from); !confirmed)
    s_.out.print("[host] cannot save the key of device " + from.to_string() + ": " +
                 confirmed.error());
}

void Host::ask_owner(const Admitting& a) {
  const auto token = a.hello.token;
  const auto request = requests_.find(token);
  const auto decision = decisions_.find(token);
  if (decision != decisions_.end() && decision->second.asker.key != a.key) return;
  const bool known = request != requests_.end() && request->second.asker.key == a.key;
  if (request != requests_.end() && !known) {
    // Another key holds the request: the token's paired key takes it over from a key made by
    // pairing or an offer, so that these cannot keep the known device out; any other key waits.
    const bool takes_over = a.paired && !request->second.asker.paired;
    if (!takes_over) return;
  }
  requests_[token] = Request{Asker{a.key, a.paired, a.from, a.hello.client_nonce}, s_.clock.now()};
  if (known) return;
  const auto token_text = std::to_string(token);
  const auto ip = a.from.ip_text();
  s_.out.print("[host] " + a.label + " (" + ip + ") wants to join. Type \"accept " + token_text +
               "\" or \"deny " + token_text + "\".");
  s_.out.status(proto::StatusLine("request")
                    .field("token", token_text)
                    .field("ip", ip)
                    .field("net", a.net)
                    .field("name", a.label));
}

void Host::admit(Admitting a) {
  const auto now = s_.clock.now();
  const auto token = a.hello.token;
  const auto& from = a.from;
  // The guest's link first: a player that cannot be linked is not admitted, and no stream is
  // started or restarted for it.
  const auto host_nonce = crypto::random_array<16>();
  const auto session = proto::session_key(a.key, a.hello.client_nonce, host_nonce);
  auto link = proto::Link::make(socket_, from, session, proto::Role::Host);
  if (!link) {
    s_.out.print("[host] cannot admit " + a.label + ": " + link.error());
    return;
  }

  // Its own request ends; another device's under the same token stays.
  if (auto request = requests_.find(token);
      request != requests_.end() && request->second.asker.key == a.key) {
    requests_.erase(request);
    s_.out.status(proto::StatusLine("resolved").field("token", token));
  }
  // A session under the same token ends: the device's own earlier one, or that of the device
  // whose token a newcomer the owner let in has taken.
  if (auto old = room_.find_token(token))
    room_.leave(*old, a.same_device ? " (reconnecting)" : " (replaced by a new device)");
  if (a.replaces_paired) confirm_key(token, a.key, a.net, from);
  // The keyboard goes to a device of the host's own account through the link, and to the first
  // guest on the local network.
  const bool kbm = a.net ? a.own : room_.guests().empty();
  room_.serve(a.label,
              StreamConfig{a.hello.width, a.hello.height, a.hello.fps, a.hello.kbps, a.hello.hevc,
                           a.hello.full_color},
              share_target());

  proto::HelloStatus status;
  status.status = proto::AdmitStatus::Admitted;
  if (const auto* pipeline = room_.pipeline()) {
    status.width = static_cast<std::uint16_t>(pipeline->config.width);
    status.height = static_cast<std::uint16_t>(pipeline->config.height);
    status.fps = static_cast<std::uint16_t>(pipeline->config.frame_rate);
  }
  status.host_nonce = host_nonce;
  status.host_id = identity_.id;

  const bool first = room_.guests().empty();
  Guest g;
  g.label = std::move(a.label);
  g.injector = s_.injectors.make();
  g.last_seen = now;
  g.link = *link;
  g.token = token;
  g.pair_key = a.key;
  g.client_nonce = a.hello.client_nonce;
  g.admitting_reply = status.encode();
  g.kbm = kbm;
  g.net = a.net;
  send_to(g.admitting_reply, from);
  s_.out.print("[host] " + g.label + " (" + from.ip_text() + ") joined" +
               (first ? " and owns the session" : ""));
  s_.out.status(proto::StatusLine("guest")
                    .field("token", token)
                    .field("ip", from.ip_text())
                    .field("kbm", kbm)
                    .field("owner", first)
                    .field("net", a.net)
                    .field("name", g.label));
  nonces_.admitted(token, g.client_nonce, live_tokens());
  room_.join(std::move(g));
}

}  // namespace nyro::host
