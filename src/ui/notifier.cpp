#include "ui/notifier.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/cloud.h"
#include "core/utf8.h"
#include "proto/now.h"
#include "tray/texts.h"
#include "tray/tray.h"
#include "ui/process_slots.h"

namespace nyro::ui {

namespace {

using namespace std::chrono_literals;

// Somebody who polled the state this recently sees the requests on screen.
constexpr std::uint64_t kQuietUs = 3'000'000;

struct Texts {
  const char* join_title;
  const char* join_text;
  const char* friend_title;
  const char* friend_text;
};

constexpr Texts kEnglish = {
    "Join request",
    " wants to join and play. Click to accept or decline.",
    "Friend request",
    " wants to add you on NYRO.",
};

constexpr Texts kArabic = {
    "طلب انضمام",
    " يبي ينضم ويلعب معك. اضغط هنا للقبول أو الرفض.",
    "طلب صداقة",
    " يبي يضيفك في NYRO.",
};

// The names in the account view's "incoming" list; empty in every other case.
std::vector<std::string> friend_requests(const std::string& account_json) {
  std::vector<std::string> names;
  if (account_json.empty()) return names;
  const nlohmann::json parsed = nlohmann::json::parse(account_json, nullptr, false);
  if (!parsed.is_object()) return names;
  auto view = parsed.find("view");
  if (view == parsed.end() || !view->is_object()) return names;
  auto incoming = view->find("incoming");
  if (incoming == view->end() || !incoming->is_array()) return names;
  for (const auto& item : *incoming) {
    // A name from the account server is shown as it is written, in its own order.
    if (item.is_string()) names.push_back(utf8::without_bidi_controls(item.get<std::string>()));
  }
  return names;
}

}  // namespace

NotifierHooks notifier_hooks(std::stop_token stop) {
  NotifierHooks hooks;
  hooks.now = [] { return proto::now_us(); };
  hooks.sleep = [stop = std::move(stop)](std::chrono::milliseconds pause) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    (void)wake.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
  };
  hooks.notify = [](const std::string& title, const std::string& text) {
    tray::notify(title, text);
  };
  hooks.account_json = []() -> std::string {
    auto cloud = cloud::get();
    return cloud ? cloud->json() : std::string();
  };
  return hooks;
}

Notifier::Notifier(StateRef state, NotifierHooks hooks)
    : state_(std::move(state)), hooks_(std::move(hooks)) {}

void Notifier::run() {
  while (hooks_.sleep(1s)) cycle();
}

void Notifier::cycle() {
  const std::uint64_t now = hooks_.now();
  const std::uint64_t polled = LAST_POLL.load();
  const bool quiet = (polled > now ? 0 : now - polled) >= kQuietUs;
  const Texts& texts = tray::arabic(*state_->context.settings) ? kArabic : kEnglish;

  std::vector<std::pair<std::string, std::string>> requests;  // token, name
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& request : state_->state.host.requests) {
      requests.emplace_back(request.token, request.name);
    }
  }
  // A request first seen while somebody looks is marked seen all the same: it is never
  // notified later.
  std::set<std::string> joins;
  for (const auto& [token, name] : requests) {
    joins.insert(token);
    if (joins_.insert(token).second && quiet)
      hooks_.notify(texts.join_title, name + texts.join_text);
  }
  // A request that went away and comes back is new again.
  joins_ = std::move(joins);

  std::set<std::string> friends;
  for (const auto& name : friend_requests(hooks_.account_json())) {
    friends.insert(name);
    if (friends_.insert(name).second && quiet) {
      hooks_.notify(texts.friend_title, name + texts.friend_text);
    }
  }
  friends_ = std::move(friends);
}

void notifier(StateRef state, std::stop_token stop) {
  Notifier(std::move(state), notifier_hooks(std::move(stop))).run();
}

}  // namespace nyro::ui
