/* The settings reader over arbitrary bytes. Whatever the stream holds, the
 * radius stays within the morphology's 0..31, and a value changes only when
 * its key occurs in the bytes. */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "settings.h"
#include "fuzz_input.h"

namespace {

bool contains(const uint8_t *data, size_t size, const char *key) {
  return memmem(data, size, key, strlen(key)) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0; /* fmemopen wants at least one byte */
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!f) return 0;
  SETTINGS settings;
  init_SETTINGS(&settings);
  scan_settings(f, &settings);
  fclose(f);
  const int8_t mradius = settings.mradius, chroma = settings.chroma;
  if (mradius < 0 || mradius > 31) mismatch("morphradius out of range", mradius, 4, 0);
  if (mradius != 4 && !contains(data, size, "morphradius"))
    mismatch("morphradius changed without its key", mradius, 4, 0);
  if (chroma != 1 && !contains(data, size, "chromakeying"))
    mismatch("chromakeying changed without its key", chroma, 1, 0);
  return 0;
}
