// The entry functions of every role and one-shot task that the command words reach.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "display/run.h"
#include "parse_play/options.h"
#include "vdd/run.h"

namespace nyro::ui {
Status run(bool serve);
Status open_invite(const std::string& link);
}  // namespace nyro::ui

namespace nyro::host {
Status run();
void probe_codecs();
void test444();
}  // namespace nyro::host

namespace nyro::client {
Status run(Options options);
}  // namespace nyro::client

namespace nyro::cloud {
Status command(const std::vector<std::string>& words);
}  // namespace nyro::cloud

namespace nyro::update {
Status publish(const std::string& first, const std::string& second, const std::string& third);
}  // namespace nyro::update
