/*
 * Installs the running executable for the current user. install copies it into the fixed folder,
 * keeping one earlier copy, then writes a launcher into each known folder that can be found.
 * installed and inside tell whether the running file already lies in that folder by comparing
 * resolved path components.
 */
#include "update/install/install.h"

#include <system_error>

#include "proto/config.h"
#include "update/executable.h"
#include "update/install/desktop_entry.h"
#include "update/install/xdg.h"

namespace nyro::install {

namespace fs = std::filesystem;

fs::path install_dir() { return data_home() / "NYRO"; }

std::optional<fs::path> known_folder(KnownFolder folder) {
  if (folder == KnownFolder::Desktop) return desktop_dir();
  fs::path dir = data_home() / "applications";
  std::error_code error;
  // The applications folder is created when missing, while the desktop folder is only looked up.
  fs::create_directories(dir, error);
  if (error) return std::nullopt;
  return dir;
}

Status shortcut(const fs::path& target, const fs::path& link) {
  auto entry = shortcut_entry(target);
  if (!entry) return entry.take_error();
  // Executable, so desktops that ask for it treat the launcher as trusted.
  return proto::replace_file(link, *entry, 0755);
}

Result<fs::path> install() {
  auto exe = update::running_executable();
  if (!exe) return exe.take_error();
  const fs::path dir = install_dir();
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(error.message());
  const fs::path target = dir / "nyro";
  const fs::path old = dir / "nyro.old";
  // error is reused: copy_file clears it on success, so only a failed copy is reported, and a
  // failed move of the earlier copy goes unnoticed.
  if (fs::exists(target, error)) {
    fs::remove(old, error);
    fs::rename(target, old, error);
  }
  // The copy takes the executable's permission bits.
  fs::copy_file(*exe, target, fs::copy_options::overwrite_existing, error);
  if (error) return fail("cannot copy NYRO: " + error.message());
  for (auto folder : {KnownFolder::Applications, KnownFolder::Desktop}) {
    // A launcher that cannot be written does not fail the install.
    if (auto place = known_folder(folder)) (void)shortcut(target, *place / "NYRO.desktop");
  }
  return target;
}

bool installed() {
  auto exe = update::running_executable();
  return exe && inside(*exe, install_dir());
}

bool inside(const fs::path& file, const fs::path& dir) {
  std::error_code error;
  const fs::path real_file = fs::canonical(file, error);
  if (error) return false;
  const fs::path real_dir = fs::canonical(dir, error);
  if (error) return false;
  auto f = real_file.begin();
  for (const auto& part : real_dir) {
    // Example: /home/u/.local/share/NYRO/nyro inside /home/u/.local/share/NYRO matches every part
    // of the folder and has one part left, so the result is true; the folder itself has none left,
    // so it is false.
    if (f == real_file.end() || *f != part) return false;
    ++f;
  }
  return f != real_file.end();
}

}  // namespace nyro::install
