// Publishing a release: the executable is checked for its version and uploaded in chunks to
// the account server, which signs its manifest.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "core/result.h"
#include "update/server.h"

namespace nyro::update {

// Opens the account connection for publishing; fails when no account server is configured.
using Connect = std::function<Result<std::shared_ptr<Server>>()>;

struct PublishIo {
  std::istream& in;   // the typed code
  std::ostream& out;  // the prompt, the progress and the final line
  // Waits between looks at a connection that has not settled yet (100 ms).
  std::function<void()> pause;
};

// The release executable as it will be run: a name without a folder is taken from the
// current folder, never looked up on PATH.
std::string runnable_path(const std::string& exe);

// The version the program at `exe` prints for the word "version", trimmed.
Result<std::string> reported_version(const std::string& exe);

Status publish(const std::string& exe, const std::string& version, const std::string& code,
               const Connect& connect, PublishIo io);

}  // namespace nyro::update
