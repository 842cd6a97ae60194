/* Projection files over arbitrary bytes: a file is either refused with a
 * one-line reason or loaded with every field in range; a loaded one gives
 * embeddings of finite values, each band of unit length or 0, distances
 * within 0..2, and saves back to the very bytes it was read from. */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "projection.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  enter_scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  write_bytes("projection.bin", data, size);
  std::string why;
  PROJECTION *p = load_PROJECTION("projection.bin", &why);
  if (!p) {
    if (why.empty() || why.find('\n') != std::string::npos)
      mismatch("one-line reason", (long)why.size(), 1, 0);
    return 0;
  }
  const PROJECTION_INFO *i = info_PROJECTION(p);
  if (i->dims < 1 || i->dims > i->inputs) mismatch("dimensions", i->dims, i->inputs, 0);
  if (file_size_PROJECTION(p) != (long)size) mismatch("file size", file_size_PROJECTION(p), (long)size, 0);
  const int n = embedding_size_PROJECTION(p);
  std::vector<float> a((size_t)n), b((size_t)n);
  SIGNATURE_GRID g0 = {}, g1;
  for (int k = 0; k < GRID_SIZE * GRID_SIZE; k++) g1.cell[k] = (float)((k * 7919) % 101) / 100;
  project_GRID(p, &g0, a.data());
  project_GRID(p, &g1, b.data());
  for (int band = 0; band < i->bands; band++) {
    double norm = 0;
    for (int j = 0; j < i->dims; j++) {
      const float v = b[(size_t)band * i->dims + j];
      if (!std::isfinite(v)) mismatch("finite embedding", band, j, 0);
      norm += (double)v * v;
    }
    if (norm > 0 && std::fabs(norm - 1) > 1e-3) mismatch("unit band", (long)(norm * 1000), 1000, band);
  }
  const double d = projected_distance(p, a.data(), b.data());
  if (!(d >= 0 && d <= 2)) mismatch("distance in 0..2", (long)(d * 1000), 0, 0);
  (void)turned_PROJECTION(p, &g0, &g1);
  if (save_PROJECTION(p, "again.bin", &why) != 0) mismatch("saved again", 0, 1, 0);
  FILE *f = fopen("again.bin", "rb");
  std::string again;
  for (int c; f && (c = fgetc(f)) != EOF;) again += (char)c;
  if (f) fclose(f);
  if (again.size() != size || again.compare(0, size, (const char *)data, size) != 0)
    mismatch("the same bytes saved", (long)again.size(), (long)size, 0);
  free_PROJECTION(p);
  return 0;
}
