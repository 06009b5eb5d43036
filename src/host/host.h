// The host's main loop: the dispatch of datagrams, hellos and pairing requests, join requests and
// the owner's decisions, host commands and link offers. The rules of admission are in
// admission.h, pairing in pairing.h, the guests' sealed messages in guest_messages.cpp and the
// guests with their pipeline in room.h.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/crypto.h"
#include "host/admission.h"
#include "host/command.h"
#include "host/links.h"
#include "host/pairing.h"
#include "host/proven_nonces.h"
#include "host/room.h"
#include "host/services.h"
#include "host/stream/window_system.h"
#include "proto/handshake.h"
#include "proto/line_sink.h"
#include "proto/messages.h"
#include "proto/socket.h"
#include "settings/source.h"

namespace nyro::host {

struct HostServices {
  const Clock& clock;
  proto::LineSink& out;
  MediaThreads& media;
  Display& display;
  Clipboard& clipboard;
  MicOutputs& mics;
  Injectors& injectors;
  Links& links;
  // Read at each moment that asks for the settings: a stream start, a microphone, a link.
  const settings::Source& settings;
  stream::WindowSystem& windows = stream::desktop_windows();
};

// What the host's entry read of the environment.
struct HostSwitches {
  std::optional<bool> fec;  // NYRO_FEC: parity forced on or off; none: per the guest's link
};

struct HostIdentity {
  std::string name;
  std::uint64_t id = 0;
  std::string share_exe;  // from the "share_exe" setting; empty = the whole screen
};

// How long the waiting tables keep their entries.
inline constexpr std::chrono::seconds kSilentGuest{5};
inline constexpr std::chrono::seconds kRequestLife{5};
inline constexpr std::chrono::seconds kDecisionLife{20};
inline constexpr std::size_t kReceiveBuffer = 65536;

class Host {
 public:
  Host(proto::Socket socket, HostServices services, HostIdentity identity,
       std::shared_ptr<CommandChannel> commands, HostSwitches switches = {});

  // The display name players see (cut to what a discovery answer carries).
  const std::string& name() const { return identity_.name; }

  // One turn of the main loop: commands, expiry, statistics, then one datagram (waiting at
  // most the socket's read time-out).
  void turn();
  // The steps of a turn before the datagram.
  void drain_commands();
  void maintain();
  void handle_datagram(std::span<std::uint8_t> data, const proto::SocketAddress& from);
  void handle_command(Command command);

  // True once a Stop was handled: every guest has gone and the loop should end.
  bool stopped() const { return stopped_; }
  std::uint32_t pin() const { return pairing_.pin(); }
  const Room& room() const { return room_; }
  // Prints "@host" with the current PIN and the human PIN line.
  void announce_pin();

 private:
  // Who asks to join: the key its hello proved (a token can stand for a known device and for a
  // new one that paired under it), whether that is the token's paired key, and the address and
  // nonce of that hello. The owner's answer serves the next hello that proves the key; the same
  // hello sent again from elsewhere is a copy, which it never serves.
  struct Asker {
    crypto::Key key{};
    bool paired = false;
    proto::SocketAddress from;
    proto::Nonce16 nonce{};
  };
  struct Request {
    Asker asker;
    Clock::time_point time;  // of its latest hello
  };
  // The owner's answer holds for the asker of the request it answered.
  struct Decision {
    bool accepted = false;
    Asker asker;
    Clock::time_point time;
  };
  // A hello whose key is proven, on its way in.
  struct Admitting {
    proto::Hello hello;
    crypto::Key key{};
    std::string label;
    proto::SocketAddress from;
    bool net = false;
    bool own = false;
    bool paired = false;           // the token's paired key
    bool replaces_paired = false;  // a pending key beside the token's paired key
    bool same_device = false;      // a guest has the token and this key: its session is replaced
  };

  void send_to(std::span<const std::uint8_t> data, const proto::SocketAddress& to);
  void reply_status(proto::AdmitStatus status, const proto::SocketAddress& to);
  void handle_hello(const proto::Hello& hello, const proto::SocketAddress& from,
                    std::optional<std::size_t> guest);
  void handle_pair_request(const proto::PairRequest& request, const proto::SocketAddress& from);
  void handle_sealed(std::size_t guest, proto::PacketKind kind,
                     std::span<const std::uint8_t> payload);
  void handle_mic(Guest& guest, const proto::MicChunk& chunk);
  // A copy of an earlier hello: its nonce admitted a session under its token, or proved a key from
  // another address, or raised the token's join request (or its answer) from another address. A
  // copy changes nothing.
  bool is_copy(const proto::Hello& hello, const proto::SocketAddress& from) const;
  // Tells the tokens a guest plays under.
  std::function<bool(std::uint64_t)> live_tokens() const;
  void admit(Admitting admitting);
  // Makes a proven pending key the token's key; a failed save is said.
  void confirm_key(std::uint64_t token, const crypto::Key& key, bool net,
                   const proto::SocketAddress& from);
  // A join request for the owner: printed when it starts, refreshed by every hello of its key.
  // A token's request and the owner's answer to it belong to the key that asked; a device with
  // another key under the token waits until they have ended, except that the token's paired key
  // takes a request over from a key made by pairing or an offer.
  void ask_owner(const Admitting& admitting);
  void remove_link_guests(std::string_view reason);
  void on_link_ready(command::LinkReady ready);
  void on_cloud_pair(command::CloudPair pair);
  // Sends text copied on this computer to every guest allowed the keyboard.
  void send_clip(const std::string& text);
  stream::Target share_target() const { return {share_name_, share_window_}; }

  proto::Socket socket_;
  HostServices s_;
  HostIdentity identity_;
  std::shared_ptr<CommandChannel> commands_;
  Pairing pairing_;
  std::string share_name_;
  std::int64_t share_window_ = 0;
  Room room_;
  std::map<std::uint64_t, Request> requests_;
  std::map<std::uint64_t, Decision> decisions_;
  ProvenNonces nonces_;
  std::vector<Offer> offers_;
  std::deque<link::RelayRoom> relay_rooms_;
  std::optional<link::Hosted> hosted_;
  bool link_running_ = false;
  std::uint64_t link_generation_ = 0;
  std::uint32_t clip_counter_ = 0;
  bool stopped_ = false;
  Clock::time_point last_stats_;
  std::vector<std::uint8_t> buffer_;
};

// The address the host is reached at on the local network, if any.
std::optional<std::string> local_ip();

}  // namespace nyro::host
