// Where code that reads the settings at a given moment (a stream start, a link, a notification,
// a state report) gets them: a role's entry makes one and hands it down.
#pragma once

#include <memory>
#include <utility>

#include "settings/settings.h"

namespace nyro::settings {

class Source {
 public:
  virtual ~Source() = default;
  // The settings as they are now.
  virtual Settings load() const = 0;
};

// The user's "settings.txt", read afresh on every load, so a change saved meanwhile counts.
class FileSource final : public Source {
 public:
  Settings load() const override;
};

// The same settings on every load.
class FixedSource final : public Source {
 public:
  explicit FixedSource(Settings settings = {}) : settings_(std::move(settings)) {}
  Settings load() const override { return settings_; }

 private:
  Settings settings_;
};

// A new file-backed source.
std::shared_ptr<const Source> file_source();

}  // namespace nyro::settings
