// The account server as the update code sees it: requests by name with JSON bodies.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace nyro::update {

// One account-server connection. The operations used here: "update_info" and "update_chunk"
// (downloads), "publish_begin", "publish_chunk" and "publish_end" (uploads).
class Server {
 public:
  virtual ~Server() = default;
  // Sends one request and waits for its reply: the reply object when the server accepted it,
  // else the reason (the server's own error text, or why it could not be asked).
  virtual Result<nlohmann::json> request(std::string_view op, nlohmann::json body) = 0;
  // The connection's state: "connecting", "offline", "signed-out", "awaiting" or "on".
  virtual std::string status() const = 0;
};

}  // namespace nyro::update
