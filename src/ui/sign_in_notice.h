// The desktop notification for a device that asks to sign in to this account.
#pragma once

#include <string>

#include "settings/source.h"

namespace nyro::ui {

// Shows it through the tray, in the language of `settings`; `device` is the asking device's
// name as the server gave it.
void notify_sign_in_asked(const settings::Source& settings, const std::string& device);

}  // namespace nyro::ui
