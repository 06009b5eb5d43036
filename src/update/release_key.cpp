#include "update/release_key.h"

#ifndef NYRO_RELEASE_KEY
#error "NYRO_RELEASE_KEY must be set by the build"
#endif

namespace nyro::update {

// Nothing else may live in this file: test programs replace it with a test key.
extern const std::string_view kReleaseKey = NYRO_RELEASE_KEY;

}  // namespace nyro::update
