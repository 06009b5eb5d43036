/*
 * Checks once for a newer signed release, counting any reply at all as an answer, even one that
 * names no version or fails the signature.
 */
#include "update/check.h"

#include "update/manifest.h"
#include "update/newer.h"

namespace nyro::update {

bool check(Server& server, StatusRecord& record) {
  auto reply = server.request("update_info", nlohmann::json::object());
  if (!reply) return false;
  if (!reply->is_object()) return true;
  auto version = reply->find("version");
  if (version == reply->end() || !version->is_string()) return true;
  const auto text = version->get<std::string>();
  if (!newer(text) || !manifest_ok(*reply)) return true;
  record.set_available(text);
  return true;
}

}  // namespace nyro::update
