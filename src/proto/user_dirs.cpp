/*
 * Resolves per-user folders. The home comes from $HOME first, then from the user database through
 * the re-entrant getpwuid_r. An XDG folder comes from its variable when that holds an absolute
 * path, else from a fallback below that home.
 */
#include "proto/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace nyro::proto {

namespace fs = std::filesystem;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::optional<fs::path> home_dir() {
  if (std::string home = environment("HOME"); !home.empty()) return fs::path(home);
  // The re-entrant lookup: threads may ask for the folder at the same time.
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> xdg_dir(const char* variable, std::string_view fallback) {
  // A relative value counts as unset under the XDG rule, as does an empty one, since an empty path
  // is not absolute.
  if (fs::path set = environment(variable); set.is_absolute()) return set;
  if (auto home = home_dir()) return *home / fallback;
  return std::nullopt;
}

}  // namespace nyro::proto
