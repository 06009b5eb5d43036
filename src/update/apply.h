// Downloading a signed release beside the running executable, swapping it in and handing
// over to it; and removing what a swap leaves behind.
#pragma once

#include <filesystem>
#include <functional>

#include "core/result.h"
#include "update/server.h"
#include "update/status.h"

namespace nyro::update {

// Beside the executable: the release being downloaded, and the previous executable.
inline constexpr const char* kDownloadName = "nyro.download";
inline constexpr const char* kOldName = "nyro.old";

// Starts the new executable at that path with NYRO_HANDOVER=1 in its environment.
using HandOver = std::function<Status(const std::filesystem::path&)>;

// The whole update of the running executable. On success `on_swap` runs once the new
// executable is in place, the new executable starts with NYRO_HANDOVER=1 (through `hand_over`
// when given) and this process exits with code 0. On failure the update state reads "error:"
// and the message, which is returned. One update runs at a time; a second call waits for the
// first.
Status apply(Server& server, const std::function<void()>& on_swap, const HandOver& hand_over = {});

// The download and the swap for the executable that `locate` names, without the hand-over:
// steps shared with apply, for tests. On failure `record` reads "error:" and the message.
Status download_and_swap(Server& server,
                         const std::function<Result<std::filesystem::path>()>& locate,
                         StatusRecord& record = STATUS);

// Removes "nyro.old" and then "nyro.download" beside the running executable (or in `folder`);
// every failure is ignored.
void clean_up();
void clean_up(const std::filesystem::path& folder);

}  // namespace nyro::update
