/*
 * Registers the "nyro" scheme by writing the handler's desktop entry for the executable into the
 * applications folder and then making it the default in mimeapps.list.
 */
#include "update/protocol/protocol.h"

#include "proto/config.h"
#include "update/executable.h"
#include "update/install/desktop_entry.h"
#include "update/install/install.h"
#include "update/protocol/mimeapps.h"

namespace nyro::protocol {

Status register_scheme(const std::filesystem::path& exe) {
  auto entry = install::scheme_entry(exe);
  if (!entry) return entry.take_error();
  auto folder = install::known_folder(install::KnownFolder::Applications);
  if (!folder) return fail("no applications folder");
  // The entry is written first; a failed write returns before mimeapps.list is changed.
  if (auto written = proto::replace_file(*folder / kSchemeEntry, *entry, 0644); !written) {
    return written;
  }
  return set_default("x-scheme-handler/nyro", kSchemeEntry);
}

void register_scheme() {
  auto exe = update::running_executable();
  if (!exe) return;
  (void)register_scheme(*exe);
}

}  // namespace nyro::protocol
