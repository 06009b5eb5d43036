#include "core/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

extern char** environ;

namespace nyro {

namespace {

Error system_failure(int code) { return fail(std::strerror(code)); }

// The same descriptor at a number above the standard ones (close-on-exec), so that putting the
// child's streams in place never overwrites another of them; `fd` itself when it already is.
Result<Fd> above_standard(Fd fd) {
  if (fd.get() > 2) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return system_failure(errno);
  return Fd(moved);
}

// A close-on-exec pipe as (read end, write end), both above the standard descriptors.
Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return system_failure(errno);
  Fd read_end(fds[0]), write_end(fds[1]);
  auto read_moved = above_standard(std::move(read_end));
  if (!read_moved) return read_moved.take_error();
  auto write_moved = above_standard(std::move(write_end));
  if (!write_moved) return write_moved.take_error();
  return std::pair<Fd, Fd>{std::move(*read_moved), std::move(*write_moved)};
}

// One standard stream of the child: the descriptor it gets (-1: this process's own) and, for a
// pipe, the end this process keeps.
struct StreamEnds {
  Fd child;
  Fd parent;
};

Result<StreamEnds> stream_ends(Stream stream, bool child_reads) {
  StreamEnds ends;
  if (stream == Stream::null) {
    Fd null(::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
    if (null.get() < 0) return system_failure(errno);
    auto moved = above_standard(std::move(null));
    if (!moved) return moved.take_error();
    return StreamEnds{std::move(*moved), Fd()};
  }
  if (stream == Stream::pipe) {
    auto made = make_pipe();
    if (!made) return made.take_error();
    if (child_reads) return StreamEnds{std::move(made->first), std::move(made->second)};
    return StreamEnds{std::move(made->second), std::move(made->first)};
  }
  return ends;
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

// What the forked child does, all of it made before the fork.
struct ChildPlan {
  char* const* argv;
  char* const* envp;
  std::array<int, 3> streams;  // the descriptor for 0, 1 and 2; -1 keeps this process's own
  int status_write;
  bool own_group;
  int death_signal;
  pid_t parent;
  bool close_others;
  struct sigaction default_action;
  sigset_t no_signals;
};

// In the forked child: the error number goes through the status pipe to the parent.
[[noreturn]] void report_and_exit(int status_write, int code) {
  (void)!::write(status_write, &code, sizeof code);
  ::_exit(127);
}

// In the forked child, where only async-signal-safe calls may run: sets the child up and runs
// the program; what stops it is reported.
[[noreturn]] void run_child(const ChildPlan& plan) {
  if (plan.own_group) ::setpgid(0, 0);
  if (plan.death_signal != 0) {
    ::prctl(PR_SET_PDEATHSIG, plan.death_signal);
    if (::getppid() != plan.parent) ::_exit(127);  // the parent is already gone
  }
  ::sigaction(SIGPIPE, &plan.default_action, nullptr);
  ::sigprocmask(SIG_SETMASK, &plan.no_signals, nullptr);
  // Every source is above 2, so no placement overwrites another; dup2 clears close-on-exec on
  // the copy only.
  for (int fd = 0; fd <= 2; ++fd) {
    const int source = plan.streams[static_cast<std::size_t>(fd)];
    if (source >= 0 && ::dup2(source, fd) < 0) report_and_exit(plan.status_write, errno);
  }
  if (plan.close_others) (void)::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(plan.argv[0], plan.argv, plan.envp);
  report_and_exit(plan.status_write, errno);
}

// In the parent, once its copy of the write end is closed: the child's start error from the
// status pipe, or 0 when the pipe closed at a successful exec.
int start_error(const Fd& status_read) {
  int code = 0;
  ssize_t got;
  do {
    got = ::read(status_read.get(), &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof code) ? code : 0;
}

}  // namespace

Result<StartedProcess> start_process(const ProcessOptions& options) {
  // Everything the child needs is made before the fork: after it only async-signal-safe calls.
  std::vector<std::string> args{options.program.string()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = environment_with(options.extra_env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  auto in = stream_ends(options.in, true);
  if (!in) return in.take_error();
  auto out = stream_ends(options.out, false);
  if (!out) return out.take_error();
  auto err = stream_ends(options.err, false);
  if (!err) return err.take_error();
  auto status = make_pipe();
  if (!status) return status.take_error();

  ChildPlan plan{};
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.streams = {in->child.get(), out->child.get(), err->child.get()};
  plan.status_write = status->second.get();
  plan.own_group = options.own_group;
  plan.death_signal = options.death_signal;
  plan.parent = ::getpid();
  plan.close_others = options.close_others;
  plan.default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&plan.default_action.sa_mask);
  ::sigemptyset(&plan.no_signals);

  const pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  const int fork_errno = errno;
  if (pid < 0) return system_failure(fork_errno);
  // Also from here, so that the group exists before anyone signals it.
  if (options.own_group) (void)::setpgid(pid, pid);
  status->second.close();
  for (StreamEnds* ends : {&*in, &*out, &*err}) {
    if (ends->child.get() >= 0) ends->child.close();
  }
  if (const int code = start_error(status->first)) {
    (void)wait_process(pid);
    return system_failure(code);
  }
  return StartedProcess{pid, Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
                        std::move(in->parent), std::move(out->parent), std::move(err->parent)};
}

Status start_standalone(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env) {
  ProcessOptions options;
  options.program = program;
  options.args = args;
  options.extra_env = extra_env;
  options.close_others = true;
  auto started = start_process(options);
  if (!started) return started.take_error();
  return {};
}

int wait_process(pid_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace nyro
