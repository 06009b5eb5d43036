/*
 * Keeps the guest links as an immutable shared vector. add and remove copy it under the mutex and
 * swap in the copy, while send and send_many take a snapshot under the mutex and send outside it,
 * so a link added or removed during a send affects only later sends. send_frame builds on
 * send_many to deliver one whole frame per guest.
 */
#include "host/stream/fanout.h"

#include <algorithm>
#include <mutex>

#include "proto/link.h"
#include "proto/packet_kind.h"
#include "proto/parity.h"

namespace nyro::host::stream {

void Fanout::add(std::shared_ptr<proto::Link> link) {
  std::lock_guard lock(mu_);
  // Copying instead of pushing in place leaves any snapshot a sender holds unchanged.
  auto links = std::make_shared<LinkList>(*links_);
  links->push_back(std::move(link));
  links_ = std::move(links);
}

void Fanout::remove(const proto::Link* link) {
  std::lock_guard lock(mu_);
  auto links = std::make_shared<LinkList>(*links_);
  // A pointer that is not in the list yields a copy equal to the old list.
  std::erase_if(*links, [&](const std::shared_ptr<proto::Link>& l) { return l.get() == link; });
  links_ = std::move(links);
}

std::size_t Fanout::size() const { return snapshot()->size(); }

std::shared_ptr<const std::vector<std::shared_ptr<proto::Link>>> Fanout::snapshot() const {
  std::lock_guard lock(mu_);
  return links_;
}

void Fanout::send(std::uint8_t kind, std::span<const std::uint8_t> payload) const {
  const auto links = snapshot();
  for (const auto& link : *links) link->send(kind, payload);
}

void Fanout::send_many(std::uint8_t kind,
                       std::span<const std::span<const std::uint8_t>> payloads) const {
  const auto links = snapshot();
  for (const auto& link : *links) link->send_many(kind, payloads);
}

void send_frame(const Fanout& fanout, std::uint32_t frame_number, std::uint8_t flags,
                std::uint64_t capture_us, std::span<const std::uint8_t> data,
                std::vector<std::uint8_t>& buffer, bool parity) {
  const std::uint8_t kind = proto::kind_byte(proto::PacketKind::VideoChunk);
  // The frame's payloads one after the other, then the batch to each guest of one snapshot, so
  // one frame goes to the same guests throughout.
  std::vector<std::uint8_t> payloads;
  std::vector<std::size_t> ends;
  // The buffer is reused for the next datagram, so each payload is copied out at once. ends
  // records where each payload stops.
  proto::cut_frame(frame_number, flags, capture_us, data, parity, buffer,
                   [&](std::span<const std::uint8_t> payload) {
                     payloads.insert(payloads.end(), payload.begin(), payload.end());
                     ends.push_back(payloads.size());
                   });
  std::vector<std::span<const std::uint8_t>> batch;
  batch.reserve(ends.size());
  std::size_t start = 0;
  // The spans are made only after cutting has finished, because inserting into payloads may move
  // its storage. Example: ends {1200, 2400, 2900} give spans of 1200, 1200 and 500 bytes.
  for (std::size_t end : ends) {
    batch.emplace_back(payloads.data() + start, end - start);
    start = end;
  }
  fanout.send_many(kind, batch);
}

}  // namespace nyro::host::stream
