/*
 * Pulls the controller's state JSON into the App once per call, acts on the flags that background
 * threads raise, and keeps the frame-rate and bit-rate histories. The histories are sampled from
 * app.last_json, which is the state parsed on an earlier call, before the new text is compared.
 * The new text is parsed only when it differs from the last one.
 */
#include "ui/native/snapshot.h"

namespace nyro::ui::native {

std::atomic<bool> SCAN_DONE{false};
std::atomic<bool> GO_MAIN{false};

namespace {

// Keeps the newest 60 samples: the 61st push drops the oldest. At one sample a second, each
// history spans about a minute.
void push(std::vector<float>& history, float v) {
  history.push_back(v);
  if (history.size() > 60) history.erase(history.begin());
}

}  // namespace

bool snapshot(App& app, Controller& controller, bool visible,
              std::chrono::steady_clock::time_point now) {
  std::string text = controller.state_json();
  // exchange(false) reads and clears the flag in one step, so a flag raised once is acted on by
  // exactly one snapshot.
  if (SCAN_DONE.exchange(false)) app.scanning = false;
  // Only view 1 is left, but the flag is cleared whatever the view.
  if (GO_MAIN.exchange(false) && app.view == 1) app.view = 0;
  if (visible) controller.polled();

  // E.g. calls 250 ms apart add one sample on every fourth call.
  if (now - app.last_sample >= std::chrono::seconds(1)) {
    app.last_sample = now;
    const Json& play = member(app.last_json, "play");
    const Json& host = member(app.last_json, "host");
    if (b(play, "connected")) {
      push(app.fps_history, num(play, "now_fps"));
      push(app.mbps_history, num(play, "mbps"));
    } else if (!s(host, "client").empty()) {
      push(app.fps_history, num(host, "out_fps"));
      push(app.mbps_history, num(host, "mbps"));
    } else {
      // Neither playing nor serving a client: both histories are emptied.
      app.fps_history.clear();
      app.mbps_history.clear();
    }
  }

  // Unchanged text returns here, before the parse and before the language flag is set.
  if (text == app.last_text) return false;
  app.last_json = parse(text);
  // Any lang value other than "en" makes the window Arabic.
  set_window_arabic(s(member(app.last_json, "settings"), "lang") != "en");
  app.last_text = std::move(text);
  return true;
}

Json post(Controller& controller, std::string_view path, std::string_view body) {
  return parse(controller.route("POST", path, body));
}

}  // namespace nyro::ui::native
