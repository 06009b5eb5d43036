#include <cstdio>
#include <future>
#include <thread>

#include "cloud/cloud.h"
#include "cloud/token_store.h"

namespace nyro::cloud {

void supervise(const std::string& server, const crypto::Key& server_key,
               const std::shared_ptr<Cloud>& cloud, const std::shared_ptr<Callback>& callback) {
  const Timings& t = cloud->timings();
  auto pause = [&](int ticks) {
    if (t.sleep) {
      t.sleep(t.tick * ticks);
    } else {
      std::this_thread::sleep_for(t.tick * ticks);
    }
  };
  int backoff = t.first_backoff;
  for (;;) {
    auto halves = open(server, server_key);
    if (!halves) {
      std::fprintf(stderr, "[cloud] cannot reach the NYRO server: %s\n", halves.error().c_str());
      backoff = std::min(backoff * 2, t.max_backoff);
      cloud->set_status("offline");
      pause(backoff);
      cloud->set_status("connecting");
      continue;
    }
    cloud->install_writer(std::move(halves->send));
    cloud->alive = true;
    // The reader runs detached and reports its end here: this thread lives as long as the
    // process, so a finished reader must never wait for it to be joined.
    std::promise<void> reader_done;
    std::future<void> reader = reader_done.get_future();
    std::thread([cloud, receive = std::move(halves->receive), callback,
                 done = std::move(reader_done)]() mutable {
      read_loop(cloud, std::move(receive), callback);
      done.set_value();
    }).detach();

    auto proof = cloud->request("ping", nlohmann::json::object());
    if (!proof) {
      std::fprintf(stderr, "[cloud] the server did not prove itself: %s\n", proof.error().c_str());
      cloud->alive = false;
      cloud->remove_writer();
      reader.wait();
      cloud->set_status("offline");
      pause(t.proof_pause);
      backoff = t.proof_pause;
      continue;
    }

    std::optional<std::string> token = cloud->resume_token();
    if (!token) {
      cloud->set_status("signed-out");
    } else {
      auto resumed = cloud->request("resume", {{"device", device(cloud->local())}, {"token", *token}});
      if (resumed) {
        cloud->set_status("on");
        cloud->refresh();
      } else if (resumed.error() == "signed out") {
        save_token(std::nullopt);
        cloud->set_status("signed-out");
      } else {
        cloud->set_status("offline");
      }
    }

    while (cloud->alive) {
      for (int i = 0; i < t.keepalive && cloud->alive; ++i) pause(1);
      if (!cloud->alive) break;
      if (!cloud->request("ping", nlohmann::json::object())) break;
    }

    cloud->remove_writer();
    reader.wait();
    backoff = t.first_backoff;
    cloud->set_status("offline");
    pause(t.lost_pause);
    cloud->set_status("connecting");
  }
}

}  // namespace nyro::cloud
