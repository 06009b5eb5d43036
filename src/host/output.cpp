#include "host/output.h"

#include "proto/status.h"

namespace nyro::host {

void StdoutOutput::line(std::string_view text) { proto::print_line(text); }

}  // namespace nyro::host
