#include "proto/config.h"
#include "core/fd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/number.h"
#include "core/utf8.h"
#include "proto/user_dirs.h"

namespace nyro::proto {

namespace fs = std::filesystem;

namespace {

// mkdir -p with 0700 for every folder it creates; existing folders keep their permissions.
void create_private_dirs(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

std::string system_error(int error) { return std::strerror(error); }

}  // namespace

fs::path config_dir() {
  fs::path dir;
  if (std::string home = environment("NYRO_HOME"); !home.empty()) {
    dir = home;
  } else if (auto config = xdg_dir("XDG_CONFIG_HOME", ".config")) {
    dir = *config / "NYRO";
  } else {
    dir = "NYRO";
  }
  create_private_dirs(dir);
  return dir;
}

std::optional<std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

Status replace_file(const fs::path& path, std::string_view content, unsigned mode) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string temp_name = "." + path.filename().string() + ".XXXXXX";
  std::string temp = (dir / temp_name).string();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail("cannot write " + path.string() + ": " + system_error(errno));
  auto give_up = [&](const char* step) -> Status {
    int error = errno;
    ::unlink(temp.c_str());
    return fail("cannot " + std::string(step) + " " + path.string() + ": " + system_error(error));
  };
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return give_up("write");
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return give_up("write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return give_up("write");
  if (fd.close() != 0) return give_up("write");
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up("replace");
  // The rename itself lasts only once the folder's entry is on the disk.
  if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

std::uint64_t persistent_id(std::string_view file_name) {
  const fs::path path = config_dir() / file_name;
  if (auto content = read_file(path)) {
    if (auto id = parse_unsigned<std::uint64_t>(utf8::trim(*content))) return *id;
  }
  std::uint64_t id = 0;
  for (std::uint8_t b : crypto::random_array<8>()) id = (id << 8) | b;
  id |= 1;
  (void)replace_file(path, std::to_string(id));
  return id;
}

std::uint64_t client_token() { return persistent_id("client_token.txt"); }

}  // namespace nyro::proto
