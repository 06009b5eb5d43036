/*
 * Keeps the account client connected until it stops. Each round opens a link, installs its send
 * half, runs `read_loop` on the receive half in a thread, proves the server with a ping, resumes
 * any stored session, then pings every `keepalive` ticks until the link dies. The writer is
 * removed before the reader is joined, because removing the send half is what ends the reader.
 * ReachNote keeps the log to one line per change.
 */
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "cloud/cloud.h"
#include "cloud/reach_note.h"
#include "cloud/token_store.h"

namespace nyro::cloud {

void supervise(const std::string& server, const crypto::Key& server_key, Cloud& cloud,
               const Events& events) {
  const Timings& t = cloud.timings();
  // False once the client is stopping.
  auto pause = [&](int ticks) { return cloud.pause(t.tick * ticks); };
  auto say = [](const std::optional<std::string>& line) {
    if (line) std::fprintf(stderr, "%s\n", line->c_str());
  };
  ReachNote note;
  int backoff = t.first_backoff;
  while (!cloud.stopping()) {
    auto halves = open(server, server_key, cloud.wake_fd());
    if (!halves) {
      if (cloud.stopping()) break;  // the attempt was ended by `stop`
      say(note.failed(halves.error()));
      // `read_loop` reads this flag to stay silent about ends of a server that keeps failing its
      // proof; an unreachable server is a different trouble, so the flag is cleared.
      cloud.set_unproven(false);
      // Doubled before the pause, so with first_backoff 2 and max_backoff 16 the pauses run 4, 8,
      // 16, 16.
      backoff = std::min(backoff * 2, t.max_backoff);
      cloud.set_status("offline");
      if (!pause(backoff)) break;
      cloud.set_status("connecting");
      continue;
    }
    if (!cloud.install_writer(std::move(halves->send))) break;  // stopping: both halves close
    cloud.alive = true;
    // The reader ends when the connection does; the send half's removal ends it from here.
    std::thread reader([&cloud, receive = std::move(halves->receive), &events]() mutable {
      read_loop(cloud, std::move(receive), events);
    });

    auto proof = cloud.request("ping", nlohmann::json::object());
    if (!proof) {
      say(note.unproven(proof.error()));
      cloud.alive = false;
      cloud.remove_writer();
      reader.join();
      cloud.set_unproven(true);
      cloud.set_status("offline");
      if (!pause(t.proof_pause)) break;
      // A later unreachable server then doubles from the proof pause rather than from where the
      // backoff stood.
      backoff = t.proof_pause;
      continue;
    }
    cloud.set_unproven(false);
    say(note.reached());  // the server proved itself: it is the one that was set up

    std::optional<std::string> token = cloud.resume_token();
    if (!token) {
      cloud.set_status("signed-out");
    } else {
      auto resumed =
          cloud.request("resume", {{"device", device(cloud.local())}, {"token", *token}});
      if (resumed) {
        cloud.set_status("on");
        cloud.refresh();
      } else if (resumed.error() == "signed out") {
        save_token(std::nullopt);
        cloud.set_status("signed-out");
      } else {
        cloud.set_status("offline");
      }
    }

    bool stopped = false;
    while (cloud.alive && !stopped) {
      // Pausing one tick at a time lets a stop or the reader's end be seen within a tick, not a
      // whole keepalive.
      for (int i = 0; i < t.keepalive && cloud.alive && !stopped; ++i) stopped = !pause(1);
      if (!cloud.alive || stopped) break;
      if (!cloud.request("ping", nlohmann::json::object())) break;
    }

    cloud.remove_writer();
    reader.join();
    if (stopped) break;
    // The link was up, so the next run of failures starts again from the first backoff.
    backoff = t.first_backoff;
    cloud.set_status("offline");
    if (!pause(t.lost_pause)) break;
    cloud.set_status("connecting");
  }
}

}  // namespace nyro::cloud
