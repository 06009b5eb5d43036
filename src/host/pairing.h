// Pairing on the host: the PIN and the link's key as SPAKE2 passwords with their attempt limits,
// the keys pairing requests made until a hello confirms them, the keys of devices paired through
// the link while it runs, and the store of keys paired with the PIN.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/result.h"
#include "host/admission.h"
#include "host/pairing_guard.h"
#include "proto/handshake.h"
#include "proto/key_file.h"
#include "proto/line_sink.h"
#include "proto/socket_address.h"

namespace nyro::host {

// Keys made by pairing through a link that no hello has used yet.
inline constexpr std::size_t kLinkPendingLimit = 16;

// The keys of devices paired with the PIN: "paired.txt", with one line per pairing appended to
// "paired_labels.txt", both in the configuration folder.
class PairedKeys {
 public:
  explicit PairedKeys(proto::LineSink& out) : out_(out) {}
  // The file as it is now, read afresh; each line it skips is said once.
  proto::KeyMap load() const;
  // Stores a confirmed key and appends its label line; the reason when the key was not saved.
  Status add(std::uint64_t token, const crypto::Key& key, const std::string& ip);

 private:
  proto::LineSink& out_;
  mutable proto::SkippedLineNotes notes_;
};

class Pairing {
 public:
  // `new_pin` is called after the PIN changed because of too many attempts.
  Pairing(proto::LineSink& out, std::function<void()> new_pin);

  std::uint32_t pin() const { return pin_; }
  std::string pin_text() const;  // six digits

  enum class Reply { None, Refuse, Answer };
  struct Outcome {
    Reply reply = Reply::None;
    proto::PairAnswer answer;  // for Reply::Answer
  };
  // A pairing request from the local network (PIN), or through the link with the link's key
  // (`link_key`, none while no link is offered: the request is dropped).
  Outcome request(const proto::PairRequest& request, bool net,
                  const std::optional<std::string>& link_key, Clock::time_point now);

  // The keys a hello's token may prove.
  KeyChoices keys_for(std::uint64_t token, bool net) const;
  // A pending key that a hello proved is confirmed (by the host: at once when the token has no
  // paired key, on admission when it replaces one): it becomes the token's paired key in place of
  // any earlier one (saved for the local network, kept while the link runs for the link). A failed
  // save is returned; the key then stays pending, so the device is still let in until the PIN
  // changes.
  Status confirm(std::uint64_t token, const crypto::Key& key, bool net,
                 const proto::SocketAddress& from);
  // The link closed or changed: its keys go.
  void forget_link_keys();

 private:
  struct PendingKey {
    crypto::Key key{};
    Clock::time_point time;
  };

  proto::LineSink& out_;
  std::function<void()> new_pin_;
  std::uint32_t pin_ = 0;
  PairingGuard pin_guard_;
  PairedKeys store_;
  // A pending key waits until a hello confirms it, a new pairing of its token replaces it, or a
  // new PIN (or a new link) ends it. A hello that fails to prove it leaves it: hellos travel in
  // the clear, and anyone could send one with the token.
  std::map<std::uint64_t, crypto::Key> pending_;      // made with the PIN
  std::map<std::uint64_t, PendingKey> link_pending_;  // made with the link's key
  std::map<std::uint64_t, crypto::Key> link_keys_;
};

}  // namespace nyro::host
