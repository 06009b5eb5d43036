#include "host/output.h"

#include "proto/status.h"

namespace nyro::host {

void StdoutOutput::line(std::string_view text) {
  if (!text.starts_with('@')) {
    proto::print_line(text);
    return;
  }
  // "@tag" and its fields: the fields were put together by the caller, so they go as one word.
  const auto space = text.find(' ');
  proto::StatusLine status(text.substr(1, space == std::string_view::npos ? text.npos : space - 1));
  if (space != std::string_view::npos) status.word(text.substr(space + 1));
  proto::status(status);
}

}  // namespace nyro::host
