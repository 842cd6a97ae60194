/* signature_grid — a signature averaged down to a grid, and the part
 * distance of two grids. */
#include "signature_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void grid_of_signature(const GS16IMAGE *sig, int com_x, int mirrored, SIGNATURE_GRID *g) {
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
  /* The cell of the anchor's column, moved onto the middle column. */
  const int anchor = (int)((long)(mirrored ? w - 1 - com_x : com_x) * GRID_SIZE / w);
  const int shift = GRID_SIZE / 2 - anchor;
  for (int gy = 0; gy < GRID_SIZE; gy++)
    for (int gx = 0; gx < GRID_SIZE; gx++) {
      const int from = gx - shift;
      if (from >= 0 && from < GRID_SIZE)
        g->cell[gy * GRID_SIZE + gx] = block[gy * GRID_SIZE + from] / largest;
    }
}

namespace {

/* The grid with GRID_COLUMN_SHIFT zero columns either side and
 * GRID_ROW_SHIFT zero rows above and below, so that every shifted row is
 * whole. */
constexpr int kPadW = GRID_SIZE + 2 * GRID_COLUMN_SHIFT;
constexpr int kPadH = GRID_SIZE + 2 * GRID_ROW_SHIFT;

struct Padded {
  float cell[kPadH * kPadW];
  explicit Padded(const SIGNATURE_GRID *g) {
    memset(cell, 0, sizeof cell);
    for (int y = 0; y < GRID_SIZE; y++)
      memcpy(cell + (size_t)(y + GRID_ROW_SHIFT) * kPadW + GRID_COLUMN_SHIFT,
             g->cell + (size_t)y * GRID_SIZE, sizeof(float) * GRID_SIZE);
  }
  /* Row y of the grid moved down by dy and right by dx. */
  const float *row(int y, int dy, int dx) const {
    return cell + (size_t)(y - dy + GRID_ROW_SHIFT) * kPadW + GRID_COLUMN_SHIFT - dx;
  }
};

float row_distance(const float *a, const float *b) {
  float s = 0;
  for (int x = 0; x < GRID_SIZE; x++) {
    const float d = a[x] - b[x];
    s += d * d;
  }
  return s;
}

}  // namespace

double part_distance(const SIGNATURE_GRID *a, const SIGNATURE_GRID *b) {
  const Padded pb(b);
  double best = -1;
  for (int dy = -GRID_ROW_SHIFT; dy <= GRID_ROW_SHIFT; dy++) {
    float strip[GRID_STRIPS];
    for (int k = 0; k < GRID_STRIPS; k++) {
      float nearest = -1;
      for (int dx = -GRID_COLUMN_SHIFT; dx <= GRID_COLUMN_SHIFT; dx++) {
        float s = 0;
        for (int y = k * GRID_STRIP_ROWS; y < (k + 1) * GRID_STRIP_ROWS; y++)
          s += row_distance(a->cell + (size_t)y * GRID_SIZE, pb.row(y, dy, dx));
        if (nearest < 0 || s < nearest) nearest = s;
      }
      strip[k] = nearest;
    }
    std::partial_sort(strip, strip + GRID_STRIPS_KEPT, strip + GRID_STRIPS);
    double kept = 0;
    for (int k = 0; k < GRID_STRIPS_KEPT; k++) kept += strip[k];
    if (best < 0 || kept < best) best = kept;
  }
  return best;
}
