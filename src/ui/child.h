// One child process the controller started, and the long-lived thread that starts them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/fd.h"
#include "core/result.h"

namespace nyro::ui {

// A started child: its process id (also the id of its own process group) and a process handle
// (pidfd) that stays valid until the child is reaped. Owned by one slot at a time.
class Child {
 public:
  Child(pid_t pid, Fd handle) : pid_(pid), handle_(std::move(handle)) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Collects the exit status when the child has already ended; never waits.
  ~Child();

  pid_t pid() const { return pid_; }
  // Sends the signal to the child's whole process group (the child and what it started).
  void signal_group(int signal) const;
  // Waits at most `timeout` for the child to end; true when it has ended.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Waits without limit for the child to end and collects it; its exit status, 128 plus the
  // signal that ended it, or -1.
  int reap();

 private:
  pid_t pid_;
  Fd handle_;
  bool reaped_ = false;
};

// What to start: the program, its arguments (without the program itself), entries
// "NAME=value" added to (or replacing in) this process's environment, and whether the child's
// standard input is a pipe (else the null device).
struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::string> extra_env;
  bool stdin_pipe = false;
};

// A started child with the controller's ends of its pipes (all close-on-exec).
struct Spawned {
  Child child;
  Fd stdin_write;  // -1 unless stdin_pipe
  Fd stdout_read;
  Fd stderr_read;
};

// Opens the null device on any of descriptors 0, 1 and 2 that is closed (a launcher may start
// the controller so), so that no pipe made later takes one of their numbers and a child's
// standard streams are always its own pipes. Call at start, before any thread runs.
Status reopen_standard_streams();

// Starts a child from the calling thread: its own process group, standard output and error as
// pipes, no other descriptor of this process. With `die_with_parent` the kernel kills the child
// when the calling thread ends. Fails with "cannot start: " and the system's reason.
Result<Spawned> spawn_process(const SpawnRequest& request, bool die_with_parent);

// Starts a program that is to outlive this process (the next controller after an update or an
// install): this process's standard input, output and error and no other descriptor, no tie to
// this process's life, no blocked signals; `extra_env` as for SpawnRequest. The child is not
// waited for; `args` follow the program's name. Fails with "cannot start: " and the system's
// reason.
Status launch_process(const std::filesystem::path& program,
                      const std::vector<std::string>& extra_env,
                      const std::vector<std::string>& args = {});

// The one thread every child is started from, alive as long as this object, so that each
// child's parent-death signal fires exactly when the controller goes away (the kernel ties it
// to the thread that forked, not to the process).
class Spawner {
 public:
  // Starts the thread; an error when it cannot be created.
  static Result<std::shared_ptr<Spawner>> start();
  // Ends the thread; children it started then get SIGKILL from the kernel.
  ~Spawner();
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // spawn_process with die_with_parent, run on the spawner thread; waits for its result.
  Result<Spawned> spawn(const SpawnRequest& request);
  // launch_process, run on the spawner thread; waits for its result.
  Status launch(const std::filesystem::path& program, const std::vector<std::string>& extra_env,
                const std::vector<std::string>& args = {});

 private:
  Spawner() = default;
  struct Job;
  Channel<std::shared_ptr<Job>> jobs_;
  std::thread thread_;
};

}  // namespace nyro::ui
