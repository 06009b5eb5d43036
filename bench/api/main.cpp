// GET "/api/state" on the real `nyro serve`: latency per request (median and 99th percentile,
// each request on a new connection as the page makes them) and requests per second, beside
// python3's http.server serving the same bytes from a file in the same run; then the
// controller's processor time while one client polls the state twice a second (the page) and
// four times a second (the window), as a share of one core.
//
//   bench_api [requests per server, default 2000] [seconds per poll rate, default 10]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

// One GET on a new connection; the whole answer, or empty on failure.
std::string fetch(std::uint16_t port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[16384];
      for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  close(fd);
  return answer;
}

std::string body_of(const std::string& answer) {
  auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

bool wait_for(std::uint16_t port, const std::string& path) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    if (fetch(port, path).starts_with("HTTP/1.")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct Figures {
  double median_ms = 0, p99_ms = 0, per_second = 0;
  int failed = 0;
};

Figures measure(std::uint16_t port, const std::string& path, int count) {
  std::vector<double> ms;
  Figures f;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    const std::string answer = fetch(port, path);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!answer.starts_with("HTTP/1.") || answer.find(" 200 ") == std::string::npos) ++f.failed;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(ms.begin(), ms.end());
  f.median_ms = ms[ms.size() / 2];
  f.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  f.per_second = count / seconds;
  return f;
}

// User and system time of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The controller's share of one core while the state is polled `per_second` times a second
// (0: not at all) for `seconds`.
double cpu_share(pid_t pid, std::uint16_t port, int per_second, int seconds) {
  const double before = cpu_seconds(pid);
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  if (per_second == 0) {
    std::this_thread::sleep_until(end);
  } else {
    const auto period = std::chrono::microseconds(1000000 / per_second);
    for (auto next = start; next < end; next += period) {
      std::this_thread::sleep_until(next);
      (void)fetch(port, "/api/state");
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return 100.0 * (cpu_seconds(pid) - before) / wall;
}

void print(const char* who, const Figures& f) {
  std::printf("  %-26s %10.3f %10.3f %12.0f %8d\n", who, f.median_ms, f.p99_ms, f.per_second,
              f.failed);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  if (unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "cannot make a network namespace (needs root): %s\n",
                 std::strerror(errno));
    return 1;
  }
  if (nyro::test::run_process({"/usr/sbin/ip", "link", "set", "lo", "up"}).exit_code != 0) {
    std::fprintf(stderr, "cannot bring up loopback in the network namespace\n");
    return 1;
  }
  nyro::test::TempHome home;
  const std::vector<std::string> env = {
      "HOME=" + home.root().string(), "XDG_CONFIG_HOME=" + (home.root() / "xdg").string(),
      "XDG_DATA_HOME=" + (home.root() / "data").string(), "DISPLAY="};

  // Both servers' own messages (the account client's, the peer's log line per request) are
  // dropped.
  auto nyro = nyro::test::spawn_piped(
      {"/bin/sh", "-c", std::string("exec '") + NYRO_BINARY + "' serve 2>/dev/null"}, env, false);
  close(nyro.in);
  constexpr std::uint16_t kPort = 47811, kPeerPort = 47899;
  if (!wait_for(kPort, "/api/state")) {
    std::fprintf(stderr, "nyro serve did not answer\n");
    return 1;
  }
  // The peer serves the same bytes from a file.
  const std::string state = body_of(fetch(kPort, "/api/state"));
  const auto folder = home.root() / "peer";
  std::filesystem::create_directories(folder / "api");
  std::ofstream(folder / "api" / "state") << state;
  auto peer = nyro::test::spawn_piped(
      {"/bin/sh", "-c",
       "exec python3 -m http.server " + std::to_string(kPeerPort) +
           " --bind 127.0.0.1 --directory '" + folder.string() + "' 2>/dev/null"},
      {}, false);
  close(peer.in);
  if (!wait_for(kPeerPort, "/api/state")) {
    std::fprintf(stderr, "python3 -m http.server did not answer\n");
    return 1;
  }

  std::printf("GET /api/state, %zu bytes, %d requests each on a new connection, one at a time\n",
              state.size(), count);
  std::printf("  %-26s %10s %10s %12s %8s\n", "server", "median ms", "p99 ms", "requests/s",
              "failed");
  print("nyro serve", measure(kPort, "/api/state", count));
  print("nyro serve, page (no JSON)", measure(kPort, "/index.html", count));
  print("python3 -m http.server", measure(kPeerPort, "/api/state", count));

  std::printf("nyro serve processor time, %d s per rate, %% of one core\n", seconds);
  for (int rate : {0, 2, 4}) {
    std::printf("  %d polls/s: %6.2f %%\n", rate, cpu_share(nyro.pid, kPort, rate, seconds));
  }

  kill(peer.pid, SIGTERM);
  kill(nyro.pid, SIGKILL);
  waitpid(peer.pid, nullptr, 0);
  waitpid(nyro.pid, nullptr, 0);
  return 0;
}
