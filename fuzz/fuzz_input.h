/* Helpers shared by the fuzz targets: reading numbers and bit patterns from
 * the fuzzer's bytes, a scratch folder, and the failure report of the
 * differential targets. */
#ifndef AMBULO_FUZZ_INPUT_H
#define AMBULO_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

/* Takes numbers from the front of the input; past its end every byte is 0. */
struct ByteReader {
  const uint8_t *p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() {
    const uint16_t lo = byte();
    return (uint16_t)(lo | byte() << 8);
  }
};

/* Calls set(i, on) for the cells 0..n-1 from the rest of the input, read
 * round and round: one bit a cell (least significant first), or, with runs,
 * alternating runs of clear and set cells whose lengths are the bytes. The
 * cells past a rest that gives no cells at all stay clear. */
template <typename Set>
void fill_pattern(const ByteReader &in, size_t n, bool runs, Set set) {
  const uint8_t *data = in.p;
  const size_t m = in.n;
  if (m == 0) return;
  if (!runs) {
    for (size_t i = 0; i < n; ++i) set(i, (data[(i / 8) % m] >> (i % 8)) & 1);
    return;
  }
  bool on = false;
  size_t zeros = 0;
  for (size_t i = 0, k = 0; i < n; ++k, on = !on) {
    const uint8_t len = data[k % m];
    zeros = len ? 0 : zeros + 1;
    if (zeros >= m) return;
    for (int j = 0; j < len && i < n; ++j) set(i++, on);
  }
}

/* Writes the message and aborts, which the fuzzer reports as a crash. */
[[noreturn]] inline void mismatch(const char *what, long a, long b, long where) {
  fprintf(stderr, "mismatch: %s: library %ld, reference %ld at %ld\n", what, a, b, where);
  abort();
}

/* A fresh folder under /tmp for the targets that need real files; the
 * process works inside it and removes it at exit. */
std::string enter_scratch_dir();

/* Writes size bytes to path; aborts when that is impossible. */
void write_bytes(const char *path, const uint8_t *data, size_t size);

#endif
