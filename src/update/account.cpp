/*
 * Wraps the process's account client as an update server: each request and the status pass
 * straight to the client, and connecting starts the client before looking it up.
 */
#include "update/account.h"

namespace nyro::update {

Result<nlohmann::json> CloudServer::request(std::string_view op, nlohmann::json body) {
  return cloud_->request(std::string(op), std::move(body));
}

std::string CloudServer::status() const { return cloud_->status(); }

std::shared_ptr<Server> account_server() {
  std::shared_ptr<cloud::Cloud> cloud = cloud::get();
  if (!cloud) return nullptr;
  return std::make_shared<CloudServer>(std::move(cloud));
}

Result<std::shared_ptr<Server>> connect_account(cloud::Local local) {
  // The start callback drops every event; the lookup that follows shows a missing configuration as
  // no client.
  cloud::start([](const nlohmann::json&) {}, std::move(local));
  std::shared_ptr<Server> server = account_server();
  if (!server) return fail("set cloud_server and cloud_key in the settings first");
  return server;
}

}  // namespace nyro::update
