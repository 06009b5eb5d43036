// Stands in for a built nyro in the update and installation tests: the same update code, with
// an in-memory update server or with the account client.
//
//   update_probe version                      prints the built-in version
//   update_probe update <release> [switch]    updates itself to <release> from an in-memory
//                                             server (switch: flip, long, base64)
//   update_probe update                       updates itself from the account server of the
//                                             settings, as the control centre does
//   On a failed update it prints the update state, then "NYRO: " and the message.
//   update_probe                              with NYRO_HANDOVER set: writes handover.txt
//   update_probe install | register | installed | open <link>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "cloud/cloud.h"
#include "core/version.h"
#include "update/account.h"
#include "update/apply.h"
#include "update/executable.h"
#include "update/install/install.h"
#include "update/protocol/protocol.h"
#include "update/publish.h"
#include "update/status.h"
#include "update/support/fake_server.h"

namespace {

namespace fs = std::filesystem;
using namespace nyro;

fs::path beside_me(const char* name) { return update::running_executable()->parent_path() / name; }

int report(const Status& failed) {
  std::printf("%s\n", update::json().c_str());
  std::fprintf(stderr, "NYRO: %s\n", failed.error().c_str());
  return 1;
}

void announce_swap() { std::fprintf(stderr, "[update] swapped\n"); }

int update_to(const std::string& release_path, const std::string& mode) {
  auto version = update::reported_version(release_path);
  std::ifstream file(release_path, std::ios::binary);
  std::vector<std::uint8_t> release((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
  if (!version || release.empty()) {
    std::fprintf(stderr, "NYRO: cannot read %s\n", release_path.c_str());
    return 1;
  }
  test::FakeUpdateServer server;
  server.chunk_size = 64 * 1024;
  server.offer(*version, std::move(release));
  server.flip_byte = mode == "flip";
  server.extra = mode == "long" ? 100 : 0;
  server.bad_base64 = mode == "base64";
  return report(update::apply(server, announce_swap));
}

// The control centre's road: the account client started at start-up, the update asked for
// later through the process's client.
int update_through_account() {
  cloud::start([](const nlohmann::json&) {}, cloud::Local{});
  std::shared_ptr<update::Server> server = update::account_server();
  if (!server) {
    std::fprintf(stderr, "NYRO: set cloud_server and cloud_key in the settings first\n");
    return 1;
  }
  // A person asks for the update long after start-up: wait (up to 30 s) for the connection.
  for (int look = 0; look < 300; ++look) {
    const std::string status = server->status();
    if (status == "on" || status == "signed-out") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return report(update::apply(*server, announce_swap));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string word = argc > 1 ? argv[1] : "";
  if (word == "version") {
    std::printf("%.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return 0;
  }
  if (word == "update" && argc > 2) return update_to(argv[2], argc > 3 ? argv[3] : "");
  if (word == "update") return update_through_account();
  if (word == "install") {
    auto path = install::install();
    if (!path) {
      std::fprintf(stderr, "NYRO: %s\n", path.error().c_str());
      return 1;
    }
    std::printf("%s\n", path->c_str());
    return 0;
  }
  if (word == "register") {
    protocol::register_scheme();
    return 0;
  }
  if (word == "installed") {
    std::printf("%d\n", install::installed() ? 1 : 0);
    return 0;
  }
  if (word == "open") {
    std::ofstream(beside_me("opened.txt"), std::ios::app)
        << "open " << (argc > 2 ? argv[2] : "") << "\n";
    return 0;
  }
  if (word.empty()) {
    const char* handover = std::getenv("NYRO_HANDOVER");
    std::ofstream(beside_me("handover.txt"))
        << "version=" << kVersion << " NYRO_HANDOVER=" << (handover ? handover : "") << "\n";
    return 0;
  }
  std::fprintf(stderr, "NYRO: unknown command \"%s\"\n", word.c_str());
  return 1;
}
