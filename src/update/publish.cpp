/*
 * Publishes a release. It first runs the executable to check that it reports the expected version,
 * then reads it whole for its SHA-256 and size. Next it connects to the account server and waits
 * for the connection to settle, and it takes the authenticator code from the argument or the
 * console. The upload then runs as publish_begin, the chunks and publish_end. The server's publish
 * key must equal the built-in release key before any chunk is sent, and the file that is hashed is
 * the same path that was run.
 */
#include "update/publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "core/crypto.h"
#include "core/process.h"
#include "core/utf8.h"
#include "proto/computer_name.h"
#include "settings/source.h"
#include "update/account.h"
#include "update/base64.h"
#include "update/manifest.h"
#include "update/release_key.h"
#include "update/run.h"

namespace nyro::update {

namespace {

// 150000 raw bytes per publish_chunk request, which base64 turns into exactly 200000 characters.
constexpr std::size_t kChunk = 150000;

std::string system_error(int error) { return std::strerror(error); }

// Reads until end of file, retrying interrupted reads; the descriptor is closed on every path.
Result<std::vector<std::uint8_t>> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail(system_error(error));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

// Removes every space character, as people type codes in groups.
std::string without_spaces(std::string_view text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c != ' '; });
  return out;
}

}  // namespace

// "nyro" becomes "./nyro"; "bin/nyro" and "/usr/bin/nyro" stay as they are.
std::string runnable_path(const std::string& exe) {
  return exe.find('/') == std::string::npos ? "./" + exe : exe;
}

Result<std::string> reported_version(const std::string& exe) {
  ProcessOptions options;
  // Run as given, not looked for on PATH: the file that is checked is the file that is uploaded.
  options.program = runnable_path(exe);
  options.args = {"version"};
  options.in = Stream::null;
  options.out = Stream::pipe;
  auto started = start_process(options);
  if (!started) return fail(exe + ": " + started.error());
  std::string output;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(started->out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  started->out.close();
  (void)wait_process(started->pid);
  // Only the output counts, not the exit status; "1.4.2\n" is trimmed to "1.4.2" before it is
  // compared.
  return std::string(utf8::trim(utf8::lossy(output)));
}

Status publish(const std::string& exe, const std::string& version, const std::string& code,
               const Connect& connect, PublishIo io) {
  if (exe.empty() || version.empty())
    return fail("publish needs the program to send and its version");
  auto reported = reported_version(exe);
  if (!reported) return reported.take_error();
  if (*reported != version) {
    return fail(exe + " is version " + *reported + ", not " + version);
  }
  auto release = read_whole(runnable_path(exe));
  if (!release) return fail(exe + ": " + release.error());
  const std::string sha256 = hex(crypto::sha256(*release));
  const std::uint64_t size = release->size();

  auto server = connect();
  if (!server) return server.take_error();
  // Up to 100 looks, leaving early once the status is "on", "awaiting" or "signed-out"; after 100
  // looks (about ten seconds with the default pause) it goes on regardless.
  for (int look = 0; look < 100; ++look) {
    const std::string status = (*server)->status();
    if (status == "on" || status == "awaiting" || status == "signed-out") break;
    if (io.pause) {
      io.pause();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // A code given as an argument is only trimmed, while a typed one also loses its spaces: "123
  // 456" becomes "123456".
  std::string typed = std::string(utf8::trim(code));
  if (typed.empty()) {
    io.out << "Code from \"NYRO Publish\" in your authenticator: " << std::flush;
    std::string line;
    errno = 0;
    std::getline(io.in, line);
    // errno is cleared before the read so that a bad stream reports EIO when no error code was
    // set; end of input is not bad and leaves an empty code.
    if (io.in.bad()) return fail(system_error(errno != 0 ? errno : EIO));
    typed = without_spaces(utf8::trim(line));
  }

  auto begun = (*server)->request(
      "publish_begin", {{"code", typed}, {"sha256", sha256}, {"size", size}, {"version", version}});
  if (!begun) return begun.take_error();
  // A missing or non-string member reads as empty, so a reply without "public" fails the key check
  // below.
  auto member = [&](const char* key) {
    auto found = begun->is_object() ? begun->find(key) : begun->end();
    return found != begun->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  if (member("public") != kReleaseKey) {
    return fail(
        "the server's publish key is not the one built into NYRO (was publishing set up "
        "again?)");
  }
  const std::string upload = member("upload");
  std::uint64_t offset = 0;
  // A 400000-byte file is sent as 150000, 150000 and 100000 bytes at offsets 0, 150000 and 300000,
  // showing 37%, 75% and 100%; size is above zero inside the loop, and an empty file goes straight
  // to publish_end.
  while (offset < size) {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kChunk));
    std::span<const std::uint8_t> chunk(release->data() + offset, length);
    auto sent = (*server)->request(
        "publish_chunk", {{"data", b64_encode(chunk)}, {"offset", offset}, {"upload", upload}});
    if (!sent) return sent.take_error();
    offset += length;
    io.out << "\rsending " << offset * 100 / size << "%" << std::flush;
  }
  io.out << "\n" << std::flush;
  if (auto ended = (*server)->request("publish_end", {{"upload", upload}}); !ended) {
    return ended.take_error();
  }
  io.out << "published NYRO " << version << " (" << size << " bytes, sha256 " << sha256
         << "); every NYRO will update within a few hours\n"
         << std::flush;
  return {};
}

// The connect function captures `local` by value and opens the account connection only when
// publish calls it.
Status publish(const std::string& first, const std::string& second, const std::string& third) {
  // This role's entry: the account client reads the settings file and the computer's name.
  cloud::Local local{settings::file_source(),
                     proto::computer_name(std::getenv("COMPUTERNAME")).value_or("")};
  return publish(
      first, second, third, [local] { return connect_account(local); },
      PublishIo{std::cin, std::cout, {}});
}

}  // namespace nyro::update
