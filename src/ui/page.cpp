#include "ui/page.h"

#include <cstddef>

// The page and the video are taken into the executable as they stand in src/ui/page, byte for
// byte, by the assembler (the build passes their paths and recompiles this file when they
// change). Each is followed by a zero byte that the views leave out.
// clang-format off
#define NYRO_EMBED(sym, file)                       \
  ".section .rodata.nyro_" #sym ",\"a\",@progbits\n" \
  ".balign 16\n"                                     \
  ".globl nyro_" #sym "_begin\n"                     \
  ".hidden nyro_" #sym "_begin\n"                    \
  "nyro_" #sym "_begin:\n"                           \
  ".incbin \"" file "\"\n"                           \
  ".globl nyro_" #sym "_end\n"                       \
  ".hidden nyro_" #sym "_end\n"                      \
  "nyro_" #sym "_end:\n"                             \
  ".byte 0\n"                                        \
  ".previous\n"
// clang-format on

__asm__(NYRO_EMBED(page, NYRO_PAGE_FILE) NYRO_EMBED(intro, NYRO_INTRO_FILE));

extern "C" {
__attribute__((visibility("hidden"))) extern const char nyro_page_begin[];
__attribute__((visibility("hidden"))) extern const char nyro_page_end[];
__attribute__((visibility("hidden"))) extern const char nyro_intro_begin[];
__attribute__((visibility("hidden"))) extern const char nyro_intro_end[];
}

namespace nyro::ui {

std::string_view page_html() {
  return {nyro_page_begin, static_cast<std::size_t>(nyro_page_end - nyro_page_begin)};
}

std::string_view intro_video() {
  return {nyro_intro_begin, static_cast<std::size_t>(nyro_intro_end - nyro_intro_begin)};
}

}  // namespace nyro::ui
