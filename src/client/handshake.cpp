/*
 * Prepares and carries out the player's admission to a host. wanted_stream derives size, frame
 * rate and bitrate from the options and the screen, and forward_pads decides whether controllers
 * go to the host. hello_loop sends Hello datagrams until a HelloStatus settles the session,
 * tagging each one with a pairing key. That key comes from an account key, a stored key, or a
 * pairing run with an invite key or a PIN. After a pairing or a stored-key lookup, drain throws
 * away answers to earlier Hellos, and the admitted key is stored through remember_host_key.
 */
#include "client/handshake.h"

#include <algorithm>
#include <array>
#include <thread>

#include "client/pairing.h"
#include "core/number.h"
#include "proto/handshake.h"

namespace nyro::client {

namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerWait = 6s;
constexpr auto kInviteAnswerWait = 10s;
constexpr std::string_view kNotAPin =
    "A PIN is the six digits shown on the PC; that one was not sent.";

// Accepts refresh rates from 30 to 360 Hz and caps them at 240: 144 gives 144, 360 gives 240, and
// 0 or 500 give 60.
std::uint32_t fps_from_refresh(std::uint32_t refresh) {
  if (refresh >= 30 && refresh <= 360) return std::min<std::uint32_t>(refresh, 240);
  return 60;
}

// Reads and drops what is waiting, so answers to earlier Hellos are not taken for the next.
void drain(const proto::Socket& socket) {
  (void)socket.set_read_timeout(60ms);
  // The loop ends on the first failed receive, which includes the 60 ms timeout. That timeout
  // stays set afterwards, so callers set their own before reading again.
  std::array<std::uint8_t, 2048> buffer{};
  while (socket.receive(buffer)) {
  }
}

// Checks by address text: any 127.x for IPv4, but only "::1" for IPv6.
bool is_loopback(const proto::SocketAddress& address) {
  if (address.is_ipv4()) return address.ip_text().starts_with("127.");
  return address.is_ipv6() && address.ip_text() == "::1";
}

}  // namespace

Wanted wanted_stream(const Options& options, const Screen& screen, bool hevc, bool full_color,
                     bool via_invite) {
  Wanted out;
  out.hevc = hevc;
  // Full colour is only requested together with HEVC.
  out.full_color = hevc && full_color;
  out.width = options.width;
  out.height = options.height;
  // If either dimension is zero, both come from the screen, raised to at least 640 by 480.
  if (out.width == 0 || out.height == 0) {
    out.width = std::max<std::uint32_t>(screen.width, 640);
    out.height = std::max<std::uint32_t>(screen.height, 480);
  }
  out.fps = options.fps != 0 ? options.fps : fps_from_refresh(screen.refresh);
  out.mbps = options.bitrate;
  if (out.mbps == 0) {
    // For example, 1920×1080 at 60 fps is 124,416,000 pixels/s. H.264 gives 31 Mbps. HEVC gives
    // 20, or 30 with full colour. The result is clamped to 10..150, or to 10..20 over an invite.
    std::uint64_t pixels = std::uint64_t{out.width} * out.height * out.fps;
    std::uint64_t q = pixels / (out.hevc ? 6'000'000 : 4'000'000);
    if (out.full_color) q += q / 2;
    std::uint64_t top = via_invite ? 20 : 150;
    out.mbps = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(q, 10, top));
  }
  return out;
}

bool forward_pads(const proto::SocketAddress& target, bool via_invite,
                  const std::vector<proto::SocketAddress>& own, const Options& options) {
  bool forward = true;
  // Without an invite, a target that is loopback or equals one of this machine's own addresses
  // gets no pad forwarding.
  if (!via_invite) {
    if (is_loopback(target)) forward = false;
    for (const auto& address : own) {
      if (address.ip_text() == target.ip_text()) forward = false;
    }
  }
  // --no-gamepad and view-only turn forwarding off in every case.
  return forward && !options.no_gamepad && !options.view_only;
}

bool looks_like_invite(const std::string& text) {
  // Needs both one of the two schemes and a '#' part.
  return (text.starts_with("https://") || text.starts_with("nyro://")) &&
         text.find('#') != std::string::npos;
}

std::uint32_t pin_from_answer(const std::string& answer) {
  // Text that is not a number gives 0, which pin_shape_ok rejects.
  return parse_unsigned<std::uint32_t>(answer).value_or(0);
}

// Six digits without a leading zero; "012345" parses to 12345 and fails.
bool pin_shape_ok(std::uint32_t pin) { return pin >= 100000 && pin <= 999999; }

Result<Admission> hello_loop(const proto::Socket& socket, const HelloInput& input,
                             HelloPorts& ports) {
  // The account key comes first; a key stored under a host id known in advance comes second.
  std::optional<crypto::Key> pair_key = input.account_key;
  KeyOrigin origin = input.account_key ? KeyOrigin::account : KeyOrigin::local;
  if (!pair_key && input.host_id) {
    if (auto stored = ports.keys.find(*input.host_id); stored != ports.keys.end()) {
      pair_key = stored->second;
    }
  }
  // When a key was held from the start, a PinNeeded answer skips the lookup by the answer's host
  // id.
  const bool held_at_start = pair_key.has_value();
  bool paired = false, looked_up = false, told_waiting = false;
  std::uint32_t pin = input.pin;
  // Pushed on by each AwaitingApproval answer and after each pairing.
  auto deadline = ports.clock.now() + kAnswerWait;

  proto::Hello hello;
  hello.token = input.token;
  hello.hevc = input.wanted.hevc;
  hello.full_color = input.wanted.full_color;
  hello.width = static_cast<std::uint16_t>(input.wanted.width);
  hello.height = static_cast<std::uint16_t>(input.wanted.height);
  hello.fps = static_cast<std::uint16_t>(input.wanted.fps);
  hello.kbps = input.wanted.mbps * 1000;
  hello.client_nonce = input.client_nonce;
  hello.name = input.name;

  // One pairing; its result becomes the key of the next Hello.
  auto pair_with = [&](std::span<const std::uint8_t> password,
                       std::chrono::seconds next_wait) -> Status {
    // On success the new key tags the next Hello. looked_up is set so no stored key replaces it,
    // and stale answers are drained before the wait starts again.
    auto key = pair(socket, input.target, input.token, password, ports.pair_wait);
    if (!key) return key.take_error();
    pair_key = *key;
    paired = true;
    looked_up = true;
    drain(socket);
    deadline = ports.clock.now() + next_wait;
    return {};
  };

  std::array<std::uint8_t, 2048> buffer{};
  for (;;) {
    if (ports.clock.now() > deadline) {
      return fail(input.target.to_string() +
                  " did not answer. Is NYRO running there as the gaming PC, and allowed through "
                  "the firewall?");
    }
    // Without a key the Hello goes out with an empty tag, which lets the host answer PinNeeded.
    hello.tag =
        pair_key ? proto::hello_tag(*pair_key, input.client_nonce, input.token) : proto::HelloTag{};
    (void)socket.send_to(hello.encode(), input.target);
    (void)socket.set_read_timeout(300ms);
    auto got = socket.receive(buffer);
    // Each pass resends the Hello, so a lost datagram costs one 300 ms read timeout.
    if (!got || !(got->from == input.target)) continue;
    auto answer = proto::HelloStatus::parse(std::span(buffer).first(got->size));
    if (!answer) continue;
    switch (answer->status) {
      case proto::AdmitStatus::Admitted: {
        // An admission without a key is not taken; the Hello is sent again.
        if (!pair_key) continue;
        Admission out;
        out.width = answer->width;
        out.height = answer->height;
        out.fps = answer->fps;
        out.pair_key = *pair_key;
        out.origin = origin;
        out.host_id = answer->host_id;
        // Both nonces go into the session key, so each session gets a different one even with the
        // same pairing key.
        out.session_key = proto::session_key(*pair_key, input.client_nonce, answer->host_nonce);
        remember_host_key(ports.keys, out.host_id, out.pair_key, out.origin);
        return out;
      }
      case proto::AdmitStatus::RoomFull:
        return fail("the PC is already streaming to another device");
      case proto::AdmitStatus::Declined:
        return fail("the PC owner declined");
      case proto::AdmitStatus::AwaitingApproval:
        if (!told_waiting) {
          told_waiting = true;
          ports.lines.print("Someone is already playing. Waiting for the PC to accept you...");
          ports.lines.status(proto::StatusLine("waiting"));
        }
        // While waiting for approval, each answer moves the deadline 6 s ahead, and the Hello is
        // repeated after a 400 ms pause.
        deadline = ports.clock.now() + kAnswerWait;
        std::this_thread::sleep_for(400ms);
        continue;
      case proto::AdmitStatus::PinNeeded:
        break;
    }
    // The host wants a pairing.
    if (!held_at_start && !looked_up) {
      looked_up = true;
      if (auto stored = ports.keys.find(answer->host_id); stored != ports.keys.end()) {
        pair_key = stored->second;
        drain(socket);
        continue;
      }
    }
    // A rejected account key never falls back to pairing.
    if (origin == KeyOrigin::account) return fail("the PC did not accept this connection");
    if (input.invite_key) {
      // An invite key is paired only once; a second PinNeeded after that pairing ends the loop.
      if (paired) return fail("this link is no longer valid: ask for a new one");
      const auto& text = *input.invite_key;
      origin = KeyOrigin::invite;
      auto done =
          pair_with(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                    std::chrono::duration_cast<std::chrono::seconds>(kInviteAnswerWait));
      if (!done) return done.take_error();
      continue;
    }
    bool ask = false;
    // A PinNeeded after a PIN pairing means the PIN was wrong, since both sides derived different
    // keys.
    if (paired) {
      if (input.no_prompt) {
        ports.lines.status(proto::StatusLine("needpin"));
        return fail("wrong PIN");
      }
      ports.lines.print("That PIN was not accepted.");
      ask = true;
    } else if (pin == 0) {
      if (input.no_prompt) {
        ports.lines.status(proto::StatusLine("needpin"));
        return fail("the PC asked for its PIN");
      }
      ask = true;
    } else if (!pin_shape_ok(pin)) {
      ports.lines.print(kNotAPin);
      if (input.no_prompt) {
        ports.lines.status(proto::StatusLine("needpin"));
        return fail("wrong PIN");
      }
      ask = true;
    }
    // A PIN was given in this run (by --pin or typed), so an ended input means a wrong one.
    bool pin_given = paired || pin != 0;
    while (ask) {
      auto typed = ports.ask("Enter the PIN shown on the PC: ");
      if (!typed) return fail(pin_given ? "wrong PIN" : "the PC asked for its PIN");
      // An empty typed line does not count as a given PIN.
      pin_given = pin_given || !typed->empty();
      pin = pin_from_answer(*typed);
      // Typing repeats until the text has PIN shape or input ends.
      if (pin_shape_ok(pin)) break;
      ports.lines.print(kNotAPin);
    }
    std::string password = std::to_string(pin);
    origin = KeyOrigin::local;
    auto done = pair_with(
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()),
        std::chrono::duration_cast<std::chrono::seconds>(kAnswerWait));
    // The password text is wiped whether the pairing succeeded or not.
    crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(password.data()), password.size()));
    if (!done) return done.take_error();
  }
}

}  // namespace nyro::client
