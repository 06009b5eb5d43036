#include "ui/updates.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "settings/settings.h"
#include "tray/tray.h"
#include "ui/child.h"
#include "ui/children.h"
#include "update/account.h"
#include "update/apply.h"
#include "update/check.h"
#include "update/status.h"

namespace nyro::ui {

namespace {

using std::chrono::seconds;

constexpr seconds kFirstWait{8};
constexpr seconds kRetryWait{22};
constexpr seconds kQuietWait{6 * 60 * 60};

std::string filled(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// Ends the process at once: other threads may still run, so no static destructors.
[[noreturn]] void end_process() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

std::string update_notice_text(std::string_view lang, std::string_view version) {
  if (lang == "en") return filled("NYRO {} is ready. Open NYRO to update.", version);
  return filled("تحديث جديد {} جاهز. افتح NYRO لتحديثه.", version);
}

UpdateNotice real_update_notice(std::shared_ptr<const settings::Source> settings) {
  return UpdateNotice{
      [] { return update::account_server(); },
      [](update::Server& server) { return update::check(server); },
      [] { return update::STATUS.get().available; },
      [settings] { return settings->load().get("lang"); },
      [](const std::string& title, const std::string& text) { tray::notify(title, text); },
      [](seconds pause) {
        std::this_thread::sleep_for(pause);
        return true;
      },
  };
}

void update_notice_loop(const UpdateNotice& notice) {
  while (notice.sleep(kFirstWait)) {
    auto server = notice.server();
    if (!server || !notice.check(*server)) {
      if (!notice.sleep(kRetryWait)) return;
      continue;
    }
    const std::string version = notice.available();
    if (!version.empty()) notice.notify("NYRO", update_notice_text(notice.lang(), version));
    if (!notice.sleep(kQuietWait)) return;
  }
}

bool UpdateThreads::start(std::function<void()> work) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  try {
    threads_.emplace_back(std::move(work));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool UpdateThreads::pause(std::chrono::milliseconds length) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, length, [this] { return stopping_; });
}

void UpdateThreads::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& thread : threads) thread.join();
}

UpdateThreads& update_threads() {
  static UpdateThreads threads;
  return threads;
}

Status start_update_notice(UpdateThreads& threads, UpdateNotice notice) {
  if (!threads.start([notice = std::move(notice)] { update_notice_loop(notice); })) {
    return fail("failed to spawn thread");
  }
  return {};
}

Status start_update_notice(std::shared_ptr<const settings::Source> settings) {
  UpdateThreads& threads = update_threads();
  UpdateNotice notice = real_update_notice(std::move(settings));
  // The loop's waits end when the controller stops.
  notice.sleep = [&threads](seconds pause) { return threads.pause(pause); };
  return start_update_notice(threads, std::move(notice));
}

void stop_for_exit(const StateRef& state) {
  stop_children_for_good(state);
  tray::remove();
}

Status hand_over(const StateRef& state, const std::filesystem::path& program) {
  const std::vector<std::string> env{"NYRO_HANDOVER=1"};
  std::shared_ptr<Spawner> spawner;
  {
    std::lock_guard lock(state->mutex);
    spawner = state->state.job;
  }
  // A controller that serves only its web interface (no desktop to show a window on) is
  // followed by one that does the same: started bare, the next one would look for a display,
  // find none and end, leaving no controller at all.
  std::vector<std::string> args;
  if (state->context.serve) args.emplace_back("serve");
  return spawner ? spawner->launch(program, env, args) : launch_process(program, env, args);
}

bool stream_running(const State& state) {
  return (state.host.running && !state.host.guests.empty()) || state.play.running;
}

void drop_stale_refusal(const State& state) {
  if (!stream_running(state)) update::STATUS.clear_state_if("error:" + std::string(kStreamRunning));
}

void start_update_worker(const StateRef& state) {
  auto work = [state] {
    std::shared_ptr<update::Server> server = update::account_server();
    if (!server) return;
    // On success the process ends inside; a failure is already in the update state.
    (void)update::apply(
        *server, [&state] { stop_for_exit(state); },
        [&state](const std::filesystem::path& exe) { return hand_over(state, exe); });
  };
  if (!update_threads().start(std::move(work))) {
    update::STATUS.set_state("error:failed to spawn thread", 0.0f);
  }
}

void start_install_hand_over(const StateRef& state, std::filesystem::path installed) {
  auto work = [state, installed = std::move(installed)] {
    UpdateThreads& threads = update_threads();
    // A controller that stops meanwhile hands nothing over.
    if (!threads.pause(std::chrono::milliseconds(300))) return;
    stop_for_exit(state);
    (void)hand_over(state, installed);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    end_process();
  };
  // Without the thread the installed copy simply waits for the next start.
  (void)update_threads().start(std::move(work));
}

}  // namespace nyro::ui
