// Starting another program: fork and exec, with the exec's error brought back through a pipe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fd.h"
#include "core/result.h"

namespace nyro {

// Where one of a child's standard streams goes: this process's own descriptor, the null
// device, or a pipe whose other end this process keeps.
enum class Stream { inherit, null, pipe };

// What to start and how.
struct ProcessOptions {
  // Run as given (no search of PATH); also the child's first argument.
  std::filesystem::path program;
  // The arguments after the program's name.
  std::vector<std::string> args;
  // "NAME=value" entries added to (or replacing in) this process's environment.
  std::vector<std::string> extra_env;
  Stream in = Stream::inherit;
  Stream out = Stream::inherit;
  Stream err = Stream::inherit;
  // The child leads a process group of its own, so that a signal can reach it and what it starts.
  bool own_group = false;
  // Sent to the child by the kernel when the thread that started it ends; 0 for none.
  int death_signal = 0;
  // Every descriptor above 2 closes at exec, also one without close-on-exec (for example one
  // this process inherited from its own parent).
  bool close_others = false;
};

// A started child: its id, a process handle (pidfd; -1 where the kernel gives none) and this
// process's ends of the pipes asked for (close-on-exec; -1 for a stream that is no pipe).
// Nobody has waited for the child yet.
struct StartedProcess {
  pid_t pid = -1;
  Fd handle;
  Fd in;   // writes to the child's standard input
  Fd out;  // reads its standard output
  Fd err;  // reads its standard error
};

// Starts a child as `options` say. Whatever the options, the child starts with no blocked
// signals and SIGPIPE at its default action, as a fresh program expects. Fails with the
// system's reason alone ("No such file or directory"), also when the program could not be run;
// such a child is waited for.
Result<StartedProcess> start_process(const ProcessOptions& options);

// Starts `program` to outlive this process (an update's hand-over, the next controller): its
// standard streams are this process's, every other descriptor closes at exec (a listening socket
// of this process must not live on in the new one), no group or death signal ties it to this
// process, and nobody waits for it. Fails with the system's reason alone.
Status start_standalone(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env);

// Waits for the child to end and collects it: its exit status, 128 plus the signal that ended
// it, or -1 when it cannot be waited for.
int wait_process(pid_t pid);

}  // namespace nyro
