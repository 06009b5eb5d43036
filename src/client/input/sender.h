// Where the player's threads send their sealed messages: the host's link, or a recorder in tests.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "proto/link.h"

namespace nyro::client {

class Sender {
 public:
  virtual ~Sender() = default;
  // Seals and sends one message; failures are dropped, the protocol tolerates loss.
  virtual void send(std::uint8_t kind, std::span<const std::uint8_t> payload) = 0;
  void send(proto::PacketKind kind, std::span<const std::uint8_t> payload) {
    send(proto::kind_byte(kind), payload);
  }
};

class LinkSender final : public Sender {
 public:
  explicit LinkSender(std::shared_ptr<proto::Link> link) : link_(std::move(link)) {}
  void send(std::uint8_t kind, std::span<const std::uint8_t> payload) override {
    link_->send(kind, payload);
  }

 private:
  std::shared_ptr<proto::Link> link_;
};

}  // namespace nyro::client
