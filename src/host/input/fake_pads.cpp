/*
 * plug creates a Pad record that is shared between the bus's list and the returned Handle, and
 * every access to a record, whether from the guest's side or the test's, takes the bus mutex. A
 * test queues rumble requests, and the handle's next_rumble waits on the shared condition variable
 * to hand them out. Unplugging or destroying the handle wakes that waiter, which then returns
 * nothing. Records stay in the bus after their handles are gone, so a test can still read reports
 * afterwards.
 */
#include "host/input/fake_pads.h"

namespace nyro::host::input {

struct FakePadBus::Pad {
  Record record;
  std::deque<Motors> rumbles;
  bool woken = false;
};

class FakePadBus::Handle final : public VirtualPad {
 public:
  Handle(FakePadBus& bus, std::shared_ptr<Pad> pad) : bus_(bus), pad_(std::move(pad)) {}
  // Destroying the handle marks the pad unplugged, so later rumble calls for it return false. The
  // bus must outlive every handle, because even the destructor locks the bus's mutex.
  ~Handle() override {
    std::lock_guard lock(bus_.mu_);
    pad_->record.unplugged = true;
    pad_->woken = true;
    bus_.cv_.notify_all();
  }

  Status submit(const proto::PadState& state) override {
    std::lock_guard lock(bus_.mu_);
    pad_->record.reports.push_back(state);
    return {};
  }

  std::optional<Motors> next_rumble() override {
    std::unique_lock lock(bus_.mu_);
    bus_.cv_.wait(lock, [&] { return pad_->woken || !pad_->rumbles.empty(); });
    // Once woken, the pad hands out no more of its queued rumbles, and the waiting loop ends.
    if (pad_->woken) return std::nullopt;
    Motors m = pad_->rumbles.front();
    pad_->rumbles.pop_front();
    return m;
  }

  void unplug() override {
    std::lock_guard lock(bus_.mu_);
    pad_->woken = true;
    bus_.cv_.notify_all();
  }

 private:
  FakePadBus& bus_;
  std::shared_ptr<Pad> pad_;
};

Result<std::unique_ptr<VirtualPad>> FakePadBus::plug() {
  std::lock_guard lock(mu_);
  if (!error_.empty()) return fail(error_);
  auto pad = std::make_shared<Pad>();
  // Ids count from 1 in plug order: the third plug gets id 3, stored at index 2.
  pad->record.id = static_cast<int>(pads_.size()) + 1;
  pads_.push_back(pad);
  return std::unique_ptr<VirtualPad>(std::make_unique<Handle>(*this, pad));
}

void FakePadBus::fail_plugs(std::string error) {
  std::lock_guard lock(mu_);
  error_ = std::move(error);
}

int FakePadBus::plugs() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(pads_.size());
}

FakePadBus::Record FakePadBus::record(int id) const {
  std::lock_guard lock(mu_);
  if (id < 1 || id > static_cast<int>(pads_.size())) return {};
  return pads_[static_cast<std::size_t>(id) - 1]->record;
}

bool FakePadBus::rumble(int id, Motors motors) {
  std::lock_guard lock(mu_);
  if (id < 1 || id > static_cast<int>(pads_.size())) return false;
  auto& pad = pads_[static_cast<std::size_t>(id) - 1];
  if (pad->record.unplugged) return false;
  pad->rumbles.push_back(motors);
  cv_.notify_all();
  return true;
}

}  // namespace nyro::host::input
