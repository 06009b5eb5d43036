#include "ui/children.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "core/utf8.h"
#include "link/invite.h"
#include "ui/host_lines.h"
#include "ui/play_lines.h"
#include "update/executable.h"

namespace nyro::ui {

namespace {

using namespace std::chrono_literals;

// The pause between the end of a child's output and the look at its state, so that its last
// error line lands first.
constexpr auto kOutputEndPause = 100ms;
// A longer line is cut there; the rest up to its line end is dropped.
constexpr std::size_t kMaxLine = 64 * 1024;

std::size_t index(Kind kind) { return static_cast<std::size_t>(kind); }

std::uint64_t generation(const State& state, Kind kind) {
  return kind == Kind::Host ? state.host.generation : state.play.generation;
}

std::optional<Child>& slot(State& state, Kind kind) {
  return kind == Kind::Host ? state.host_child : state.play_child;
}

// Reads a pipe line by line (a line ends at "\n"; a "\r" before it is removed).
class LineReader {
 public:
  explicit LineReader(Fd fd) : fd_(std::move(fd)) {}
  // The next line; nothing at the end of the pipe or on a read error.
  std::optional<std::string> next() {
    for (;;) {
      if (auto end = buffer_.find('\n', scanned_); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        if (line.size() > kMaxLine) line.resize(kMaxLine);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      scanned_ = buffer_.size();
      char chunk[8192];
      const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      // Keep a bounded amount of an over-long line.
      if (buffer_.size() < 2 * kMaxLine)
        buffer_.append(chunk, static_cast<std::size_t>(n));
      else if (auto nl = std::string_view(chunk, static_cast<std::size_t>(n)).find('\n');
               nl != std::string_view::npos)
        buffer_.append(chunk + nl, static_cast<std::size_t>(n) - nl);
    }
  }

 private:
  Fd fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
};

// The host's error text for an end it did not explain, from its status as reap() gives it.
std::string unexpected_end(int status) {
  std::string text(kHostStoppedUnexpectedly);
  if (status > 128) {
    text += " (signal " + std::to_string(status - 128) + ")";
  } else if (status >= 0) {
    text += " (exit code " + std::to_string(status) + ")";
  }
  return text;
}

void stderr_reader(SharedState* state, Fd pipe, std::uint64_t gen, Kind kind) {
  LineReader reader(std::move(pipe));
  while (auto line = reader.next()) {
    if (!utf8::valid(*line)) *line = utf8::lossy(*line);
    if (line->size() < 6 || !line->starts_with("NYRO: ")) continue;
    std::lock_guard lock(state->mutex);
    if (generation(state->state, kind) != gen) continue;
    (kind == Kind::Host ? state->state.host.error : state->state.play.error) = line->substr(6);
  }
}

void stdout_reader(SharedState* state, Fd pipe, std::uint64_t gen, Kind kind) {
  {
    LineReader reader(std::move(pipe));
    while (auto line = reader.next()) {
      // Names in status lines can come from the network: broken UTF-8 is repaired, not obeyed.
      if (!utf8::valid(*line)) *line = utf8::lossy(*line);
      std::lock_guard lock(state->mutex);
      if (generation(state->state, kind) != gen) return;
      if (kind == Kind::Host) {
        on_host_line(state->state, *line);
      } else {
        on_play_line(state->state, *line);
      }
    }
  }  // the pipe closes here
  std::this_thread::sleep_for(kOutputEndPause);
  std::optional<Child> ended;
  auto take_ended = [&](State& s) {
    if (slot(s, kind)) ended.emplace(std::move(*slot(s, kind)));
    slot(s, kind).reset();
  };
  {
    std::lock_guard lock(state->mutex);
    State& s = state->state;
    if (generation(s, kind) != gen) return;
    if (kind == Kind::Host) {
      // Its players, requests, PIN and link went with it.
      s.host.end();
    } else {
      s.play.running = false;
      s.play.connected = false;
    }
    take_ended(s);
  }
  // Collected outside the lock. The output has ended, but the child may still be tearing down
  // (a host puts the screens back after closing it): it gets the grace time to end on its own.
  if (!ended) return;
  const bool ended_alone = ended->wait_for(kHostStopGrace);
  ended->signal_group(SIGKILL);
  const int reaped = ended->reap();
  if (kind != Kind::Host) return;
  // A host that said nothing of why it ended is said to have stopped, and how; a host that had
  // to be killed here after closing its output is not said to have been killed by someone else.
  const int status = ended_alone ? reaped : -1;
  std::lock_guard lock(state->mutex);
  HostState& host = state->state.host;
  if (host.generation == gen && host.error.empty()) host.error = unexpected_end(status);
}

// Ends a child taken out of its slot and collects it. The host first gets SIGTERM and a grace
// time to say goodbye to its players and put the screens back.
void retire(Child& child, Kind kind) {
  if (kind == Kind::Host) {
    child.signal_group(SIGTERM);
    (void)child.wait_for(kHostStopGrace);
  }
  // Also ends whatever the child started in its group.
  child.signal_group(SIGKILL);
  (void)child.reap();
}

// Takes the child of that kind (and the host's input pipe) out of the state; with `reset` the
// kind's state is cleared and its generation moves on.
std::optional<Child> take(const StateRef& state, Kind kind, bool reset) {
  std::lock_guard lock(state->mutex);
  State& s = state->state;
  if (reset) {
    if (kind == Kind::Host) {
      s.host.reset();
    } else {
      s.play.reset();
    }
  }
  if (kind == Kind::Host) s.host_stdin.reset();
  std::optional<Child> taken = std::move(slot(s, kind));
  slot(s, kind).reset();
  return taken;
}

// The player's secrets as environment entries, the rest as arguments.
void split_secrets(const std::vector<std::string>& words, SpawnRequest& request) {
  std::string pin, link_text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--pin" && i + 1 < words.size()) {
      pin = words[++i];
    } else if (i > 0 && !word.starts_with("-") && link_text.empty() && link::is_invite(word)) {
      link_text = word;
    } else {
      request.args.push_back(word);
    }
  }
  // Always set, so values in the controller's own environment never reach a child.
  request.extra_env.push_back(std::string(kPlayPinVariable) + "=" + pin);
  request.extra_env.push_back(std::string(kPlayLinkVariable) + "=" + link_text);
}

// spawn_child with the kind's start lock held.
Status spawn_locked(const StateRef& state, Kind kind, const std::vector<std::string>& words) {
  if (state->closing.load()) return fail("NYRO is closing");
  SpawnRequest request;
  if (state->executable) {
    request.program = *state->executable;
  } else {
    auto exe = update::running_executable();
    if (!exe) return exe.take_error();
    request.program = *exe;
  }
  request.stdin_pipe = kind == Kind::Host;
  if (kind == Kind::Player) {
    split_secrets(words, request);
  } else {
    request.args = words;
    request.extra_env = {std::string(kPlayPinVariable) + "=", std::string(kPlayLinkVariable) + "="};
  }

  // A child of this kind that still runs is ended first, so none is left untracked.
  if (auto old = take(state, kind, false)) retire(*old, kind);

  std::shared_ptr<Spawner> spawner;
  {
    std::lock_guard lock(state->mutex);
    spawner = state->state.job;
  }
  auto started = spawner ? spawner->spawn(request) : spawn_process(request, false);
  if (!started) return started.take_error();

  std::uint64_t gen;
  {
    std::lock_guard lock(state->mutex);
    State& s = state->state;
    if (kind == Kind::Player) {
      const std::string target = words.size() > 1 ? words[1] : std::string();
      s.play.reset();
      s.play.target = link::is_invite(target) ? "\xF0\x9F\x8C\x90" : target;  // U+1F310, the globe
      s.play.running = true;
      gen = s.play.generation;
    } else {
      s.host.reset();
      s.host.running = true;
      // Host commands are written under the state's lock: a host that stops reading must make
      // a write fail, not block every thread of the controller.
      (void)::fcntl(started->stdin_write.get(), F_SETFL, O_NONBLOCK);
      s.host_stdin.reset();
      s.host_stdin.emplace(std::move(started->stdin_write));
      gen = s.host.generation;
    }
    slot(s, kind).reset();
    slot(s, kind).emplace(std::move(started->child));
  }
  // The readers belong to the state, which joins them when it ends; those already finished are
  // joined now.
  state->join_readers(std::chrono::milliseconds(0));
  std::lock_guard lock(state->readers_mutex);
  auto add_reader = [&](void (*reader)(SharedState*, Fd, std::uint64_t, Kind), Fd pipe) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    state->readers.push_back(SharedState::Reader{
        std::thread([reader, raw = state.get(), pipe = std::move(pipe), gen, kind, done]() mutable {
          reader(raw, std::move(pipe), gen, kind);
          done->store(true);
        }),
        done});
  };
  try {
    add_reader(stderr_reader, std::move(started->stderr_read));
    add_reader(stdout_reader, std::move(started->stdout_read));
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return {};
}

}  // namespace

Status spawn_child(const StateRef& state, Kind kind, const std::vector<std::string>& words) {
  std::lock_guard start(state->start_mutex[index(kind)]);
  return spawn_locked(state, kind, words);
}

Status start_host_if_stopped(const StateRef& state) {
  std::lock_guard start(state->start_mutex[index(Kind::Host)]);
  {
    std::lock_guard lock(state->mutex);
    if (state->state.host.running) return {};
  }
  return spawn_locked(state, Kind::Host, {"host"});
}

void stop_child(const StateRef& state, Kind kind) {
  std::lock_guard start(state->start_mutex[index(kind)]);
  if (auto child = take(state, kind, true)) retire(*child, kind);
}

void stop_children_for_good(const StateRef& state) {
  // Set before the start locks are taken: a start that holds one now ends before the stop below
  // takes it (and its child is stopped), and every later start sees the flag.
  state->closing.store(true);
  stop_child(state, Kind::Player);
  stop_child(state, Kind::Host);
  // Their output has ended with them: the readers return and are joined here, as the process
  // may end without the state's destructor.
  state->join_readers(std::chrono::seconds(5));
}

}  // namespace nyro::ui
