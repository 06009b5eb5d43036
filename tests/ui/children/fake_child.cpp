// A stand-in for the host and player children. Its first word is the kind ("host" or "play");
// each further word is a step, run in order:
//   out=TEXT    print TEXT as a line on standard output
//   flood=N     print N "@guest" and N "@request" lines, each for a token of its own
//   err=TEXT    print TEXT as a line on standard error
//   delay=MS    sleep MS milliseconds
//   exit=N      end with code N
//   wait        sleep until killed
//   ignore-term ignore SIGTERM
//   grandchild  start a process in this one's group that sleeps (its id in <pid>.grandchild);
//               like the host's own helpers it dies with this process
//   stray       start a process in this one's group that sleeps up to a minute and does not die
//               with this process (its id in <pid>.stray)
//   close-out   close standard output
//   mark=NAME   write <pid>.NAME
//   detached=MS start a process in a session of its own that keeps this one's output, prints
//               "@needpin" and "NYRO: late" after MS milliseconds, writes <its pid>.done and ends
//               (its id in <pid>.detached)
// Without steps the host copies each line of its standard input to <pid>.stdin, notes a SIGTERM
// in <pid>.term and ends then, and the player waits. At its start every child writes
// <pid>.started: its words, the values of NYRO_PLAY_PIN and NYRO_PLAY_LINK, and its open
// descriptors. Files go to the folder named by FAKE_CHILD_DIR.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/stop_signals.h"

namespace {

std::string dir() {
  const char* d = std::getenv("FAKE_CHILD_DIR");
  return d ? d : "/tmp";
}

std::string file(pid_t pid, const char* what) {
  return dir() + "/" + std::to_string(pid) + "." + what;
}

// Writes a whole file at once: a reader sees it only complete (written beside, then renamed).
void publish(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  std::ofstream(temp) << text;
  std::rename(temp.c_str(), path.c_str());
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

[[noreturn]] void wait_forever() {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  std::string started;
  for (int i = 1; i < argc; ++i) started += std::string("arg ") + argv[i] + "\n";
  for (const char* name : {"NYRO_PLAY_PIN", "NYRO_PLAY_LINK"}) {
    const char* value = std::getenv(name);
    started += std::string(name) + "=" + (value ? value : "(unset)") + "\n";
  }
  if (DIR* fds = opendir("/proc/self/fd")) {
    const int own = dirfd(fds);
    while (dirent* e = readdir(fds)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      started += std::string("fd ") + e->d_name + "\n";
    }
    closedir(fds);
  }
  publish(file(getpid(), "started"), started);

  if (argc <= 2) {
    if (kind != "host") wait_forever();
    // SIGTERM comes as a call on a watching thread, as it does in the real host, not to a
    // handler: the thread sanitizer's runtime holds a handler's signal that comes outside the
    // calls it watches back until the next such call, and one that came just before the read
    // blocked waited past the grace time.
    auto stop = nyro::StopSignals::start([](int signal) {
      if (signal != SIGTERM) return;
      publish(file(getpid(), "term"), "term\n");
      _exit(0);
    });
    if (!stop) return 3;
    std::ofstream out(file(getpid(), "stdin"));
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
      out << line;
      out.flush();
    }
    wait_forever();
  }

  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    auto value = [&](const char* prefix) -> const char* {
      return step.rfind(prefix, 0) == 0 ? argv[i] + std::strlen(prefix) : nullptr;
    };
    if (const char* text = value("out=")) {
      std::printf("%s\n", text);
      std::fflush(stdout);
    } else if (const char* count = value("flood=")) {
      const long n = std::atol(count);
      for (long t = 0; t < n; ++t) {
        std::printf("@guest token=%ld ip=10.0.%ld.%ld kbm=0 owner=0 net=0 name=Player %ld\n", t,
                    t / 250, t % 250 + 1, t);
        std::printf("@request token=%ld ip=10.1.%ld.%ld net=1 name=Asker %ld\n", 100000 + t,
                    t / 250, t % 250 + 1, t);
      }
      std::fflush(stdout);
    } else if (const char* text2 = value("err=")) {
      std::fprintf(stderr, "%s\n", text2);
      std::fflush(stderr);
    } else if (const char* ms = value("delay=")) {
      sleep_ms(std::atol(ms));
    } else if (const char* code = value("exit=")) {
      std::exit(std::atoi(code));
    } else if (step == "wait") {
      wait_forever();
    } else if (step == "ignore-term") {
      signal(SIGTERM, SIG_IGN);
    } else if (step == "grandchild") {
      const pid_t parent = getpid();
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        wait_forever();
      }
      publish(file(parent, "grandchild"), std::to_string(pid) + "\n");
    } else if (step == "stray") {
      const pid_t parent = getpid();
      const pid_t pid = fork();
      if (pid == 0) {
        sleep_ms(60000);
        _exit(0);
      }
      publish(file(parent, "stray"), std::to_string(pid) + "\n");
    } else if (step == "close-out") {
      std::fflush(stdout);
      close(1);
    } else if (const char* name = value("mark=")) {
      publish(file(getpid(), name), "mark\n");
    } else if (const char* later = value("detached=")) {
      const pid_t parent = getpid();
      if (fork() == 0) {
        setsid();  // out of the parent's group before anyone hears of it
        publish(file(parent, "detached"), std::to_string(getpid()) + "\n");
        sleep_ms(std::atol(later));
        std::printf("@needpin\n");
        std::fflush(stdout);
        std::fprintf(stderr, "NYRO: late\n");
        std::fflush(stderr);
        publish(file(getpid(), "done"), "done\n");
        _exit(0);
      }
    }
  }
  return 0;
}
