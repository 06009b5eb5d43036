/*
 * Creates a uinput device that advertises an Xbox 360 pad's buttons, axes and rumble, writes pad
 * reports to it and reads back force-feedback requests. plug opens the device and an eventfd, runs
 * setup, and only then wraps both in a UinputPad. submit may be called from any thread under a
 * mutex. next_rumble runs on one rumble thread: it answers the kernel's upload and erase requests
 * and returns when an effect is played or stopped. unplug writes the eventfd, which wakes that
 * thread's poll.
 */
#include "host/input/uinput_pads.h"
#include "core/fd.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "host/input/pad_events.h"

namespace nyro::host::input {
namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

class UinputPad final : public VirtualPad {
 public:
  UinputPad(Fd device, Fd wake) : device_(std::move(device)), wake_(std::move(wake)) {}
  // Runs only for devices that setup created, since plug builds the pad only after UI_DEV_CREATE
  // succeeded.
  ~UinputPad() override { ioctl(device_.get(), UI_DEV_DESTROY); }

  Status submit(const proto::PadState& state) override {
    std::vector<input_event> events;
    for (const PadEvent& e : pad_events(state)) {
      input_event ev{};
      ev.type = e.type;
      ev.code = e.code;
      ev.value = e.value;
      events.push_back(ev);
    }
    // The whole report goes in one write so that the SYN_REPORT reaches the kernel together with
    // the events it closes. A short write counts as a failure.
    const std::size_t bytes = events.size() * sizeof(input_event);
    // Serialises submits from several threads so two reports never interleave on the device.
    std::lock_guard lock(write_mu_);
    const ssize_t n = ::write(device_.get(), events.data(), bytes);
    if (n != static_cast<ssize_t>(bytes)) return fail(system_error("gamepad report"));
    return {};
  }

  std::optional<Motors> next_rumble() override {
    for (;;) {
      // Waits with no timeout on both descriptors. The device is non-blocking, so a read that
      // finds nothing gives EAGAIN and the loop polls again.
      pollfd fds[2] = {{device_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      // Nothing ever reads the eventfd counter back, so once unplug has written it, this and every
      // later call returns here at once. It is checked before the device, so unplugging wins over
      // pending requests.
      if (fds[1].revents != 0) return std::nullopt;  // unplugged
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return std::nullopt;
      input_event ev{};
      const ssize_t n = ::read(device_.get(), &ev, sizeof ev);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n != static_cast<ssize_t>(sizeof ev)) return std::nullopt;
      // The game's upload stays pending until UI_END_FF_UPLOAD hands back a retval, so both ioctls
      // are made for each request. Only rumble effects are accepted; any other type is refused
      // with -EINVAL.
      if (ev.type == EV_UINPUT && ev.code == UI_FF_UPLOAD) {
        uinput_ff_upload up{};
        up.request_id = static_cast<std::uint32_t>(ev.value);
        if (ioctl(device_.get(), UI_BEGIN_FF_UPLOAD, &up) < 0) return std::nullopt;
        if (up.effect.type == FF_RUMBLE) {
          effects_.upload(up.effect.id, up.effect.u.rumble.strong_magnitude,
                          up.effect.u.rumble.weak_magnitude);
          up.retval = 0;
        } else {
          up.retval = -EINVAL;
        }
        if (ioctl(device_.get(), UI_END_FF_UPLOAD, &up) < 0) return std::nullopt;
      } else if (ev.type == EV_UINPUT && ev.code == UI_FF_ERASE) {
        uinput_ff_erase er{};
        er.request_id = static_cast<std::uint32_t>(ev.value);
        if (ioctl(device_.get(), UI_BEGIN_FF_ERASE, &er) < 0) return std::nullopt;
        effects_.erase(static_cast<std::int16_t>(er.effect_id));
        er.retval = 0;
        if (ioctl(device_.get(), UI_END_FF_ERASE, &er) < 0) return std::nullopt;
      } else if (ev.type == EV_FF) {
        // An effect id that was never uploaded is skipped, like any other event type, and the wait
        // goes on.
        if (auto m = effects_.play(static_cast<std::int16_t>(ev.code), ev.value)) return m;
      }
    }
  }

  void unplug() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

 private:
  Fd device_;
  Fd wake_;
  std::mutex write_mu_;
  RumbleEffects effects_;  // touched by the rumble thread only
};

// Every capability must be set before UI_DEV_SETUP and UI_DEV_CREATE. The first ioctl that fails
// ends setup with its errno text.
Status setup(int fd) {
  auto set = [fd](unsigned long request, int value) -> Status {
    if (ioctl(fd, request, value) < 0) return fail(system_error("setting up the gamepad"));
    return {};
  };
  for (int type : {EV_KEY, EV_ABS, EV_FF}) {
    if (auto s = set(UI_SET_EVBIT, type); !s) return s;
  }
  for (int key : {BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE,
                  BTN_THUMBL, BTN_THUMBR}) {
    if (auto s = set(UI_SET_KEYBIT, key); !s) return s;
  }
  if (auto s = set(UI_SET_FFBIT, FF_RUMBLE); !s) return s;
  struct Axis {
    int code, min, max, fuzz, flat;
  };
  // Sticks span the int16 range with a fuzz of 16 (noise filtering) and a flat of 128 (dead zone).
  // Triggers span 0..255 and the hat -1..1, matching what pad_events sends.
  constexpr Axis kAxes[] = {
      {ABS_X, -32768, 32767, 16, 128},
      {ABS_Y, -32768, 32767, 16, 128},
      {ABS_RX, -32768, 32767, 16, 128},
      {ABS_RY, -32768, 32767, 16, 128},
      {ABS_Z, 0, 255, 0, 0},
      {ABS_RZ, 0, 255, 0, 0},
      {ABS_HAT0X, -1, 1, 0, 0},
      {ABS_HAT0Y, -1, 1, 0, 0},
  };
  for (const Axis& a : kAxes) {
    if (auto s = set(UI_SET_ABSBIT, a.code); !s) return s;
    uinput_abs_setup abs{};
    abs.code = static_cast<std::uint16_t>(a.code);
    abs.absinfo.minimum = a.min;
    abs.absinfo.maximum = a.max;
    abs.absinfo.fuzz = a.fuzz;
    abs.absinfo.flat = a.flat;
    if (ioctl(fd, UI_ABS_SETUP, &abs) < 0) return fail(system_error("setting up the gamepad"));
  }
  uinput_setup dev{};
  dev.id.bustype = BUS_USB;
  dev.id.vendor = 0x045E;
  dev.id.product = 0x028E;
  dev.id.version = 0x0110;
  std::strncpy(dev.name, "Microsoft X-Box 360 pad", UINPUT_MAX_NAME_SIZE - 1);
  // The number of effect slots a game may have uploaded at once.
  dev.ff_effects_max = 16;
  if (ioctl(fd, UI_DEV_SETUP, &dev) < 0) return fail(system_error("setting up the gamepad"));
  if (ioctl(fd, UI_DEV_CREATE) < 0) return fail(system_error("plugging in the gamepad"));
  return {};
}

}  // namespace

Result<std::unique_ptr<VirtualPad>> UinputBus::plug() {
  Fd device(::open(device_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (device.get() < 0) return fail(system_error("cannot open " + device_));
  // unplug only ever writes this eventfd; poll in next_rumble watches it.
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return fail(system_error("gamepad wake-up"));
  if (auto s = setup(device.get()); !s) return s.take_error();
  return std::unique_ptr<VirtualPad>(
      std::make_unique<UinputPad>(std::move(device), std::move(wake)));
}

}  // namespace nyro::host::input
