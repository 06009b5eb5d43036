#include "update/executable.h"

#include <system_error>

#include "core/process.h"

namespace nyro::update {

namespace fs = std::filesystem;

Result<fs::path> running_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

Status start_program(const fs::path& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env) {
  ProcessOptions options;
  options.program = program;
  options.args = args;
  options.extra_env = extra_env;
  options.close_others = true;
  auto started = start_process(options);
  if (!started) return started.take_error();
  return {};
}

}  // namespace nyro::update
