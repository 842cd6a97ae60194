/* The settings reader over arbitrary bytes. Whatever the text holds, every
 * key's value in force lies within its range (but for "chromakeying" read
 * as the original program read it, its low 8 bits), the radius within the
 * morphology's 0..31, and a value differs from its default only when its
 * key, or "original", occurs in the bytes. */
#include <cstdint>
#include <cstring>
#include <string>

#include "settings.h"
#include "fuzz_input.h"

namespace {

bool contains(const uint8_t *data, size_t size, const char *key) {
  return memmem(data, size, key, strlen(key)) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  CONFIG c;
  SETTINGS_READING r;
  scan_settings(text, &c, &r);
  if (c.segment.morph_radius_px < 0 || c.segment.morph_radius_px > 31)
    mismatch("morphradius out of range", c.segment.morph_radius_px, 4, 0);
  const bool original = contains(data, size, "original");
  int k = 0;
  for (const SETTING &s : settings_table()) {
    const int v = r.value[k++];
    const bool low_bits = r.original && strcmp(s.key, "chromakeying") == 0;
    if (!low_bits && (v < s.lo || v > s.hi)) mismatch(s.key, v, s.lo, s.hi);
    if (v != s.fallback && !original && !contains(data, size, s.key))
      mismatch("a value changed without its key", v, s.fallback, 0);
  }
  return 0;
}
