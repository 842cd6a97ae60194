/* signature_grid — a signature averaged down to a grid, and the part
 * distance of two grids. */
#include "signature_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
      const float c = std::clamp(g->cell[y * GRID_SIZE + x], 0.0f, 1.0f);
      p->cell[(y + GRID_ROW_SHIFT) * PART_GRID_W + x + GRID_COLUMN_SHIFT] =
          (uint8_t)std::lround(c * 255);
    }
}

namespace {

/* Row y of a grid moved down by dy and right by dx. */
const uint8_t *row_of(const PART_GRID *g, int y, int dy, int dx) {
  return g->cell + (size_t)(y - dy + GRID_ROW_SHIFT) * PART_GRID_W + GRID_COLUMN_SHIFT - dx;
}

/* Sum of squared differences of two rows of cells; exact, in any order. */
int32_t row_distance(const uint8_t *a, const uint8_t *b) {
  int32_t s = 0;
  for (int x = 0; x < GRID_SIZE; x++) {
    const int32_t d = (int32_t)a[x] - b[x];
    s += d * d;
  }
  return s;
}

}  // namespace

/* The distance over the kept nearest strips, each at its best column shift,
 * the whole at its best row shift. */
static long strips_distance(const PART_GRID *a, const PART_GRID *b, int kept) {
  long best = -1;
  for (int dy = -GRID_ROW_SHIFT; dy <= GRID_ROW_SHIFT; dy++) {
    long strip[GRID_STRIPS];
    for (int k = 0; k < GRID_STRIPS; k++) {
      long nearest = -1;
      for (int dx = -GRID_COLUMN_SHIFT; dx <= GRID_COLUMN_SHIFT; dx++) {
        long s = 0;
        for (int y = k * GRID_STRIP_ROWS; y < (k + 1) * GRID_STRIP_ROWS; y++)
          s += row_distance(row_of(a, y, 0, 0), row_of(b, y, dy, dx));
        if (nearest < 0 || s < nearest) nearest = s;
      }
      strip[k] = nearest;
    }
    std::partial_sort(strip, strip + kept, strip + GRID_STRIPS);
    long sum = 0;
    for (int k = 0; k < kept; k++) sum += strip[k];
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
