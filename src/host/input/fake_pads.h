// A simulated pad bus for tests: it records plugs, reports and unplugs, and a test can play
// a game's rumble request on any pad it plugged.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "host/input/pad_bus.h"

namespace nyro::host::input {

class FakePadBus final : public PadBus {
 public:
  // What happened to one plugged pad.
  struct Record {
    int id = 0;  // 1 for the first pad plugged on this bus, then 2, ...
    std::vector<proto::PadState> reports;
    bool unplugged = false;
  };

  Result<std::unique_ptr<VirtualPad>> plug() override;
  std::string hint() const override { return "simulated bus"; }

  // Makes every later plug fail with this error.
  void fail_plugs(std::string error);
  int plugs() const;
  // A copy of the record of pad `id`.
  Record record(int id) const;
  // Passes a rumble request to pad `id`; false when it is not plugged.
  bool rumble(int id, Motors motors);

 private:
  struct Pad;
  class Handle;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Pad>> pads_;  // in plug order; guarded by mu_
  std::string error_;                       // guarded by mu_
};

}  // namespace nyro::host::input
