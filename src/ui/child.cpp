#include "ui/child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <system_error>

extern char** environ;

namespace nyro::ui {

namespace {

std::string reason(int code) { return std::strerror(code); }

// close_range's flag that marks the descriptors close-on-exec instead of closing them now.
constexpr unsigned kCloseRangeCloexec = 1U << 2;

// A close-on-exec pipe as (read end, write end).
Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("cannot start: " + reason(errno));
  return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

// This process's environment with `extra` entries added or replacing those of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || name_of(x) == name_of(entry);
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// In a forked child: no blocked signals and SIGPIPE back at its default, as a fresh program
// expects (the controller blocks its stop signals and ignores SIGPIPE).
void reset_signals() {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
}

// In a forked child: the error number goes through the status pipe to the parent.
[[noreturn]] void report_and_exit(int status_write, int code) {
  (void)!::write(status_write, &code, sizeof code);
  ::_exit(127);
}

// In a forked child: every descriptor above 2 closes at exec (also one this process inherited
// open from its own parent), then the program runs; what stops it is reported.
[[noreturn]] void exec_or_report(std::vector<char*>& argv, std::vector<char*>& envp,
                                 int status_write) {
  (void)::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec);
  ::execve(argv[0], argv.data(), envp.data());
  report_and_exit(status_write, errno);
}

// In the parent, after its copy of the write end is closed: the child's start error from the
// status pipe, or 0 once the pipe closed at a successful exec. A child that failed is reaped.
int start_error(const Fd& status_read, pid_t pid) {
  int code = 0;
  ssize_t got;
  do {
    got = ::read(status_read.get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof code)) return 0;
  (void)::waitpid(pid, nullptr, 0);
  return code;
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      handle_(std::move(other.handle_)),
      reaped_(std::exchange(other.reaped_, true)) {}

Child::~Child() {
  if (!reaped_ && pid_ > 0) (void)::waitpid(pid_, nullptr, WNOHANG);
}

void Child::signal_group(int signal) const {
  // Until it is reaped the child's id, and with it its group's id, cannot be reused.
  if (!reaped_ && pid_ > 0) (void)::kill(-pid_, signal);
}

bool Child::wait_for(std::chrono::milliseconds timeout) const {
  if (reaped_ || pid_ <= 0) return true;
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
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  reaped_ = true;
  handle_.close();
  if (got != pid_) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Status reopen_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower ones are open by now, so the lowest free number is this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return fail("cannot open /dev/null: " + reason(errno));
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
  // Everything the child needs is made before the fork: after it only async-signal-safe calls.
  std::string program = request.program.string();
  std::vector<std::string> args{program};
  args.insert(args.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env = environment_with(request.extra_env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  auto out = make_pipe();
  if (!out) return out.take_error();
  auto err = make_pipe();
  if (!err) return err.take_error();
  auto status = make_pipe();
  if (!status) return status.take_error();
  std::optional<std::pair<Fd, Fd>> in;
  Fd null(request.stdin_pipe ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!request.stdin_pipe && null.get() < 0) return fail("cannot start: " + reason(errno));
  if (request.stdin_pipe) {
    auto made = make_pipe();
    if (!made) return made.take_error();
    in.emplace(std::move(made->first), std::move(made->second));
  }
  const int child_in = in ? in->first.get() : null.get();
  const int child_out = out->second.get();
  const int child_err = err->second.get();
  const int status_write = status->second.get();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (die_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    }
    reset_signals();
    // dup2 clears close-on-exec on the copy only; every other descriptor closes at exec.
    if (::dup2(child_in, 0) < 0 || ::dup2(child_out, 1) < 0 || ::dup2(child_err, 2) < 0)
      report_and_exit(status_write, errno);
    exec_or_report(argv, envp, status_write);
  }
  const int fork_errno = errno;
  if (pid < 0) return fail("cannot start: " + reason(fork_errno));
  (void)::setpgid(pid, pid);  // also from here, so the group exists before anyone signals it
  status->second.close();
  out->second.close();
  err->second.close();
  if (in) in->first.close();
  if (null.get() >= 0) null.close();

  if (const int code = start_error(status->first, pid))
    return fail("cannot start: " + reason(code));
  Fd handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Spawned spawned{Child(pid, std::move(handle)), in ? std::move(in->second) : Fd(),
                  std::move(out->first), std::move(err->first)};
  return spawned;
}

Status launch_process(const std::filesystem::path& program,
                      const std::vector<std::string>& extra_env,
                      const std::vector<std::string>& words) {
  std::string path = program.string();
  std::vector<std::string> args{path};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<std::string> env = environment_with(extra_env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  auto status = make_pipe();
  if (!status) return status.take_error();
  const int status_write = status->second.get();

  const pid_t pid = ::fork();
  if (pid == 0) {
    reset_signals();
    // Standard input, output and error stay; the listening socket, the children's pipes and
    // every other descriptor close at exec.
    exec_or_report(argv, envp, status_write);
  }
  const int fork_errno = errno;
  if (pid < 0) return fail("cannot start: " + reason(fork_errno));
  status->second.close();
  if (const int code = start_error(status->first, pid))
    return fail("cannot start: " + reason(code));
  return {};
}

struct Spawner::Job {
  std::function<void()> work;
};

Result<std::shared_ptr<Spawner>> Spawner::start() {
  std::shared_ptr<Spawner> spawner(new Spawner());
  try {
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
  job->work = [&request, result] { result->set_value(spawn_process(request, true)); };
  auto done = result->get_future();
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
