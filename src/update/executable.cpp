/*
 * Finds the running executable by reading the Linux /proc/self/exe link and turns a failed read
 * into its system message.
 */
#include "update/executable.h"

#include <system_error>

namespace nyro::update {

namespace fs = std::filesystem;

Result<fs::path> running_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

}  // namespace nyro::update
