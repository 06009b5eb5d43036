// The session token kept across restarts in "cloud_session.bin" of the configuration folder,
// protected for this user and machine, and the hexadecimal decoder of the server key setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nyro::cloud {

// With a token, stores it (replacing the file as a whole, mode 0600); with none, or when it
// cannot be protected, deletes the file. Failures are not reported.
void save_token(const std::optional<std::string>& token);

// The stored token, or none when the file is missing, unreadable, not ours or not UTF-8. The
// file is never changed here.
std::optional<std::string> load_token();

}  // namespace nyro::cloud
