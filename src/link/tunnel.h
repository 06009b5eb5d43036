// The quick tunnel: finding and starting cloudflared, reading its log for the edge location and
// the public address, and waiting until that address resolves in public DNS.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/result.h"
#include "proto/line_sink.h"
#include "proto/socket_address.h"

namespace nyro::link {

// The tunnel service's quick-tunnel domain, with its dot (18 characters).
inline constexpr std::string_view kQuickTunnelDomain = ".trycloudflare.com";

// cloudflared beside the running executable, else in the folders of PATH; nothing if absent.
std::optional<std::filesystem::path> find_cloudflared();
// The same from a given executable folder and PATH text (tests).
std::optional<std::filesystem::path> find_cloudflared(const std::filesystem::path& exe_folder,
                                                      std::string_view path_variable);

// The run of letters and digits after "location=", when the line has one.
std::optional<std::string> tunnel_location(std::string_view line);
// The quick tunnel's https address on the line, when it has one.
std::optional<std::string> tunnel_address(std::string_view line);

// One running cloudflared and the thread that reads its standard error. Dropping it kills the
// process, waits for it and joins the reader, which ends with the process's output.
class TunnelProcess {
 public:
  // Starts `program` with `args`: no standard input or output, standard error into a pipe
  // (its read end is returned through `stderr_fd`, close-on-exec). The process is killed when
  // this process ends.
  static Result<TunnelProcess> start(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, int& stderr_fd);

  TunnelProcess() = default;
  TunnelProcess(TunnelProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), reader_(std::move(other.reader_)) {}
  TunnelProcess& operator=(TunnelProcess&& other) noexcept;
  TunnelProcess(const TunnelProcess&) = delete;
  TunnelProcess& operator=(const TunnelProcess&) = delete;
  ~TunnelProcess() { stop(); }

  pid_t pid() const { return pid_; }
  // Takes the reader of this process's standard error (see `start_tunnel_reader`).
  void keep_reader(std::thread reader);
  void stop();

 private:
  explicit TunnelProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::thread reader_;
};

// Reads cloudflared's standard error to its end on the returned thread: prints the first edge
// location on `lines` (which outlives the thread) and sends the first quick-tunnel address on
// `address`. Takes `fd`.
[[nodiscard]] std::thread start_tunnel_reader(int fd, std::shared_ptr<Channel<std::string>> address,
                                              proto::LineSink& lines);

struct DnsWait {
  proto::SocketAddress resolver = proto::SocketAddress::ipv4(0x01010101, 53);  // 1.1.1.1
  std::chrono::milliseconds first_pause{2000};
  std::chrono::milliseconds total{40000};
  std::chrono::milliseconds retry_pause{1500};
  std::chrono::milliseconds answer_wait{2000};
  // Ends the wait early (as not resolved) when requested.
  std::stop_token stop;
};

// The A query for `name` with `id` (RFC 1035); nothing for a name that cannot be one.
std::optional<std::vector<std::uint8_t>> dns_query(std::uint16_t id, std::string_view name);
// Whether `reply` answers query `id` with at least one record and no error.
bool dns_answered(std::uint16_t id, std::span<const std::uint8_t> reply);
// Waits until the address's host name resolves at the resolver, or the wait's time is up.
// True when it resolved.
bool wait_for_dns(std::string_view address, const DnsWait& wait);

}  // namespace nyro::link
