// The control centre's side of updating and installing: the background notice of a new
// release, the update started from the interface, and the hand-over to an installed copy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "ui/state.h"
#include "update/server.h"

namespace nyro::ui {

// Why an install or update is refused while a stream runs: either restarts the control centre,
// which would end the stream.
inline constexpr std::string_view kStreamRunning =
    "a stream is running: end it first, since installing or updating restarts NYRO";

// Whether a stream runs: the host has players, or the player runs (connecting, waiting or
// playing).
bool stream_running(const State& state);

// The refusal above stays in the update state only while a stream runs: once none runs it is
// true no more, and the notice goes back to offering the update.
void drop_stale_refusal(const State& state);

// The notice's text for the available `version`: English when `lang` is exactly "en", else
// Arabic.
std::string update_notice_text(std::string_view lang, std::string_view version);

// What the notice loop works with; tests replace every member.
struct UpdateNotice {
  // The account client as an update server, or none when no account server is configured.
  std::function<std::shared_ptr<update::Server>()> server;
  // Asks the server once for a newer release; false when the request failed.
  std::function<bool(update::Server&)> check;
  // The newer version found, empty when none.
  std::function<std::string()> available;
  // The `lang` setting as saved now.
  std::function<std::string()> lang;
  // Shows a desktop notification.
  std::function<void(const std::string& title, const std::string& text)> notify;
  // Waits that long; false ends the loop (the real one always waits and goes on).
  std::function<bool(std::chrono::seconds)> sleep;
};

// The process's real account client, update state, settings, tray and sleep.
UpdateNotice real_update_notice(std::shared_ptr<const settings::Source> settings);

// Asks for a newer release 8 s after each pass starts: without an account server or after a
// failed request the next pass follows 22 s later; after an answer, 6 hours later, and a newer
// version is announced with a notification titled "NYRO" each such pass. Returns only when
// `sleep` says so.
void update_notice_loop(const UpdateNotice& notice);

// The controller's update threads: the notice loop, the update worker and the install
// hand-over. `stop` ends their waits and joins them; nothing starts afterwards.
class UpdateThreads {
 public:
  UpdateThreads() = default;
  UpdateThreads(const UpdateThreads&) = delete;
  UpdateThreads& operator=(const UpdateThreads&) = delete;
  ~UpdateThreads() { stop(); }

  // Runs `work` on a thread of its own; false when stopping or no thread could be made.
  bool start(std::function<void()> work);
  // Waits `length`; false at once when stopping.
  bool pause(std::chrono::milliseconds length);
  // Safe to call more than once; never from one of its own threads.
  void stop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The controller's one set of update threads; the controller's way out stops it.
UpdateThreads& update_threads();

// The notice loop with `notice` on a thread of `threads`. Fails with "failed to spawn thread".
Status start_update_notice(UpdateThreads& threads, UpdateNotice notice);
// The same with the real notice, whose waits end when `update_threads()` stops.
Status start_update_notice(std::shared_ptr<const settings::Source> settings);

// Stops the player, then the host (which puts the screens back within its grace time), then
// takes the tray icon away: the controller's stop order, shared by every way out.
void stop_for_exit(const StateRef& state);

// The update asked for through the interface, on a thread of `update_threads()`: without an account client
// nothing happens; else the release is downloaded and swapped in, the children are stopped as
// at any stop, and the new executable takes over. A failure shows only in the update state.
void start_update_worker(const StateRef& state);

// After an install: on a thread of `update_threads()`, 300 ms later (none when the controller
// stops meanwhile), stops the children as at any stop,
// starts `installed` with NYRO_HANDOVER=1 and, 200 ms later, ends the process with exit code 0.
void start_install_hand_over(const StateRef& state, std::filesystem::path installed);

// Starts `program` with NYRO_HANDOVER=1 from the state's spawner thread (or, without one, the
// calling thread), keeping only standard input, output and error.
Status hand_over(const StateRef& state, const std::filesystem::path& program);

}  // namespace nyro::ui
