// Fuzzes the update download with outside chunk replies. The input is the server's side of
// one download: one JSON reply per line, answering the "update_chunk" requests in turn, for a
// release whose manifest is signed with the test key. Whatever the replies, the download must
// end with one of its own error texts and leave the executable untouched, or swap in exactly
// the signed release.
//
// Built and run by scripts/fuzz.sh with the other harnesses (tests/fuzz/README.md).
// fuzz-links: nyro_update update/support/test_release_key.cpp
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "update/apply.h"
#include "update/support/test_key.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kRelease = "NYRO fuzz release, version 0.7.1";

void check(bool ok) {
  if (!ok) std::abort();
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScriptedServer : public nyro::update::Server {
 public:
  explicit ScriptedServer(std::string_view replies) : replies_(replies) {}

  nyro::Result<json> request(std::string_view op, json) override {
    if (op == "update_info") {
      return nyro::test::signed_manifest("0.7.1", nyro::test::as_bytes(kRelease));
    }
    if (replies_.empty()) return nyro::fail("the NYRO server did not answer");
    const auto end = replies_.find('\n');
    const std::string_view line = replies_.substr(0, end);
    replies_.remove_prefix(end == std::string_view::npos ? replies_.size() : end + 1);
    json reply = json::parse(line, nullptr, false);
    if (reply.is_discarded()) return nyro::fail("the NYRO server did not answer");
    return reply;
  }
  std::string status() const override { return "on"; }

 private:
  std::string_view replies_;
};

const fs::path& folder() {
  static const fs::path made = [] {
    std::string pattern = (fs::temp_directory_path() / "nyro-fuzz-XXXXXX").string();
    return fs::path(::mkdtemp(pattern.data()));
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path exe = folder() / "nyro";
  std::ofstream(exe, std::ios::binary | std::ios::trunc) << "the running program";
  nyro::update::clean_up(folder());

  ScriptedServer server(std::string_view(reinterpret_cast<const char*>(data), size));
  nyro::update::StatusRecord record;
  const auto result = nyro::update::download_and_swap(
      server, [&]() -> nyro::Result<fs::path> { return exe; }, record);
  if (result) {
    check(read(exe) == kRelease);
    check(read(folder() / "nyro.old") == "the running program");
    return 0;
  }
  static const std::set<std::string> kMessages = {"bad download", "the download stopped early",
                                                  "the download does not match the signed release",
                                                  "the NYRO server did not answer"};
  check(kMessages.count(result.error()) == 1);
  check(record.get().state == "error:" + result.error());
  check(read(exe) == "the running program");
  check(!fs::exists(folder() / "nyro.old"));
  return 0;
}
