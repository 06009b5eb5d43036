/*
 * Updates the running executable in place. apply admits one update at a time; swap_steps fetches
 * the signed manifest and streams the release chunk by chunk into a download file beside the
 * executable, hashing it on the way, then renames the executable aside and the download into its
 * place. DownloadFile and Sha256 carry the bytes and the digest along that path, and the update
 * state records progress and, through download_and_swap, any failure. After a swap apply starts
 * the new executable and ends this process; clean_up removes what a swap leaves.
 */
#include "update/apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sodium.h>

#include "core/crypto.h"
#include "core/process.h"
#include "update/base64.h"
#include "update/executable.h"
#include "update/manifest.h"
#include "update/newer.h"

namespace nyro::update {

namespace fs = std::filesystem;

namespace {

std::string system_error(int error) { return std::strerror(error); }

// The download file, closed when dropped.
class DownloadFile {
 public:
  // Mode 0600 with O_TRUNC: a leftover download is cut to zero, and only the owner may touch the
  // file until chmod gives it the executable's mode.
  explicit DownloadFile(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  ~DownloadFile() { close(); }

  bool is_open() const { return fd_ >= 0; }
  Status write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    // Loops because write may take fewer bytes than asked; an interrupted call is retried, and a
    // zero return is reported as EIO, since it would otherwise loop forever.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(system_error(n == 0 ? EIO : errno));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
  // Flushed to the disk before it may replace the executable.
  Status finish() {
    const int synced = ::fsync(fd_);
    // errno is saved before close can overwrite it, and close runs even when fsync failed, so the
    // descriptor is released either way.
    const int error = errno;
    const int closed = close();
    if (synced != 0) return fail(system_error(error));
    if (closed != 0) return fail(system_error(errno));
    return {};
  }

 private:
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    // Set to -1 so the destructor after finish does not close a second time.
    fd_ = -1;
    return result;
  }
  int fd_;
};

class Sha256 {
 public:
  Sha256() {
    crypto::init();
    crypto_hash_sha256_init(&state_);
  }
  void add(std::span<const std::uint8_t> bytes) {
    crypto_hash_sha256_update(&state_, bytes.data(), bytes.size());
  }
  std::string hex_digest() {
    crypto::Digest digest{};
    crypto_hash_sha256_final(&state_, digest.data());
    return hex(digest);
  }

 private:
  crypto_hash_sha256_state state_{};
};

Status swap_steps(Server& server, const std::function<Result<fs::path>()>& locate,
                  StatusRecord& record) {
  auto info = server.request("update_info", nlohmann::json::object());
  if (!info) return info.take_error();
  // The signature is checked before the version is compared or the manifest is read, so the
  // manifest is taken only from a reply that manifest_ok accepted.
  if (!manifest_ok(*info)) return fail("the update is not signed by the NYRO release key");
  if (!newer(info->at("version").get<std::string>())) return fail("already up to date");
  const Manifest manifest = *read_manifest(*info);

  auto exe = locate();
  if (!exe) return exe.take_error();
  if (!exe->has_parent_path()) return fail("no folder");
  const fs::path folder = exe->parent_path();
  const fs::path download = folder / kDownloadName;
  const fs::path old = folder / kOldName;

  DownloadFile file(download);
  if (!file.is_open()) return fail("cannot write next to nyro: " + system_error(errno));
  Sha256 hash;
  std::uint64_t offset = 0;
  // Each chunk is decoded, hashed, written and dropped: the release is never whole in memory.
  while (offset < manifest.size) {
    // The offset asked for is the count of bytes received so far, so each reply continues where
    // the last one ended.
    auto reply = server.request("update_chunk", nlohmann::json{{"offset", offset}});
    if (!reply) return reply.take_error();
    auto data = reply->is_object() ? reply->find("data") : reply->end();
    if (!reply->is_object() || data == reply->end() || !data->is_string()) {
      return fail("bad download");
    }
    auto chunk = b64_decode(data->get_ref<const std::string&>());
    if (!chunk) return fail("bad download");
    // An empty chunk would never advance the offset, so it ends the download rather than looping.
    if (chunk->empty()) return fail("the download stopped early");
    hash.add(*chunk);
    if (auto written = file.write(*chunk); !written) return written;
    offset += chunk->size();
    // Example: with a size of 1000 and 250 bytes written, the state reads "downloading" at 0.25.
    record.set_state("downloading", static_cast<float>(offset) / static_cast<float>(manifest.size));
  }
  if (auto finished = file.finish(); !finished) return finished;

  std::error_code ignored;
  // A last chunk that overruns the size ends the loop with the offset above manifest.size, so this
  // size check still refuses it.
  if (offset != manifest.size || hash.hex_digest() != manifest.sha256) {
    fs::remove(download, ignored);
    return fail("the download does not match the signed release");
  }
  // The new executable must be as runnable as the one it replaces.
  struct stat exe_info {};
  // Only the permission bits (07777) of the current executable are copied onto the download, which
  // was created 0600.
  if (::stat(exe->c_str(), &exe_info) != 0 ||
      ::chmod(download.c_str(), exe_info.st_mode & 07777) != 0) {
    return fail("cannot replace nyro: " + system_error(errno));
  }
  // The previous executable is kept as nyro.old; any older one is dropped first.
  fs::remove(old, ignored);
  if (::rename(exe->c_str(), old.c_str()) != 0) {
    return fail("cannot replace nyro: " + system_error(errno));
  }
  // When moving the download in fails, the old executable is moved back to its path; the first
  // error is the one reported.
  if (::rename(download.c_str(), exe->c_str()) != 0) {
    const int error = errno;
    (void)::rename(old.c_str(), exe->c_str());
    return fail("cannot replace nyro: " + system_error(error));
  }
  return {};
}

}  // namespace

Status download_and_swap(Server& server, const std::function<Result<fs::path>()>& locate,
                         StatusRecord& record) {
  Status done = swap_steps(server, locate, record);
  // Every failure of the steps lands in the record as "error:" and its message, with progress
  // reset to 0.
  if (!done) record.set_state("error:" + done.error(), 0.0f);
  return done;
}

Status apply(Server& server, const std::function<void()>& on_swap, const HandOver& hand_over) {
  // Only one download may write "nyro.download" at a time.
  static std::mutex running;
  std::lock_guard lock(running);
  // Starts as a failure and is filled in by locate, so after a successful swap it holds the path
  // that was replaced.
  Result<fs::path> exe = fail("no executable");
  auto locate = [&] {
    exe = running_executable();
    return exe;
  };
  if (auto swapped = download_and_swap(server, locate); !swapped) return swapped;
  // on_swap runs before the hand-over, with the new executable already in place.
  on_swap();
  if (hand_over) {
    (void)hand_over(*exe);
  } else {
    (void)start_standalone(*exe, {}, {"NYRO_HANDOVER=1"});
  }
  // Output buffers are flushed here because _Exit skips the flushing a normal exit does.
  std::fflush(nullptr);
  // Other threads of this process may still run: end without running static destructors.
  std::_Exit(0);
}

void clean_up() {
  auto exe = running_executable();
  // Without a resolvable executable or folder nothing is removed.
  if (exe && exe->has_parent_path()) clean_up(exe->parent_path());
}

void clean_up(const fs::path& folder) {
  std::error_code ignored;
  fs::remove(folder / kOldName, ignored);
  fs::remove(folder / kDownloadName, ignored);
}

}  // namespace nyro::update
