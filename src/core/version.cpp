#include "core/version.h"

namespace nyro {

// Nothing else may live in this file: test programs replace it to build another version.
extern const std::string_view kVersion = "0.7.0";

}  // namespace nyro
