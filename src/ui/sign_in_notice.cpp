/*
 * Shows a sign-in request as a tray notification, in English only when the "lang" setting is
 * exactly "en", otherwise in Arabic.
 */
#include "ui/sign_in_notice.h"

#include "settings/source.h"
#include "tray/tray.h"

namespace nyro::ui {

void notify_sign_in_asked(const settings::Source& settings, const std::string& device) {
  if (settings.load().get("lang") == "en") {
    tray::notify("A new device wants to sign in", device + ": open NYRO to allow or refuse it.");
  } else {
    tray::notify("جهاز جديد يبي يدخل حسابك", device + ": افتح NYRO ووافق أو ارفض.");
  }
}

}  // namespace nyro::ui
