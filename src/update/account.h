// The account connection that the update code talks through: the process's account client seen
// as an update server.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/cloud.h"
#include "core/result.h"
#include "update/server.h"

namespace nyro::update {

// An account client as an update server. Requests go through the client's own request (the
// reply object when the server accepted it, else the client's or the server's error text);
// the status is the client's.
class CloudServer : public Server {
 public:
  explicit CloudServer(std::shared_ptr<cloud::Cloud> cloud) : cloud_(std::move(cloud)) {}

  Result<nlohmann::json> request(std::string_view op, nlohmann::json body) override;
  std::string status() const override;

 private:
  std::shared_ptr<cloud::Cloud> cloud_;
};

// The process's account client as an update server, or none when no client was started. The
// control centre checks for and downloads updates through it.
std::shared_ptr<Server> account_server();

// Starts the process's account client (its events are ignored) and gives it as an update
// server; fails with "set cloud_server and cloud_key in the settings first" when none is
// configured. Publishing connects this way.
Result<std::shared_ptr<Server>> connect_account(cloud::Local local);

}  // namespace nyro::update
