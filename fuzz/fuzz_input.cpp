/*
 * Makes a fresh temporary folder the working directory, so write_bytes can take bare file names,
 * and deletes it at normal exit.
 */
#include "fuzz_input.h"

#include <unistd.h>

#include <filesystem>

namespace {

// Global because an atexit handler takes no arguments.
std::string scratch;

void remove_scratch() {
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
}

}  // namespace

std::string enter_scratch_dir() {
  const char *tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ambulo-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data()) || chdir(tmpl.c_str()) != 0) {
    perror("enter_scratch_dir");
    abort();
  }
  scratch = tmpl;
  atexit(remove_scratch);
  return scratch;
}

void write_bytes(const char *path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path, "wb");
  // Buffered bytes may fail only when fclose flushes them, so its result counts too.
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
    perror(path);
    abort();
  }
}
