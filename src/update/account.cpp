#include "update/account.h"

namespace nyro::update {

Result<std::shared_ptr<Server>> connect_account() {
  return fail("the account client is not built yet");
}

}  // namespace nyro::update
