/*
 * Resets and ends the children's report records and tears down the shared state. Each record's
 * generation survives every reset and end, so a reader that kept an older generation can tell that
 * its child's record was replaced. The destructor moves the children out under `mutex`, kills and
 * reaps them with no lock held, and then joins the output readers.
 */
#include "ui/state.h"

#include <csignal>
#include <thread>

namespace nyro::ui {

void HostState::reset() {
  // The generation is saved before the record is overwritten; for example 4 becomes 5, and every
  // other field returns to its default.
  const std::uint64_t next = generation + 1;
  *this = HostState{};
  generation = next;
}

void HostState::end() {
  // Unlike reset, the generation stays the same here, because the same child's record is only
  // being cleared.
  HostState ended;
  ended.error = std::move(error);
  ended.generation = generation;
  *this = std::move(ended);
}

void PlayState::reset() {
  const std::uint64_t next = generation + 1;
  *this = PlayState{};
  generation = next;
}

void SharedState::join_readers(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::vector<Reader> finished;
    bool running = false;
    {
      std::lock_guard lock(readers_mutex);
      std::erase_if(readers, [&](Reader& reader) {
        // A reader cannot join itself, so the calling thread stays in the list.
        if (reader.thread.get_id() == std::this_thread::get_id()) return false;
        if (!reader.done->load()) {
          running = true;
          return false;
        }
        finished.push_back(std::move(reader));
        return true;
      });
    }
    // Joining happens after `readers_mutex` is released, so the lock is held only while the list
    // is scanned.
    for (auto& reader : finished) reader.thread.join();
    // Polls every 10 ms; a bound of zero makes exactly one pass.
    if (!running || std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SharedState::~SharedState() {
  std::optional<Child> host_child, play_child;
  {
    std::lock_guard lock(mutex);
    // New generations: a reader that is still on its way out finds nothing left to change.
    state.host.reset();
    state.play.reset();
    state.host_stdin.reset();
    if (state.host_child) host_child.emplace(std::move(*state.host_child));
    if (state.play_child) play_child.emplace(std::move(*state.play_child));
    state.host_child.reset();
    state.play_child.reset();
  }
  for (auto* child : {&host_child, &play_child}) {
    if (!*child) continue;
    (*child)->signal_group(SIGKILL);
    (void)(*child)->reap();
  }
  std::vector<Reader> ending;
  {
    std::lock_guard lock(readers_mutex);
    ending.swap(readers);
  }
  for (auto& reader : ending) reader.thread.join();
}

StateRef make_state(std::optional<std::filesystem::path> program, Context context) {
  auto shared = std::make_shared<SharedState>(std::move(program), std::move(context));
  // If the spawner cannot start, `job` stays empty and children start from the calling thread.
  if (auto spawner = Spawner::start()) shared->state.job = std::move(spawner).value();
  return shared;
}

}  // namespace nyro::ui
