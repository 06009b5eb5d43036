#include "client/connect/handshake.h"

#include <algorithm>
#include <array>
#include <thread>

#include "client/connect/pairing.h"
#include "core/number.h"
#include "proto/handshake.h"
#include "proto/pin.h"

namespace nyro::client {

namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerWait = 6s;
constexpr auto kInviteAnswerWait = 10s;
constexpr std::string_view kNotAPin =
    "A PIN is the six digits shown on the PC; that one was not sent.";

std::uint32_t fps_from_refresh(std::uint32_t refresh) {
  if (refresh >= 30 && refresh <= 360) return std::min<std::uint32_t>(refresh, 240);
  return 60;
}

// Reads and drops what is waiting, so answers to earlier Hellos are not taken for the next.
void drain(const proto::Socket& socket) {
  (void)socket.set_read_timeout(60ms);
  std::array<std::uint8_t, 2048> buffer{};
  while (socket.receive(buffer)) {
  }
}

bool is_loopback(const proto::SocketAddress& address) {
  if (address.is_ipv4()) return address.ip_text().starts_with("127.");
  return address.is_ipv6() && address.ip_text() == "::1";
}

}  // namespace

Wanted wanted_stream(const Options& options, const Screen& screen, bool hevc, bool full_color,
                     bool via_invite) {
  Wanted out;
  out.hevc = hevc;
  out.full_color = hevc && full_color;
  out.width = options.width;
  out.height = options.height;
  if (out.width == 0 || out.height == 0) {
    out.width = std::max<std::uint32_t>(screen.width, 640);
    out.height = std::max<std::uint32_t>(screen.height, 480);
  }
  out.fps = options.fps != 0 ? options.fps : fps_from_refresh(screen.refresh);
  out.mbps = options.bitrate;
  if (out.mbps == 0) {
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
  if (!via_invite) {
    if (is_loopback(target)) forward = false;
    for (const auto& address : own) {
      if (address.ip_text() == target.ip_text()) forward = false;
    }
  }
  return forward && !options.no_gamepad && !options.view_only;
}

bool looks_like_invite(const std::string& text) {
  return (text.starts_with("https://") || text.starts_with("nyro://")) &&
         text.find('#') != std::string::npos;
}

std::uint32_t pin_from_answer(const std::string& answer) {
  return parse_unsigned<std::uint32_t>(answer).value_or(0);
}

namespace {

// Where the hello loop stands with the pairing key. Only advance() changes it.
enum class Phase {
  // No key at the start: at the first PinNeeded the host's stored key is looked up.
  look_up_first,
  // A key held at the start, or the stored key looked up: a PinNeeded now asks for a pairing.
  pair_next,
  // Paired in this run: a PinNeeded now means the host refused the pairing's key.
  paired,
};

// What moves the loop from one phase to the next.
enum class Step { looked_up, paired };

Phase advance(Phase now, Step step) {
  switch (step) {
    case Step::looked_up:
      return now == Phase::look_up_first ? Phase::pair_next : now;
    case Step::paired:
      return Phase::paired;
  }
  return now;
}

// One run of hello_loop: its state, and a method for each thing the loop does.
class HelloLoop {
 public:
  HelloLoop(const proto::Socket& socket, const HelloInput& input, HelloPorts& ports)
      : socket_(socket), input_(input), ports_(ports) {
    pair_key_ = input.account_key;
    origin_ = input.account_key ? KeyOrigin::account : KeyOrigin::local;
    if (!pair_key_ && input.host_id) {
      if (auto stored = ports.keys.find(*input.host_id); stored != ports.keys.end()) {
        pair_key_ = stored->second;
      }
    }
    phase_ = pair_key_ ? Phase::pair_next : Phase::look_up_first;
    pin_ = input.pin;
    deadline_ = ports.clock.now() + kAnswerWait;
    hello_ = first_hello(input);
  }

  Result<Admission> run() {
    std::array<std::uint8_t, 2048> buffer{};
    for (;;) {
      if (ports_.clock.now() > deadline_) {
        return fail(input_.target.to_string() +
                    " did not answer. Is NYRO running there as the gaming PC, and allowed through "
                    "the firewall?");
      }
      send_hello();
      auto answer = receive_answer(buffer);
      if (!answer) continue;
      if (auto end = on_answer(*answer)) return std::move(*end);
    }
  }

 private:
  // The Hellos' fields but the tag, which follows the key.
  static proto::Hello first_hello(const HelloInput& input) {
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
    return hello;
  }

  void send_hello() {
    hello_.tag = pair_key_ ? proto::hello_tag(*pair_key_, input_.client_nonce, input_.token)
                           : proto::HelloTag{};
    (void)socket_.send_to(hello_.encode(), input_.target);
  }

  // The target's answer, or nothing after 300 ms or for anything else.
  std::optional<proto::HelloStatus> receive_answer(std::array<std::uint8_t, 2048>& buffer) {
    (void)socket_.set_read_timeout(300ms);
    auto got = socket_.receive(buffer);
    if (!got || !(got->from == input_.target)) return std::nullopt;
    auto answer = proto::HelloStatus::parse(std::span(buffer).first(got->size));
    if (!answer) return std::nullopt;
    return *answer;
  }

  // The loop's end, or nothing to send the next Hello.
  std::optional<Result<Admission>> on_answer(const proto::HelloStatus& answer) {
    switch (answer.status) {
      case proto::AdmitStatus::Admitted:
        if (!pair_key_) return std::nullopt;
        return admitted(answer);
      case proto::AdmitStatus::RoomFull:
        keep_paired_key(answer);
        return fail("the PC is already streaming to another device");
      case proto::AdmitStatus::Declined:
        keep_paired_key(answer);
        return fail("the PC owner declined");
      case proto::AdmitStatus::AwaitingApproval:
        keep_paired_key(answer);
        wait_for_approval();
        return std::nullopt;
      case proto::AdmitStatus::PinNeeded:
        break;
    }
    if (Status done = on_pin_needed(answer); !done) return done.take_error();
    return std::nullopt;
  }

  Admission admitted(const proto::HelloStatus& answer) {
    Admission out;
    out.width = answer.width;
    out.height = answer.height;
    out.fps = answer.fps;
    out.pair_key = *pair_key_;
    out.origin = origin_;
    out.host_id = answer.host_id;
    out.session_key = proto::session_key(*pair_key_, input_.client_nonce, answer.host_nonce);
    out.hello = hello_.encode();
    remember_host_key(ports_.keys, out.host_id, out.pair_key, out.origin);
    return out;
  }

  // The host sends a wait, a decline or a full room only once the Hello's key proved, and keeps a
  // fresh key from that moment: a key paired in this run is saved then, as on admission, so that
  // the next run offers the key the host knows this player by.
  void keep_paired_key(const proto::HelloStatus& answer) {
    if (!unsaved_pairing_) return;
    unsaved_pairing_ = false;
    if (remember_host_key(ports_.keys, answer.host_id, *pair_key_, origin_)) {
      ports_.save_keys(ports_.keys);
    }
  }

  void wait_for_approval() {
    if (!told_waiting_) {
      told_waiting_ = true;
      ports_.lines.print("Someone is already playing. Waiting for the PC to accept you...");
      ports_.lines.status(proto::StatusLine("waiting"));
    }
    deadline_ = ports_.clock.now() + kAnswerWait;
    std::this_thread::sleep_for(400ms);
  }

  // The host wants a pairing: the stored key first, then the account's end, the invite key, or
  // a PIN.
  Status on_pin_needed(const proto::HelloStatus& answer) {
    if (phase_ == Phase::look_up_first) {
      phase_ = advance(phase_, Step::looked_up);
      if (auto stored = ports_.keys.find(answer.host_id); stored != ports_.keys.end()) {
        pair_key_ = stored->second;
        drain(socket_);
        return {};
      }
    }
    if (origin_ == KeyOrigin::account) return fail("the PC did not accept this connection");
    if (input_.invite_key) return pair_by_invite();
    return pair_by_pin();
  }

  Status pair_by_invite() {
    if (phase_ == Phase::paired) return fail("this link is no longer valid: ask for a new one");
    const auto& text = *input_.invite_key;
    origin_ = KeyOrigin::invite;
    return pair_with(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                     std::chrono::duration_cast<std::chrono::seconds>(kInviteAnswerWait));
  }

  Status pair_by_pin() {
    if (Status chosen = choose_pin(); !chosen) return chosen;
    std::string password = std::to_string(pin_);
    origin_ = KeyOrigin::local;
    auto done = pair_with(
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()),
        std::chrono::duration_cast<std::chrono::seconds>(kAnswerWait));
    crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(password.data()), password.size()));
    return done;
  }

  // Makes pin_ the PIN to send: the one given, else one typed at the prompt.
  Status choose_pin() {
    bool ask = false;
    if (phase_ == Phase::paired) {
      if (input_.no_prompt) {
        ports_.lines.status(proto::StatusLine("needpin"));
        return fail("wrong PIN");
      }
      ports_.lines.print("That PIN was not accepted.");
      ask = true;
    } else if (pin_ == 0) {
      if (input_.no_prompt) {
        ports_.lines.status(proto::StatusLine("needpin"));
        return fail("the PC asked for its PIN");
      }
      ask = true;
    } else if (!proto::is_pin(pin_)) {
      ports_.lines.print(kNotAPin);
      if (input_.no_prompt) {
        ports_.lines.status(proto::StatusLine("needpin"));
        return fail("wrong PIN");
      }
      ask = true;
    }
    // A PIN was given in this run (by --pin or typed), so an ended input means a wrong one.
    bool pin_given = phase_ == Phase::paired || pin_ != 0;
    while (ask) {
      auto typed = ports_.ask("Enter the PIN shown on the PC: ");
      if (!typed) return fail(pin_given ? "wrong PIN" : "the PC asked for its PIN");
      pin_given = pin_given || !typed->empty();
      pin_ = pin_from_answer(*typed);
      if (proto::is_pin(pin_)) break;
      ports_.lines.print(kNotAPin);
    }
    return {};
  }

  // One pairing; its result becomes the key of the next Hello.
  Status pair_with(std::span<const std::uint8_t> password, std::chrono::seconds next_wait) {
    auto key = pair(socket_, input_.target, input_.token, password, ports_.pair_wait);
    if (!key) return key.take_error();
    pair_key_ = *key;
    unsaved_pairing_ = true;
    phase_ = advance(phase_, Step::paired);
    drain(socket_);
    deadline_ = ports_.clock.now() + next_wait;
    return {};
  }

  const proto::Socket& socket_;
  const HelloInput& input_;
  HelloPorts& ports_;
  proto::Hello hello_;
  std::optional<crypto::Key> pair_key_;
  KeyOrigin origin_ = KeyOrigin::local;
  Phase phase_ = Phase::look_up_first;
  bool told_waiting_ = false;     // the waiting line is printed once
  bool unsaved_pairing_ = false;  // the key paired in this run has not been saved yet
  std::uint32_t pin_ = 0;
  Clock::time_point deadline_{};
};

}  // namespace

Result<Admission> hello_loop(const proto::Socket& socket, const HelloInput& input,
                             HelloPorts& ports) {
  return HelloLoop(socket, input, ports).run();
}

}  // namespace nyro::client
