/* Differential fuzzing of dilate_BIT32IMAGE and erode_BIT32IMAGE against the
 * pixel rule: rows taken as 32 * l pixels (padding bits are pixels), the disc
 * dx^2 + dy^2 <= r^2, positions outside the row counting as 0, rows r..h-r-1
 * written and the others left as they were; a radius outside 0..31 writes
 * nothing.
 *
 * Input: width - 1 (2 bytes, modulo 320), height - 1 (modulo 72), radius + 2
 * (modulo 40), a mode byte (bit 0: runs instead of bits), then the pattern
 * of the source's bits, padding included. */
#include <cstdint>
#include <cstring>
#include <vector>

#include "bit32.h"
#include "fuzz_input.h"

namespace {

bool bit(const BIT32IMAGE *img, int x, int y) {
  return (img->bits[(size_t)y * img->l + (x >> 5)] >> (x & 31)) & 1;
}

/* The expected result of one operation on src into a destination that held
 * before (l * h words). */
std::vector<uint32_t> reference_morph(const BIT32IMAGE *src, const std::vector<uint32_t> &before,
                                      int r, bool dilate) {
  std::vector<uint32_t> res = before;
  const int l = src->l, h = src->h, width = 32 * l;
  if (r < 0 || r > 31 || r >= h - r) return res;
  /* set[y][x + 1]: set pixels of row y left of x */
  std::vector<std::vector<int>> set(h, std::vector<int>(width + 1, 0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < width; ++x) set[y][x + 1] = set[y][x] + bit(src, x, y);
  /* half[|dy|]: the disc's half-width dy rows from its centre */
  std::vector<int> half(r + 1, 0);
  for (int dy = 0; dy <= r; ++dy)
    while ((half[dy] + 1) * (half[dy] + 1) + dy * dy <= r * r) ++half[dy];
  for (int y = r; y < h - r; ++y)
    for (int x = 0; x < width; ++x) {
      bool any = false, all = true;
      for (int dy = -r; dy <= r; ++dy) {
        const int from = x - half[dy < 0 ? -dy : dy], to = 2 * x - from; /* inclusive */
        const int n =
            set[y + dy][to + 1 > width ? width : to + 1] - set[y + dy][from < 0 ? 0 : from];
        any = any || n > 0;
        all = all && from >= 0 && to < width && n == to - from + 1;
      }
      uint32_t &word = res[(size_t)y * l + (x >> 5)];
      const uint32_t mask = 1u << (x & 31);
      word = (dilate ? any : all) ? word | mask : word & ~mask;
    }
  return res;
}

void check(const BIT32IMAGE *res, const std::vector<uint32_t> &expected, const char *what) {
  for (size_t i = 0; i < expected.size(); ++i)
    if (res->bits[i] != expected[i]) mismatch(what, res->bits[i], expected[i], (long)i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ByteReader in{data, size};
  const int w = 1 + in.u16() % 320, h = 1 + in.byte() % 72, r = in.byte() % 40 - 2;
  const bool runs = in.byte() & 1;
  BIT32IMAGE *src = create_BIT32IMAGE((uint16_t)w, (uint16_t)h);
  BIT32IMAGE *dil = create_BIT32IMAGE((uint16_t)w, (uint16_t)h);
  BIT32IMAGE *ero = create_BIT32IMAGE((uint16_t)w, (uint16_t)h);
  const size_t words = (size_t)src->l * h;
  fill_pattern(in, 32 * words, runs, [&](size_t i, bool on) {
    if (on) src->bits[i / 32] |= 1u << (i % 32);
  });
  /* The destinations start with a pattern of their own: rows that are not
   * written must keep it. */
  std::vector<uint32_t> before(words);
  for (size_t i = 0; i < words; ++i) before[i] = (uint32_t)(i * 0x9E3779B9u);
  memcpy(dil->bits, before.data(), words * sizeof(uint32_t));
  memcpy(ero->bits, before.data(), words * sizeof(uint32_t));

  dilate_BIT32IMAGE(dil, src, r);
  erode_BIT32IMAGE(ero, src, r);
  check(dil, reference_morph(src, before, r, true), "dilation word");
  check(ero, reference_morph(src, before, r, false), "erosion word");
  free_BIT32IMAGE(src);
  free_BIT32IMAGE(dil);
  free_BIT32IMAGE(ero);
  return 0;
}
