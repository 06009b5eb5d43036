/*
 * Finds the cloudflared program, starts it as a child tied to this process's life, reads its
 * standard error for the edge location and public address, and polls a DNS resolver until that
 * address resolves. Children are forked from one long-lived spawner thread so that the
 * parent-death signal stays armed. TunnelProcess owns the pid and the reader thread; stopping it
 * kills and reaps the child before joining the reader. The reader hands the address over a channel
 * and closes the channel at the end, so a waiter sees either an address or the close. wait_for_dns
 * builds raw A queries and checks each reply by id, error code and answer count.
 */
#include "link/tunnel.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/crypto.h"
#include "core/process.h"
#include "proto/socket.h"
#include "proto/status.h"

namespace nyro::link {
namespace {

using Steady = std::chrono::steady_clock;

// Errors such as a missing or unreadable path count as not a file instead of throwing.
bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// Waits `length`; false at once when `stop` is requested.
bool pause(const std::stop_token& stop, std::chrono::milliseconds length) {
  // The mutex and condition variable are local and never notified, so only the stop token's
  // callback wakes the wait early. The always-false predicate keeps spurious wakeups from cutting
  // the pause short.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, length, [] { return false; });
  return !stop.stop_requested();
}

bool alnum(char c) {
  // Plain ASCII ranges, so the result does not depend on the locale.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Children are started from one long-lived thread: the kernel's parent-death signal fires when
// the thread that forked ends, and the link threads that ask for a tunnel are short-lived. The
// thread ends and is joined when the process ends.
class Spawner {
 public:
  // Built on first use, so the first tunnel start creates the thread.
  static Spawner& get() {
    static Spawner spawner;
    return spawner;
  }
  // Closing the channel makes the loop's recv come back empty, so the join can finish at process
  // exit.
  ~Spawner() {
    jobs_.close();
    thread_.join();
  }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  template <class F>
  auto run(F job) -> decltype(job()) {
    // The packaged task is shared so that the queued std::function, which must be copyable, can
    // hold it. The caller blocks on the future, so the job may capture the caller's locals by
    // reference.
    auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
    auto result = task->get_future();
    // A closed channel means the spawner is shutting down; the job then never runs and the caller
    // gets this error instead.
    if (!jobs_.send([task] { (*task)(); })) return fail("the process is ending");
    return result.get();
  }

 private:
  // The loop runs queued jobs one at a time until recv yields nothing after the channel is closed.
  Spawner()
      : thread_([this] {
          while (auto job = jobs_.recv()) (*job)();
        }) {}
  Channel<std::function<void()>> jobs_;
  std::thread thread_;
};

}  // namespace

std::optional<std::filesystem::path> find_cloudflared() {
  std::error_code ec;
  // If /proc/self/exe cannot be read, an empty folder is passed so that only PATH is searched; an
  // unset PATH becomes empty text.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const char* path = std::getenv("PATH");
  return find_cloudflared(ec ? std::filesystem::path() : exe.parent_path(), path ? path : "");
}

std::optional<std::filesystem::path> find_cloudflared(const std::filesystem::path& exe_folder,
                                                      std::string_view path_variable) {
  // The executable's own folder wins over every PATH entry.
  if (!exe_folder.empty() && is_file(exe_folder / "cloudflared")) return exe_folder / "cloudflared";
  // Walks PATH one colon-separated folder at a time. Empty entries are skipped, not read as the
  // current folder: for "/a::/b" it tries /a/cloudflared, then /b/cloudflared.
  while (!path_variable.empty()) {
    const auto colon = path_variable.find(':');
    const auto folder = path_variable.substr(0, colon);
    if (!folder.empty()) {
      const auto candidate = std::filesystem::path(folder) / "cloudflared";
      if (is_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path_variable.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> tunnel_location(std::string_view line) {
  const auto at = line.find("location=");
  if (at == std::string_view::npos) return std::nullopt;
  // 9 is the length of "location=". For "x location=ab12 y" the run stops at the space and yields
  // "ab12". A line with the key but no run yields an empty string, not nothing.
  std::size_t end = at + 9;
  while (end < line.size() && alnum(line[end])) ++end;
  return std::string(line.substr(at + 9, end - at - 9));
}

std::optional<std::string> tunnel_address(std::string_view line) {
  const auto at = line.find("https://");
  if (at == std::string_view::npos) return std::nullopt;
  // Scans from the scheme through letters, digits, dots, colons, slashes and hyphens, so
  // surrounding log punctuation is cut off. Only a run ending in the quick-tunnel domain
  // qualifies, so a trailing slash or another host is rejected.
  std::size_t end = at;
  while (end < line.size() && (alnum(line[end]) || line[end] == '.' || line[end] == ':' ||
                               line[end] == '/' || line[end] == '-'))
    ++end;
  const std::string_view address = line.substr(at, end - at);
  if (address.size() < kQuickTunnelDomain.size() || !address.ends_with(kQuickTunnelDomain))
    return std::nullopt;
  return std::string(address);
}

Result<TunnelProcess> TunnelProcess::start(const std::filesystem::path& program,
                                           const std::vector<std::string>& args, int& stderr_fd) {
  // Forked on the spawner thread so that the death signal is tied to a thread that lives as long
  // as the process. The reference capture holds because run waits for the job to finish.
  return Spawner::get().run([&]() -> Result<TunnelProcess> {
    ProcessOptions options;
    options.program = program;
    options.args = args;
    options.in = Stream::null;
    options.out = Stream::null;
    options.err = Stream::pipe;
    options.death_signal = SIGKILL;
    auto started = start_process(options);
    if (!started) return started.take_error();
    stderr_fd = started->err.release();
    return TunnelProcess(started->pid);
  });
}

TunnelProcess& TunnelProcess::operator=(TunnelProcess&& other) noexcept {
  if (this != &other) {
    // The process this object held is killed and its reader joined before it takes over the
    // other's.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    reader_ = std::move(other.reader_);
  }
  return *this;
}

void TunnelProcess::keep_reader(std::thread reader) {
  // Joining a previous reader blocks until that reader's stream ends.
  if (reader_.joinable()) reader_.join();
  reader_ = std::move(reader);
}

void TunnelProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // The kill is followed by a reaping wait, retried when a signal interrupts it, so no zombie
    // remains.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  // The process is gone, so its standard error has ended and the reader with it.
  if (reader_.joinable()) reader_.join();
}

std::thread start_tunnel_reader(int fd, std::shared_ptr<Channel<std::string>> address,
                                proto::LineSink& lines) {
  return std::thread([fd, address = std::move(address), &lines] {
    // If the descriptor cannot be wrapped it is still closed, and so is the channel, so a waiter
    // for the address is not left blocked.
    std::FILE* in = ::fdopen(fd, "r");
    if (!in) {
      ::close(fd);
      address->close();
      return;
    }
    std::setvbuf(in, nullptr, _IOFBF, 8192);
    bool located = false, addressed = false;
    std::string line;
    // The loop runs while characters arrive or a partial line is pending, so a last line without a
    // newline is still examined at end of file. Lines are capped at 65536 characters; the rest of
    // an overlong line is dropped, but the line still ends at its newline.
    for (int c; (c = std::fgetc(in)) != EOF || !line.empty();) {
      if (c != '\n' && c != EOF) {
        if (line.size() < 65536) line.push_back(static_cast<char>(c));
        continue;
      }
      // Only the first location and the first address are reported; later matches are ignored.
      if (!located) {
        if (auto location = tunnel_location(line)) {
          located = true;
          lines.print("[link] Cloudflare location: " + *location);
          lines.status(proto::StatusLine("link").field("edge", *location));
        }
      }
      if (!addressed) {
        if (auto found = tunnel_address(line)) {
          addressed = true;
          address->send(*found);
        }
      }
      line.clear();
      if (c == EOF) break;
    }
    std::fclose(in);
    // Closing after end of file tells the receiver that no address will come if none was sent.
    address->close();
  });
}

std::optional<std::vector<std::uint8_t>> dns_query(std::uint16_t id, std::string_view name) {
  // A 12-byte header: the id in network order, flags 0x0100 asking for recursion, one question,
  // and zero answer, authority and additional counts.
  std::vector<std::uint8_t> q = {static_cast<std::uint8_t>(id >> 8),
                                 static_cast<std::uint8_t>(id),
                                 0x01,
                                 0x00,
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};
  // Each dot-separated label is written as its length, then its bytes. An empty label, as in
  // "a..b" or after a leading dot, or one over 63 bytes makes the name unusable. A single trailing
  // dot is accepted because the rest becomes empty.
  while (!name.empty()) {
    const auto dot = name.find('.');
    const auto label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return std::nullopt;
    q.push_back(static_cast<std::uint8_t>(label.size()));
    q.insert(q.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  // Limits the encoded name to 254 bytes, 255 once the closing zero is appended next.
  if (q.size() > 12 + 254) return std::nullopt;
  // The root label's zero, then type A (1) and class IN (1), each as two bytes in network order.
  q.insert(q.end(), {0, 0, 1, 0, 1});
  return q;
}

bool dns_answered(std::uint16_t id, std::span<const std::uint8_t> reply) {
  // Matches the id, requires response code 0 in the low four bits of byte 3 and a nonzero answer
  // count in bytes 6 and 7. Only the header is checked, not the question or the records.
  return reply.size() > 12 && reply[0] == (id >> 8) && reply[1] == (id & 0xff) &&
         (reply[3] & 0x0f) == 0 && (reply[6] != 0 || reply[7] != 0);
}

bool wait_for_dns(std::string_view address, const DnsWait& wait) {
  std::string_view name = address;
  if (const auto at = name.find("https://"); at != std::string_view::npos)
    name.remove_prefix(at + 8);
  const auto start = Steady::now();
  if (!pause(wait.stop, wait.first_pause)) return false;
  // The deadline counts from the start, first pause included. With the defaults that is 2 s, then
  // rounds of up to 2 s for an answer plus 1.5 s of pause, until 40 s have passed.
  while (Steady::now() - start < wait.total) {
    // A fresh socket on any local port and a random id each round mean that a late reply to an
    // earlier round fails the id check in dns_answered.
    auto socket = proto::make_socket_at(proto::SocketAddress::ipv4(0, 0));
    if (socket) {
      (void)socket->set_read_timeout(wait.answer_wait);
      std::uint16_t id = 0;
      crypto::random_bytes({reinterpret_cast<std::uint8_t*>(&id), sizeof id});
      const auto query = dns_query(id, name);
      if (!query) return false;  // a name no resolver can answer
      if (socket->send_to(*query, wait.resolver)) {
        std::uint8_t reply[512];
        auto got = socket->receive(reply);
        if (got && dns_answered(id, {reply, got->size})) return true;
      }
    }
    if (!pause(wait.stop, wait.retry_pause)) return false;
  }
  return false;
}

}  // namespace nyro::link
