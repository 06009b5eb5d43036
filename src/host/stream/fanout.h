// The host's guest links: every media datagram of the pipeline goes to all guests through here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace nyro::proto {
class Link;
}

namespace nyro::host::stream {

// One per host process, shared by the main loop and the pipeline threads.
class Fanout {
 public:
  // Appends an admitted guest's link.
  void add(std::shared_ptr<proto::Link> link);
  // Drops every entry that is this very link object, keeping the order of the rest.
  void remove(const proto::Link* link);
  std::size_t size() const;

  // Sends one datagram to every link in admission order; send errors are the link's own. The
  // sends go to a snapshot of the links, taken without holding the lock across them.
  void send(std::uint8_t kind, std::span<const std::uint8_t> payload) const;
  // The links as they are now.
  std::shared_ptr<const std::vector<std::shared_ptr<proto::Link>>> snapshot() const;

  // Sends datagrams of one kind to every link of one snapshot in admission order, all of them to
  // one link before the next, in batches.
  void send_many(std::uint8_t kind, std::span<const std::span<const std::uint8_t>> payloads) const;

  // The number of the next video frame: 1 for the first, rising for the life of the host.
  std::uint32_t next_frame_number() { return frame_counter_.fetch_add(1) + 1; }

 private:
  using LinkList = std::vector<std::shared_ptr<proto::Link>>;
  mutable std::mutex mu_;
  // Replaced, never changed in place, so a snapshot stays valid while it is sent to.
  std::shared_ptr<const LinkList> links_ = std::make_shared<LinkList>();  // guarded by mu_
  std::atomic<std::uint32_t> frame_counter_{0};  // the last frame number handed out
};

// Cuts one encoded frame into video chunks (and, with parity, parity chunks) and sends them to
// every guest, one batch of the whole frame per guest. `buffer` is the caller's, reused for
// every datagram. A frame over 65535 chunks is dropped whole.
void send_frame(const Fanout& fanout, std::uint32_t frame_number, std::uint8_t flags,
                std::uint64_t capture_us, std::span<const std::uint8_t> data,
                std::vector<std::uint8_t>& buffer, bool parity);

// Whether a frame carries its parameter sets: a start code within its first 96 bytes followed
// by a video parameter set (HEVC) or a sequence parameter set (H.264).
bool has_parameter_sets(std::span<const std::uint8_t> data, bool hevc);

// The parity decision for one frame: the NYRO_FEC setting when there is one, else the default.
bool parity_wanted(std::optional<bool> setting, bool parity_default);
bool parity_wanted(const char*, bool) = delete;  // the raw text goes through parity_setting

}  // namespace nyro::host::stream
