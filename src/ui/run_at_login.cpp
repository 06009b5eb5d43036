/*
 * Writes or removes an XDG autostart desktop entry that starts the control centre at login.
 * run_at_login finds the running executable and hands it to set_run_at_login, which places the
 * entry through autostart_entry and turns the executable path into an Exec value before writing.
 */
#include "ui/run_at_login.h"

#include <system_error>

#include "proto/config.h"
#include "update/executable.h"
#include "update/install/desktop_entry.h"
#include "update/install/xdg.h"

namespace nyro::ui {

Result<std::filesystem::path> autostart_entry() {
  const std::filesystem::path config = install::config_home();
  // Without a home folder the configuration home is relative: never the current folder.
  if (!config.is_absolute()) return fail("no home folder is known for the autostart entry");
  return config / "autostart" / "nyro.desktop";
}

Status set_run_at_login(bool on, const std::filesystem::path& exe) {
  auto found = autostart_entry();
  if (!found) return found.take_error();
  const std::filesystem::path entry = *found;
  std::error_code error;
  if (!on) {
    // A missing entry leaves `error` unset, so turning the option off when nothing was written
    // still succeeds.
    std::filesystem::remove(entry, error);
    if (error) return fail("cannot remove " + entry.string() + ": " + error.message());
    return {};
  }
  // If the path cannot be made into an Exec value, nothing is written and that error is returned.
  auto exec = install::exec_argument(exe.string());
  if (!exec) return exec.take_error();
  // The control centre in its default mode: no command word.
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=NYRO\n"
      "Exec=" +
      *exec +
      "\n"
      "Terminal=false\n";
  // A folder that already exists is not an error, so only a real failure to create it stops the
  // write.
  std::filesystem::create_directories(entry.parent_path(), error);
  if (error) return fail("cannot create " + entry.parent_path().string() + ": " + error.message());
  return proto::replace_file(entry, text, 0644);
}

void run_at_login(bool on) {
  if (!on) {
    (void)set_run_at_login(false, {});
    return;
  }
  auto exe = update::running_executable();
  // When the running executable cannot be found, the existing entry is left as it is.
  if (!exe) return;
  (void)set_run_at_login(true, *exe);
}

}  // namespace nyro::ui
