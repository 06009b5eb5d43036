// Linux protection: ChaCha20-Poly1305 under a random per-user key kept in a 0600 file of a 0700
// folder in the user's data folder, with the user id and the machine id as associated data.
// A protected blob is: 12-byte random nonce, ciphertext, 16-byte tag.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cloud/protect.h"
#include "core/fd.h"
#include "proto/config.h"
#include "proto/user_dirs.h"

namespace nyro::cloud {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

// Binds a blob to this user and this machine.
std::string associated_data() {
  std::string machine = proto::read_file("/etc/machine-id").value_or("");
  if (machine.empty()) machine = proto::read_file("/var/lib/dbus/machine-id").value_or("");
  return "nyro-protect-v1:" + std::to_string(::geteuid()) + ":" + machine;
}

// Reads the key only from a regular file of ours that nobody else may read.
Result<crypto::Key> read_key(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
      info.st_size != 32) {
    return fail("the protection key file is not private to this user");
  }
  crypto::Key key{};
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("the protection key file cannot be read");
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// Makes the key once: written to a temporary file, then linked into place so that two
// processes starting together agree on one key and no reader sees half a file.
Result<crypto::Key> make_key(const fs::path& path) {
  fs::path dir = path.parent_path();
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return fail(std::strerror(errno));
  if (info.st_uid != ::geteuid()) return fail("the protection key folder belongs to another user");
  if ((info.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);

  crypto::Key key = crypto::random_array<32>();
  std::string temp_name = (dir / "session.key.XXXXXX").string();
  int raw = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (raw < 0) return fail(std::strerror(errno));
  {
    Fd fd(raw);
    ::fchmod(fd.get(), 0600);
    if (::write(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size()) ||
        ::fsync(fd.get()) != 0) {
      ::unlink(temp_name.c_str());
      crypto::wipe(key);
      return fail("the protection key cannot be written");
    }
  }
  int linked = ::link(temp_name.c_str(), path.c_str());
  int error = errno;
  ::unlink(temp_name.c_str());
  if (linked != 0) {
    crypto::wipe(key);
    if (error == EEXIST) return read_key(path);
    return fail(std::strerror(error));
  }
  return key;
}

Result<crypto::Key> user_key(bool create) {
  fs::path path = protection_key_path();
  if (path.empty()) return fail("no folder for the protection key");
  auto key = read_key(path);
  if (key || !create) return key;
  if (::access(path.c_str(), F_OK) == 0) return key;  // present but unusable: never replaced
  return make_key(path);
}

}  // namespace

fs::path protection_key_path() {
  auto base = proto::xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return {};
  return *base / "NYRO" / "session.key";
}

Result<crypto::Bytes> protect(crypto::ByteView data, bool protect) {
  auto key = user_key(protect);
  if (!key) return key.take_error();
  std::string aad = associated_data();
  if (protect) {
    crypto::Bytes out(kNonce + data.size() + kTag);
    crypto::Nonce nonce = crypto::random_array<kNonce>();
    std::copy(nonce.begin(), nonce.end(), out.begin());
    std::copy(data.begin(), data.end(), out.begin() + kNonce);
    crypto::Tag tag = crypto::seal_detached(*key, nonce, crypto::bytes_of(aad),
                                            std::span(out.data() + kNonce, data.size()));
    std::copy(tag.begin(), tag.end(), out.end() - kTag);
    crypto::wipe(*key);
    return out;
  }
  if (data.size() < kNonce + kTag) {
    crypto::wipe(*key);
    return fail("the protected data is damaged");
  }
  crypto::Nonce nonce{};
  std::copy(data.begin(), data.begin() + kNonce, nonce.begin());
  crypto::Tag tag{};
  std::copy(data.end() - kTag, data.end(), tag.begin());
  crypto::Bytes out(data.begin() + kNonce, data.end() - kTag);
  bool opened = crypto::open_detached(*key, nonce, crypto::bytes_of(aad), out, tag);
  crypto::wipe(*key);
  if (!opened) {
    crypto::wipe(out);
    return fail("the protected data is damaged or belongs to another user");
  }
  return out;
}

}  // namespace nyro::cloud
