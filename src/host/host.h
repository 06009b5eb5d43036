// The host's main loop and everything it decides about players: admission and pairing,
// guests, join requests, the owner's decisions, host commands and link offers.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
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
#include "host/pairing_guard.h"
#include "host/room.h"
#include "host/services.h"
#include "proto/line_sink.h"
#include "proto/socket.h"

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
inline constexpr std::chrono::seconds kOfferLife{600};
// Keys made by pairing through a link that no hello has used yet.
inline constexpr std::size_t kLinkPendingLimit = 16;
inline constexpr std::size_t kRoomLimit = 4;
inline constexpr std::size_t kReceiveBuffer = 65536;

class Host {
 public:
  Host(proto::Socket socket, HostServices services, HostIdentity identity,
       std::shared_ptr<CommandChannel> commands);

  // One turn of the main loop: commands, expiry, statistics, then one datagram (waiting at
  // most the socket's read time-out).
  void turn();
  // The steps of a turn before the datagram.
  void drain_commands();
  void maintain();
  void handle_datagram(std::span<std::uint8_t> data, const proto::SocketAddress& from);
  void handle_command(Command command);

  std::uint32_t pin() const { return pin_; }
  const Room& room() const { return room_; }
  // Prints "@host" with the current PIN and the human PIN line.
  void announce_pin();

 private:
  struct Request {
    proto::SocketAddress from;
    Clock::time_point time;
  };
  struct Decision {
    bool accepted = false;
    Clock::time_point time;
  };
  struct Offer {
    crypto::Key key{};
    bool own = false;
    std::string label;
    Clock::time_point time;
  };
  struct PendingKey {
    crypto::Key key{};
    Clock::time_point time;
  };

  void send_to(std::span<const std::uint8_t> data, const proto::SocketAddress& to);
  void reply_status(std::uint8_t code, const proto::SocketAddress& to);
  void handle_hello(std::span<const std::uint8_t> data, const proto::SocketAddress& from,
                    std::optional<std::size_t> guest);
  void handle_pair_request(std::span<const std::uint8_t> data, const proto::SocketAddress& from);
  void handle_sealed(std::size_t guest, std::uint8_t kind, std::span<const std::uint8_t> payload);
  void handle_mic(Guest& guest, std::span<const std::uint8_t> payload);
  void admit(const std::array<std::uint8_t, 16>& client_nonce, const crypto::Key& key,
             std::uint64_t token, std::uint8_t flags, const StreamWish& wish, std::string label,
             bool kbm, const proto::SocketAddress& from, bool net);
  void start_stream(const StreamConfig& config);
  void new_pin();
  void remove_link_guests(std::string_view reason);
  void on_link_ready(command::LinkReady ready);
  void on_cloud_pair(command::CloudPair pair);
  void on_clip_changed();
  std::optional<std::size_t> guest_by_token(std::uint64_t token) const;
  stream::Target share_target() const { return {share_name_, share_window_}; }

  proto::Socket socket_;
  HostServices s_;
  HostIdentity identity_;
  std::shared_ptr<CommandChannel> commands_;
  std::uint32_t pin_ = 0;
  PairingGuard pin_guard_;
  PairingGuard link_guard_;
  std::string share_name_;
  std::int64_t share_window_ = 0;
  Room room_;
  std::map<std::uint64_t, Request> requests_;
  std::map<std::uint64_t, Decision> decisions_;
  std::map<std::uint64_t, crypto::Key> pending_pairs_;      // made with the PIN
  std::map<std::uint64_t, PendingKey> link_pending_pairs_;  // made with the link's key
  std::map<std::uint64_t, crypto::Key> link_keys_;
  std::vector<Offer> offers_;
  std::deque<link::RelayRoom> relay_rooms_;
  std::optional<link::Hosted> hosted_;
  bool link_running_ = false;
  std::uint64_t link_generation_ = 0;
  std::uint32_t clip_counter_ = 0;
  Clock::time_point last_stats_;
  std::vector<std::uint8_t> buffer_;
};

// The address the host is reached at on the local network, if any.
std::optional<std::string> local_ip();

}  // namespace nyro::host
