// Where the capture loop gets desktop pictures from: one output of the desktop, a way to learn
// that its picture changed, and a grab of the current picture.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/rect.h"
#include "core/result.h"
#include "host/stream/damage_bands.h"
#include "host/stream/monitors.h"
#include "picture/picture.h"

namespace nyro::host::stream {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // The output's rectangle on the desktop; the picture has its size.
  virtual Rect output() const = 0;
  // Waits at most `timeout` for the picture to change. True when it changed since the last call;
  // a failure means the capture is lost and must be opened again.
  virtual Result<bool> wait_for_change(std::chrono::microseconds timeout) = 0;
  // Reads the current picture of the output into picture(). A failure means the capture is lost.
  virtual Status grab() = 0;
  // The rows the last grab read; the rest of picture() is as the grab before left it. Every row
  // unless the capture reads parts.
  virtual std::vector<RowBand> grabbed_rows() const { return {{0, output().height()}}; }
  // The last grabbed picture: BGRA with the fourth byte of each pixel unused, the output's size.
  virtual const picture::Picture& picture() const = 0;
  // The desktop's monitors as they are now; the output is one of them.
  virtual std::vector<Monitor> monitors() = 0;
};

// Opens the capture of one monitor of the desktop (see CaptureWish).
using CaptureOpener = std::function<Result<std::unique_ptr<ScreenCapture>>(const CaptureWish&)>;

}  // namespace nyro::host::stream
