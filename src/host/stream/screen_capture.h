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

// Told by a grab which rows it reads and how far it got, so that the rows read can be used
// while the rest are still being read.
class GrabListener {
 public:
  virtual ~GrabListener() = default;
  // The rows the grab reads, in bands sorted by row, before any of them is final; every other
  // row of picture() keeps what it holds and counts as final. Called at most once per grab.
  virtual void reading(const std::vector<RowBand>& rows) = 0;
  // Every row of picture() before `row` is final for this grab (called with rising rows).
  virtual void final_up_to(std::int32_t row) = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // The output's rectangle on the desktop; the picture has its size.
  virtual Rect output() const = 0;
  // Waits at most `timeout` for the picture to change. True when it changed since the last call;
  // a failure means the capture is lost and must be opened again.
  virtual Result<bool> wait_for_change(std::chrono::microseconds timeout) = 0;
  // Reads the current picture of the output into picture(). A failure means the capture is lost.
  // listener, when there is one, learns which rows are read and how far the reading got; a grab
  // that cannot tell says nothing.
  virtual Status grab(GrabListener* listener) = 0;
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
