#include "host/stream/fanout.h"

#include <algorithm>
#include <mutex>

#include "proto/link.h"
#include "proto/packet_kind.h"
#include "proto/parity.h"

namespace nyro::host::stream {

void Fanout::add(std::shared_ptr<proto::Link> link) {
  std::unique_lock lock(mu_);
  links_.push_back(std::move(link));
}

void Fanout::remove(const proto::Link* link) {
  std::unique_lock lock(mu_);
  std::erase_if(links_, [&](const std::shared_ptr<proto::Link>& l) { return l.get() == link; });
}

std::size_t Fanout::size() const {
  std::shared_lock lock(mu_);
  return links_.size();
}

void Fanout::send(std::uint8_t kind, std::span<const std::uint8_t> payload) const {
  std::shared_lock lock(mu_);
  for (const auto& link : links_) link->send(kind, payload);
}

void Fanout::send_many(std::uint8_t kind,
                       std::span<const std::span<const std::uint8_t>> payloads) const {
  std::shared_lock lock(mu_);
  for (const auto& link : links_) link->send_many(kind, payloads);
}

void send_frame(const Fanout& fanout, std::uint32_t frame_number, std::uint8_t flags,
                std::uint64_t capture_us, std::span<const std::uint8_t> data,
                std::vector<std::uint8_t>& buffer, bool parity) {
  const std::uint8_t kind = proto::kind_byte(proto::PacketKind::VideoChunk);
  // The frame's payloads one after the other, then the batch to each guest.
  std::vector<std::uint8_t> payloads;
  std::vector<std::size_t> ends;
  proto::cut_frame(frame_number, flags, capture_us, data, parity, buffer,
                   [&](std::span<const std::uint8_t> payload) {
                     payloads.insert(payloads.end(), payload.begin(), payload.end());
                     ends.push_back(payloads.size());
                   });
  std::vector<std::span<const std::uint8_t>> batch;
  batch.reserve(ends.size());
  std::size_t start = 0;
  for (std::size_t end : ends) {
    batch.emplace_back(payloads.data() + start, end - start);
    start = end;
  }
  fanout.send_many(kind, batch);
}

}  // namespace nyro::host::stream
