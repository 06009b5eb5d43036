// One connection to the PulseAudio server (PipeWire desktops serve the same protocol), driven
// on the calling thread: every wait has a time limit, so a missing or stuck server gives an
// error, never a hang.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "sound/endpoint.h"

struct pa_context;
struct pa_mainloop;
struct pa_operation;

namespace nyro::sound {

// How long any single exchange with the server may take.
inline constexpr std::chrono::milliseconds kServerTimeout{3000};

// What a source (a microphone) delivers.
struct SourceSpec {
  std::string id;
  std::string name;
  int format = 0;  // a pa_sample_format value
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
};

class PulseConnection {
 public:
  // Connects to the server named by the environment (PULSE_SERVER, the runtime folder) without
  // starting one.
  static Result<std::unique_ptr<PulseConnection>> connect(
      std::chrono::milliseconds timeout = kServerTimeout);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_context* context() const { return context_; }

  // Runs the loop until done() holds; fails when the connection breaks or the time is up.
  Status run_until(const std::function<bool()>& done, std::string_view what,
                   std::chrono::milliseconds timeout = kServerTimeout);
  // Waits for an operation and drops it; a null operation is the failure of the call that
  // should have made it.
  Status finish(pa_operation* op, std::string_view what,
                std::chrono::milliseconds timeout = kServerTimeout);
  // Handles what is ready without waiting (sends queued data, takes in replies).
  void pump();
  // The server's last error as text.
  std::string last_error() const;

  // The output devices (sinks) in the server's order.
  Result<std::vector<Endpoint>> outputs();
  // The default input device (source) and its format.
  Result<SourceSpec> default_source();
  // A source by name, special names such as "@DEFAULT_MONITOR@" (what the default output
  // plays) included; `what` names it in errors ("microphone").
  Result<SourceSpec> source(const std::string& name, std::string_view what);

 private:
  PulseConnection() = default;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace nyro::sound
