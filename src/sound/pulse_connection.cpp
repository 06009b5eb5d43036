/*
 * Owns one PulseAudio mainloop and context and drives them on the calling thread. connect creates
 * both and waits for the context to settle. run_until turns the loop in bounded steps until a
 * condition holds, the context breaks or a deadline passes, and finish uses it to wait on a single
 * server operation. The queries hand a callback and a local result to the server and wait with
 * finish before reading that result.
 */
#include "sound/pulse_connection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

namespace nyro::sound {
namespace {

// Counts failure as done too, so a broken context ends the wait and the caller tells the two
// apart.
bool context_done(pa_context* c) {
  const auto s = pa_context_get_state(c);
  return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
}

}  // namespace

Result<std::unique_ptr<PulseConnection>> PulseConnection::connect(
    std::chrono::milliseconds timeout) {
  std::unique_ptr<PulseConnection> conn(new PulseConnection());
  conn->loop_ = pa_mainloop_new();
  if (conn->loop_ == nullptr) return fail("no sound server: out of memory");
  conn->context_ = pa_context_new(pa_mainloop_get_api(conn->loop_), "nyro");
  if (conn->context_ == nullptr) return fail("no sound server: out of memory");
  // PA_CONTEXT_NOAUTOSPAWN starts no server when none runs, so a missing one fails here or in the
  // wait.
  if (pa_context_connect(conn->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail("no sound server reachable: " + conn->last_error());
  }
  pa_context* c = conn->context_;
  if (auto s = conn->run_until([c] { return context_done(c); }, "connecting", timeout); !s) {
    return fail("no sound server reachable: " + s.error());
  }
  if (pa_context_get_state(c) != PA_CONTEXT_READY) {
    return fail("no sound server reachable: " + conn->last_error());
  }
  return conn;
}

PulseConnection::~PulseConnection() {
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  // The context is released before the loop it runs on is freed.
  if (loop_ != nullptr) pa_mainloop_free(loop_);
}

std::string PulseConnection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

Status PulseConnection::run_until(const std::function<bool()>& done, std::string_view what,
                                  std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so timeout bounds the whole wait rather than each turn.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto state = pa_context_get_state(context_);
    if (!PA_CONTEXT_IS_GOOD(state)) {
      return fail(std::string(what) + ": connection to the sound server lost (" + last_error() +
                  ")");
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    // Example: with 500 µs left the turn below waits at most 500 µs; at zero or less the wait
    // fails.
    if (left.count() <= 0) return fail(std::string(what) + ": the sound server did not answer");
    // One turn of the loop: prepare takes its timeout in microseconds, poll waits, dispatch runs
    // the callbacks.
    if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 ||
        pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) {
      return fail(std::string(what) + ": sound server loop failed");
    }
  }
  return {};
}

Status PulseConnection::finish(pa_operation* op, std::string_view what,
                               std::chrono::milliseconds timeout) {
  if (op == nullptr) return fail(std::string(what) + ": " + last_error());
  auto s =
      run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, what, timeout);
  // Cancelling keeps the callback, which writes into the caller's local result, from running after
  // this returns.
  if (!s) pa_operation_cancel(op);
  pa_operation_unref(op);
  return s;
}

void PulseConnection::pump() {
  // At most 16 non-blocking turns, ending as soon as one dispatches nothing.
  for (int i = 0; i < 16 && pa_mainloop_iterate(loop_, 0, nullptr) > 0; ++i) {
  }
}

Result<std::vector<Endpoint>> PulseConnection::outputs() {
  std::vector<Endpoint> found;
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
    // The list ends with a call that has eol set and no info; that call adds nothing.
    if (eol != 0 || info == nullptr) return;
    static_cast<std::vector<Endpoint>*>(user)->push_back(
        Endpoint{info->name != nullptr ? info->name : "",
                 info->description != nullptr ? info->description : ""});
  };
  if (auto s = finish(pa_context_get_sink_info_list(context_, on_sink, &found), "listing outputs");
      !s) {
    return s.take_error();
  }
  return found;
}

Result<SourceSpec> PulseConnection::default_source() {
  std::string default_name;
  auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
    if (info != nullptr && info->default_source_name != nullptr) {
      *static_cast<std::string*>(user) = info->default_source_name;
    }
  };
  if (auto s = finish(pa_context_get_server_info(context_, on_server, &default_name),
                      "finding the microphone");
      !s) {
    return s.take_error();
  }
  // Empty when the server named no default source.
  if (default_name.empty()) return fail("no microphone found");
  return source(default_name, "microphone");
}

Result<SourceSpec> PulseConnection::source(const std::string& name, std::string_view what) {
  std::optional<SourceSpec> spec;
  auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
    if (eol != 0 || info == nullptr) return;
    *static_cast<std::optional<SourceSpec>*>(user) =
        SourceSpec{info->name != nullptr ? info->name : "",
                   info->description != nullptr ? info->description : "", info->sample_spec.format,
                   info->sample_spec.rate, info->sample_spec.channels};
  };
  const std::string noun(what);
  if (auto s = finish(pa_context_get_source_info_by_name(context_, name.c_str(), on_source, &spec),
                      "finding the " + noun);
      !s) {
    return s.take_error();
  }
  // Without a match the callback sees no info, so spec stays empty.
  if (!spec) return fail("no " + noun + " found");
  return *spec;
}

}  // namespace nyro::sound
