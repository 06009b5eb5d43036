/*
 * Starts and tracks the controller's child processes. Child holds a process id with its pidfd and
 * can signal its group, wait for its end or reap it. spawn_process and launch_process fill in the
 * process options. Spawner runs every start on one long-lived thread: a job goes over a channel
 * and the caller blocks on a promise that the thread fills. With the channel closed, the start
 * runs on the caller instead.
 */
#include "ui/child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <system_error>

#include "core/process.h"

namespace nyro::ui {

namespace {

std::string reason(int code) { return std::strerror(code); }

}  // namespace

// The moved-from object is left with pid -1 and marked reaped, so its destructor and signal_group
// do nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      handle_(std::move(other.handle_)),
      reaped_(std::exchange(other.reaped_, true)) {}

Child::~Child() {
  // WNOHANG collects only a child that has already ended; a running one is left unreaped.
  if (!reaped_ && pid_ > 0) (void)::waitpid(pid_, nullptr, WNOHANG);
}

void Child::signal_group(int signal) const {
  // Until it is reaped the child's id, and with it its group's id, cannot be reused.
  if (!reaped_ && pid_ > 0) (void)::kill(-pid_, signal);
}

bool Child::wait_for(std::chrono::milliseconds timeout) const {
  if (reaped_ || pid_ <= 0) return true;
  // The pidfd turns readable once the process ends. After EINTR the remaining time is recomputed,
  // so a 500 ms wait interrupted after 200 ms polls for 300 ms more.
  if (handle_.get() >= 0) {
    pollfd p{handle_.get(), POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (n > 0) return true;
      if (n == 0) return false;
      if (errno != EINTR) break;
    }
  }
  // Without a process handle: look without collecting, a few times a second.
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child waitable, so reap can still collect its status later.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Child::reap() {
  if (reaped_ || pid_ <= 0) return -1;
  const int status = wait_process(pid_);
  reaped_ = true;
  handle_.close();
  return status;
}

Status reopen_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Skips a descriptor that is open, or whose check fails for a reason other than EBADF.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower ones are open by now, so the lowest free number is this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return fail("cannot open /dev/null: " + reason(errno));
    // If open returned another number, dup2 moves it onto fd and the extra descriptor is closed.
    // errno is saved first because close may change it.
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      const int code = errno;
      ::close(opened);
      if (!moved) return fail("cannot open /dev/null: " + reason(code));
    }
  }
  return {};
}

Result<Spawned> spawn_process(const SpawnRequest& request, bool die_with_parent) {
  ProcessOptions options;
  options.program = request.program;
  options.args = request.args;
  options.extra_env = request.extra_env;
  options.in = request.stdin_pipe ? Stream::pipe : Stream::null;
  options.out = Stream::pipe;
  options.err = Stream::pipe;
  options.own_group = true;
  options.death_signal = die_with_parent ? SIGKILL : 0;
  options.close_others = true;
  auto started = start_process(options);
  if (!started) return started.context("cannot start");
  return Spawned{Child(started->pid, std::move(started->handle)), std::move(started->in),
                 std::move(started->out), std::move(started->err)};
}

Status launch_process(const std::filesystem::path& program,
                      const std::vector<std::string>& extra_env,
                      const std::vector<std::string>& args) {
  // The listening socket and the children's pipes do not reach it; it is to outlive us.
  auto started = start_standalone(program, args, extra_env);
  if (!started) return started.context("cannot start");
  return {};
}

struct Spawner::Job {
  std::function<void()> work;
};

Result<std::shared_ptr<Spawner>> Spawner::start() {
  std::shared_ptr<Spawner> spawner(new Spawner());
  try {
    // The thread holds a raw pointer. The destructor closes the channel and joins it, so the
    // thread never outlives the Spawner.
    spawner->thread_ = std::thread([raw = spawner.get()] {
      while (auto job = raw->jobs_.recv()) (*job)->work();
    });
  } catch (const std::system_error& e) {
    return fail(std::string("failed to spawn thread: ") + e.what());
  }
  return spawner;
}

Spawner::~Spawner() {
  jobs_.close();
  if (thread_.joinable()) thread_.join();
}

Result<Spawned> Spawner::spawn(const SpawnRequest& request) {
  auto result = std::make_shared<std::promise<Result<Spawned>>>();
  auto job = std::make_shared<Job>();
  // request is captured by reference, which holds because spawn waits on the future until the job
  // has run.
  job->work = [&request, result] { result->set_value(spawn_process(request, true)); };
  auto done = result->get_future();
  // When the send fails because the channel is closed, the child is started on the calling thread
  // without the death signal.
  if (!jobs_.send(job)) return spawn_process(request, false);
  return done.get();
}

Status Spawner::launch(const std::filesystem::path& program,
                       const std::vector<std::string>& extra_env,
                       const std::vector<std::string>& args) {
  auto result = std::make_shared<std::promise<Status>>();
  auto job = std::make_shared<Job>();
  job->work = [&program, &extra_env, &args, result] {
    result->set_value(launch_process(program, extra_env, args));
  };
  auto done = result->get_future();
  if (!jobs_.send(job)) return launch_process(program, extra_env, args);
  return done.get();
}

}  // namespace nyro::ui
