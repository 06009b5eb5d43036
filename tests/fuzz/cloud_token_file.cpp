// Fuzzes the stored session token file: any content of "cloud_session.bin" loads as nothing or
// as text, and never changes the file; any text saved loads back unchanged.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud/token_store.h"
#include "core/utf8.h"

using namespace nyro;

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

std::filesystem::path token_file;

std::string read_all() {
  std::ifstream in(token_file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "nyro-fuzz-XXXXXX").string();
  std::filesystem::path root = ::mkdtemp(pattern.data());
  ::setenv("NYRO_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  token_file = root / "config" / "cloud_session.bin";
  cloud::save_token("warm-up");  // makes the per-user key
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string content(reinterpret_cast<const char*>(data), size);
  { std::ofstream(token_file, std::ios::binary | std::ios::trunc) << content; }
  std::optional<std::string> loaded = cloud::load_token();
  if (loaded) check(utf8::valid(*loaded));
  check(read_all() == content);

  if (utf8::valid(content)) {
    cloud::save_token(content);
    check(cloud::load_token() == content);
    check(read_all().find(content) == std::string::npos || content.size() < 8);
  }
  return 0;
}
