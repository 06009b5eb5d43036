/*
 * Runs pairing on the host. A request passes the PIN guard, or must carry the link's key, and gets
 * a SPAKE2 answer. The key it makes is kept pending per token until a hello proves it and confirm
 * makes it the paired key. PIN keys are saved through PairedKeys to a key file plus a label file.
 * Link keys live only in memory until forget_link_keys. keys_for reads the stored keys from disk
 * on each call.
 */
#include "host/pairing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/fd.h"
#include "host/spake2_answer.h"
#include "proto/config.h"

namespace nyro::host {

namespace {

constexpr char kPairedFile[] = "paired.txt";
constexpr char kLabelsFile[] = "paired_labels.txt";

// Appends the label line of a pairing. The file holds tokens and addresses, so it is the
// user's alone like the key files, also when an older one was made readable to others.
// Failures are ignored: the key itself is already stored.
void append_label(std::uint64_t token, const std::string& ip) {
  const auto path = proto::config_dir() / kLabelsFile;
  // The mode of O_CREAT applies only to a new file, so the fchmod below narrows an existing one
  // too.
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return;
  (void)::fchmod(fd.get(), 0600);
  const std::string line = std::to_string(token) + " " + ip + "|" +
                           std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
  // Writes until the whole line is in, continuing after partial writes and retrying on EINTR. Any
  // other failure, or a zero-byte write, drops the rest.
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

proto::KeyMap PairedKeys::load() const {
  auto file = proto::load_key_file(kPairedFile);
  for (const auto& line : notes_.fresh(kPairedFile, file.skipped)) out_.print("[host] " + line);
  return std::move(file.keys);
}

Status PairedKeys::add(std::uint64_t token, const crypto::Key& key, const std::string& ip) {
  // Reads the file afresh and rewrites it with the token added or its old key replaced, so keys
  // stored since any earlier load are kept.
  auto stored = load();
  stored[token] = key;
  if (auto saved = proto::save_keys(kPairedFile, stored); !saved) return saved;
  // Reached only after the key file was saved.
  append_label(token, ip);
  return {};
}

Pairing::Pairing(proto::LineSink& out, std::function<void()> new_pin)
    : out_(out), new_pin_(std::move(new_pin)), pin_(draw_pin()), store_(out) {}

std::string Pairing::pin_text() const {
  char text[16];
  // Zero-padded to six digits: 4201 gives "004201".
  std::snprintf(text, sizeof text, "%06u", pin_);
  return text;
}

Pairing::Outcome Pairing::request(const proto::PairRequest& request, bool net,
                                  const std::optional<std::string>& link_key,
                                  Clock::time_point now) {
  std::string password;
  if (net) {
    // The link's key is a random 128-bit secret that no run of guesses can find, so requests
    // through the link are not counted: counting would only let anyone who reaches the link
    // shut out the guests it was made for.
    if (!link_key) return {};
    password = *link_key;
  } else {
    switch (pin_guard_.attempt(now)) {
      case PairingGuard::Verdict::Proceed:
        break;
      case PairingGuard::Verdict::Rotated:
        // Keys made with the old PIN are dropped. The request that caused the rotation is itself
        // refused.
        pin_ = draw_pin();
        pending_.clear();
        out_.print("[host] too many wrong PIN attempts: new PIN issued");
        if (new_pin_) new_pin_();
        [[fallthrough]];
      case PairingGuard::Verdict::Refused:
        return {Reply::Refuse, {}};
    }
    password = pin_text();
  }
  auto answer = spake2_answer(password, request.message);
  // A failed SPAKE2 answer also gives Reply::None.
  if (!answer) return {};
  if (net) {
    // When the map is full, a new token evicts the pending link key with the oldest time. A token
    // already present is only overwritten, so the map never holds more than kLinkPendingLimit
    // entries.
    if (!link_pending_.contains(request.token) && link_pending_.size() >= kLinkPendingLimit) {
      link_pending_.erase(std::min_element(
          link_pending_.begin(), link_pending_.end(),
          [](const auto& a, const auto& b) { return a.second.time < b.second.time; }));
    }
    link_pending_[request.token] = PendingKey{answer->key, now};
  } else {
    pending_[request.token] = answer->key;
  }
  Outcome outcome{Reply::Answer, {}};
  outcome.answer.message = std::move(answer->message);
  return outcome;
}

KeyChoices Pairing::keys_for(std::uint64_t token, bool net) const {
  KeyChoices keys;
  if (net) {
    if (auto it = link_keys_.find(token); it != link_keys_.end()) keys.paired = it->second;
    if (auto it = link_pending_.find(token); it != link_pending_.end())
      keys.pending = it->second.key;
  } else {
    // Read from disk each time, so a key saved by confirm is seen at once.
    const auto stored = store_.load();
    if (auto it = stored.find(token); it != stored.end()) keys.paired = it->second;
    if (auto it = pending_.find(token); it != pending_.end()) keys.pending = it->second;
  }
  return keys;
}

Status Pairing::confirm(std::uint64_t token, const crypto::Key& key, bool net,
                        const proto::SocketAddress& from) {
  if (net) {
    link_pending_.erase(token);
    link_keys_[token] = key;
    out_.print("[host] device " + std::to_string(token) + " paired through the link");
    return {};
  }
  // The pending key and the guard's count are cleared only after a successful save, so a failed
  // save leaves the key pending.
  if (auto saved = store_.add(token, key, from.ip_text()); !saved) return saved;
  pending_.erase(token);
  pin_guard_.succeeded();
  out_.print("[host] paired new device " + from.to_string());
  return {};
}

void Pairing::forget_link_keys() {
  link_keys_.clear();
  link_pending_.clear();
}

}  // namespace nyro::host
