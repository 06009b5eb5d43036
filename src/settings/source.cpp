/*
 * Gives the file-backed settings source: each load reads the file afresh.
 */
#include "settings/source.h"

namespace nyro::settings {

Settings FileSource::load() const { return Settings::load(); }

std::shared_ptr<const Source> file_source() { return std::make_shared<const FileSource>(); }

}  // namespace nyro::settings
