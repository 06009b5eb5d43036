#include <cstdio>

#include "cloud/cloud.h"

namespace nyro::cloud {

namespace {

using Json = nlohmann::json;

std::string text_or_empty(const Json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : "";
}

void on_event(Cloud& cloud, const Json& value, const Events& events) {
  if (!value.is_object()) return;
  auto ev = value.find("ev");
  if (ev == value.end() || !ev->is_string()) return;
  const std::string& name = ev->get_ref<const std::string&>();
  if (name == "changed") {
    cloud.on_worker([](Cloud& c) { c.refresh(); });
  } else if (name == "approve") {
    cloud.on_worker([](Cloud& c) { c.refresh(); });
    if (events.sign_in_asked) events.sign_in_asked(text_or_empty(value, "device"));
  } else if (name == "incoming") {
    if (events.incoming) events.incoming(value);
  } else if (name == "approved") {
    std::fprintf(stderr, "[cloud] this device was let in\n");
    std::string token = text_or_empty(value, "token");
    auto remember_it = value.find("remember");
    bool remember =
        remember_it != value.end() && remember_it->is_boolean() && remember_it->get<bool>();
    cloud.on_worker([token, remember](Cloud& c) {
      auto resumed = c.request("resume", {{"device", device(c.local())}, {"token", token}});
      if (resumed) {
        c.signed_in_with(token, remember);
        return;
      }
      std::fprintf(stderr, "[cloud] approved, but signing in failed: %s\n",
                   resumed.error().c_str());
      c.set_error(resumed.error());
      c.set_status("signed-out");
    });
  } else if (name == "denied") {
    // The held sign-in is over: its password is not kept a moment longer.
    cloud.cancel_waiting();
    cloud.set_error("denied");
  }
}

}  // namespace

void read_loop(Cloud& cloud, LinkHalf receive, const Events& events) {
  std::string ended;
  bool opened = false;  // a frame opened: the server holds its key, so its end is news again
  for (;;) {
    auto text = read_text(receive);
    if (!text) {
      ended = text.error();
      break;
    }
    opened = true;
    std::optional<Json> value = parse_message(*text);
    if (!value) continue;  // not JSON: skipped, the connection stays
    if (value->is_object()) {
      auto id = value->find("id");
      if (id != value->end() && id->is_number_integer() &&
          (id->is_number_unsigned() || id->get<std::int64_t>() >= 0)) {
        std::uint64_t number = id->get<std::uint64_t>();
        cloud.deliver(number, std::move(*value));
        continue;
      }
    }
    on_event(cloud, *value, events);
  }
  // An end that `stop` made is no news, nor one more end of a server that keeps failing its proof.
  if (!cloud.stopping() && (opened || !cloud.unproven()))
    std::fprintf(stderr, "[cloud] connection ended: %s\n", ended.c_str());
  cloud.alive = false;
  cloud.drop_pending();
  receive.close();
}

}  // namespace nyro::cloud
