/* signature_grid — a signature averaged down to a grid, and the part
 * distance of two grids. */
#include "signature_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel_kernels.h"

static void make_grid(const GS16IMAGE *sig, int com_x, int mirrored, bool scaled,
                      SIGNATURE_GRID *g);

void grid_of_signature(const GS16IMAGE *sig, int com_x, int mirrored, SIGNATURE_GRID *g) {
  make_grid(sig, com_x, mirrored, true, g);
}

void raw_grid_of_signature(const GS16IMAGE *sig, int com_x, int mirrored, SIGNATURE_GRID *g) {
  make_grid(sig, com_x, mirrored, false, g);
}

/* A grid, its cells scaled to the largest or to GRID_RAW_FRAMES frames. */
static void make_grid(const GS16IMAGE *sig, int com_x, int mirrored, bool scaled,
                      SIGNATURE_GRID *g) {
  memset(g->cell, 0, sizeof g->cell);
  if (!sig || sig->w == 0 || sig->h == 0) return;
  const int w = sig->w, h = sig->h;
  /* Each cell is the mean of its block of samples (at least one sample,
   * for signatures smaller than the grid). */
  float block[GRID_SIZE * GRID_SIZE];
  float largest = 0;
  for (int gy = 0; gy < GRID_SIZE; gy++) {
    const int y0 = gy * h / GRID_SIZE, y1 = std::max(y0 + 1, (gy + 1) * h / GRID_SIZE);
    for (int gx = 0; gx < GRID_SIZE; gx++) {
      const int x0 = gx * w / GRID_SIZE, x1 = std::max(x0 + 1, (gx + 1) * w / GRID_SIZE);
      double sum = 0;
      for (int y = y0; y < y1; y++) {
        const int16_t *row = sig->gs + (size_t)y * w;
        for (int x = x0; x < x1; x++) {
          const int sx = mirrored ? w - 1 - x : x;
          sum += row[sx] > 0 ? row[sx] : 0;
        }
      }
      const float v = (float)(sum / ((double)(y1 - y0) * (x1 - x0)));
      block[gy * GRID_SIZE + gx] = v;
      largest = std::max(largest, v);
    }
  }
  if (largest <= 0) return;
  const float scale = scaled ? largest : 255.0f * GRID_RAW_FRAMES;
  /* The cell of the anchor's column, moved onto the middle column. */
  const int anchor = (int)((long)(mirrored ? w - 1 - com_x : com_x) * GRID_SIZE / w);
  const int shift = GRID_SIZE / 2 - anchor;
  for (int gy = 0; gy < GRID_SIZE; gy++)
    for (int gx = 0; gx < GRID_SIZE; gx++) {
      const int from = gx - shift;
      if (from >= 0 && from < GRID_SIZE)
        g->cell[gy * GRID_SIZE + gx] = block[gy * GRID_SIZE + from] / scale;
    }
}

void part_grid_of(const SIGNATURE_GRID *g, PART_GRID *p) {
  memset(p->cell, 0, sizeof p->cell);
  for (int y = 0; y < GRID_SIZE; y++)
    for (int x = 0; x < GRID_SIZE; x++) {
      const float v = g->cell[y * GRID_SIZE + x];
      const float c = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
      p->cell[(y + GRID_ROW_SHIFT) * PART_GRID_W + x + GRID_COLUMN_SHIFT] =
          (uint8_t)std::lround(c * 255);
    }
}

namespace {

/* Row y of a grid moved down by dy and right by dx. */
const uint8_t *row_of(const PART_GRID *g, int y, int dy, int dx) {
  return g->cell + (size_t)(y - dy + GRID_ROW_SHIFT) * PART_GRID_W + GRID_COLUMN_SHIFT - dx;
}

}  // namespace

/* The distance over the kept nearest strips, each at its best column shift,
 * the whole at its best row shift; a strip's five shifts at once, by the
 * fastest kernel set (every set gives the same sums). */
static long strips_distance(const PART_GRID *a, const PART_GRID *b, int kept) {
  static_assert(GRID_SIZE == 64 && GRID_COLUMN_SHIFT == 2, "the kernel's strip is 64 x (5 shifts)");
  const PIXEL_KERNELS *k = pixel_kernels();
  long best = -1;
  for (int dy = -GRID_ROW_SHIFT; dy <= GRID_ROW_SHIFT; dy++) {
    long strip[GRID_STRIPS];
    for (int s = 0; s < GRID_STRIPS; s++) {
      int32_t shifts[5];
      const int y = s * GRID_STRIP_ROWS;
      k->strip_distances(row_of(a, y, 0, 0), row_of(b, y, dy, 0), PART_GRID_W, GRID_STRIP_ROWS,
                         shifts);
      strip[s] = *std::min_element(shifts, shifts + 5);
    }
    std::partial_sort(strip, strip + kept, strip + GRID_STRIPS);
    long sum = 0;
    for (int s = 0; s < kept; s++) sum += strip[s];
    if (best < 0 || sum < best) best = sum;
  }
  return best;
}

long part_distance_of(const PART_GRID *a, const PART_GRID *b) {
  return strips_distance(a, b, GRID_STRIPS_KEPT);
}

long whole_distance_of(const PART_GRID *a, const PART_GRID *b) {
  return strips_distance(a, b, GRID_STRIPS);
}

double part_distance(const SIGNATURE_GRID *a, const SIGNATURE_GRID *b) {
  PART_GRID pa, pb;
  part_grid_of(a, &pa);
  part_grid_of(b, &pb);
  return (double)part_distance_of(&pa, &pb) / (255.0 * 255.0);
}
