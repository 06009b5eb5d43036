// The controller's whole state: its two children, the hosts found on the network and the
// invite offer, in one record behind one mutex shared by every thread of the controller.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "settings/source.h"
#include "ui/child.h"

namespace nyro::ui {

using Instant = std::chrono::steady_clock::time_point;

// An admitted player, as its "@guest " line told.
struct GuestInfo {
  std::string token;  // decimal
  std::string ip;
  std::string name;  // may hold blanks
  bool kbm = false;
  bool owner = false;
  bool net = false;

  bool operator==(const GuestInfo&) const = default;
};

// A player waiting for the owner's answer.
struct RequestInfo {
  std::string token;
  std::string ip;
  std::string name;
  bool net = false;

  bool operator==(const RequestInfo&) const = default;
};

// What the host child last reported.
struct HostState {
  std::string pin;
  std::string client;  // ip of the first guest, empty when none
  std::vector<GuestInfo> guests;
  std::vector<RequestInfo> requests;
  std::string link;        // invite code or link while the internet link is on
  std::string link_state;  // "", "starting", "on" or "error:" + message
  std::string link_edge;   // "relay:" + server, or the tunnel's location name
  std::string target;      // state of the shared window ("missing", ...)
  std::string encoder;
  std::string error;             // the host child's last error line
  std::optional<Instant> start;  // first "@stream " of the current stream
  std::uint64_t generation = 0;  // never reset
  std::uint32_t w = 0, h = 0, fps = 0;
  float out_fps = 0.0f;
  float mbps = 0.0f;
  bool running = false;

  // Clears every field and moves the generation on by one.
  void reset();
  // The host child ended by itself: clears what it reported, keeping its error text and the
  // generation.
  void end();
};

// What the player child last reported.
struct PlayState {
  std::string target;  // the address as given, or U+1F310 for an invite code or link
  std::string error;
  std::optional<Instant> start;  // when "@connected " came
  std::uint64_t generation = 0;  // never reset
  std::uint32_t w = 0, h = 0, fps = 0;
  float now_fps = 0.0f, mbps = 0.0f, latency = 0.0f, decode = 0.0f, net = 0.0f;
  std::uint32_t lost = 0;
  bool running = false;
  bool connected = false;
  bool need_pin = false;
  bool waiting = false;

  // Clears every field and moves the generation on by one.
  void reset();
};

// A host that answered the last network search.
struct FoundHost {
  std::string addr;  // "192.168.1.5:47810"
  std::string name;

  bool operator==(const FoundHost&) const = default;
};

struct State {
  std::optional<Fd> host_stdin;  // where host commands go; none while no host child runs
  std::optional<Child> host_child;
  std::optional<Child> play_child;
  HostState host;
  PlayState play;
  std::vector<FoundHost> hosts;
  std::string offer;              // display form of the offered invite code; empty: none
  std::set<std::string> offered;  // canonical codes offered in this run
  std::shared_ptr<Spawner> job;   // the thread children are started from; none: the caller's
};

// What the controller's entry reads once and hands down.
struct Context {
  // Where the settings are read at each use (every state report, a change, a share).
  std::shared_ptr<const settings::Source> settings = settings::file_source();
  // The computer's own name, shown when the settings give none; empty: "NYRO".
  std::string computer;
  // Closing the window only hides it, whatever the controller says.
  bool stay = false;
  // Tests (NYRO_HIT_DUMP): the file the native window writes each frame's actions to, when set.
  std::string hit_dump;
  // Started as `nyro serve`: the web interface only, no window.
  bool serve = false;
};

// The state behind its mutex, shared by reference count.
struct SharedState {
  explicit SharedState(std::optional<std::filesystem::path> program = std::nullopt,
                       Context entry = {})
      : executable(std::move(program)), context(std::move(entry)) {}
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;
  // Ends the children still running (their output ends with them) and joins their readers.
  ~SharedState();

  std::mutex mutex;
  State state;
  // One lock per kind, held by a start across its check of the slot and its spawn, so two
  // starts of one kind never leave an untracked child. Never taken while `mutex` is held.
  std::array<std::mutex, 2> start_mutex;
  // The program children run: none means the running executable. Only tests set it.
  const std::optional<std::filesystem::path> executable;
  const Context context;
  // Set once the controller is ending (a stop, an update's swap, an install's hand-over): no
  // child starts after it, so none is left for the process's end to kill without its stop.
  std::atomic<bool> closing{false};

  // The threads reading the children's output. Each holds this record by reference; the
  // destructor joins them. `done` says a reader has returned, so it can be joined at once.
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex readers_mutex;
  std::vector<Reader> readers;
  // Joins the readers as they return, waiting up to `bound` for those still running; one that
  // runs on past it (its child's output still open somewhere) is left to the destructor. The
  // calling thread, when it is a reader, is left too.
  void join_readers(std::chrono::milliseconds bound);
};

using StateRef = std::shared_ptr<SharedState>;

// A fresh state with its spawner thread (none when that thread cannot be started: children then
// start from the calling thread and outlive the controller). `program` is a test seam for the
// executable the children run.
StateRef make_state(std::optional<std::filesystem::path> program = std::nullopt,
                    Context context = {});

}  // namespace nyro::ui
