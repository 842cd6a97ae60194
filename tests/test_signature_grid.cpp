/* Signature grids and the part distance: the block means and their scale,
 * the anchor's column moved to the middle, the mirror image; the distance's
 * column and row shifts, and the strips it leaves out. */
#include "signature_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "testutil.h"

namespace {

/* A w x h signature whose sample (x, y) is f(x, y). */
Gs signature(int w, int h, const std::function<int16_t(int, int)> &f) {
  Gs img = gs_image(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) img->gs[(size_t)y * w + x] = f(x, y);
  return img;
}

float cell(const SIGNATURE_GRID &g, int x, int y) { return g.cell[y * GRID_SIZE + x]; }

/* A walker-like shape on a grid: a torso, a head and legs that a bag or a
 * coat would not touch all at once. */
SIGNATURE_GRID walker(int dx = 0, int dy = 0) {
  SIGNATURE_GRID g = {};
  for (int y = 0; y < GRID_SIZE; y++)
    for (int x = 0; x < GRID_SIZE; x++) {
      const int u = x - dx, v = y - dy;
      float c = 0;
      if (v >= 2 && v < 10 && u >= 28 && u < 36) c = 1;              /* head */
      if (v >= 10 && v < 38 && u >= 24 && u < 40) c = 1;             /* torso */
      if (v >= 38 && v < 64 && u >= 20 + (v - 38) / 4 && u < 30) c = 0.6f; /* legs */
      if (v >= 38 && v < 64 && u >= 34 && u < 44 - (v - 38) / 4) c = 0.6f;
      g.cell[y * GRID_SIZE + x] = c;
    }
  return g;
}

TEST(SignatureGrid, CellsAreBlockMeansScaledToTheLargest) {
  /* 256 x 256: every cell is a 4 x 4 block; one block at 4000, its
   * neighbour half full. The anchor on the middle column leaves the columns
   * where they are. */
  Gs sig = signature(256, 256, [](int x, int y) -> int16_t {
    if (y >= 8 && y < 12 && x >= 128 && x < 132) return 4000;
    if (y >= 8 && y < 12 && x >= 132 && x < 134) return 4000;
    return 0;
  });
  SIGNATURE_GRID g;
  grid_of_signature(sig.get(), 128, 0, &g);
  EXPECT_FLOAT_EQ(cell(g, 32, 2), 1.0f);
  EXPECT_FLOAT_EQ(cell(g, 33, 2), 0.5f);
  EXPECT_FLOAT_EQ(cell(g, 31, 2), 0.0f);
  EXPECT_FLOAT_EQ(cell(g, 32, 3), 0.0f);
}

TEST(SignatureGrid, TheAnchorsColumnMovesToTheMiddle) {
  Gs sig = signature(256, 256, [](int x, int) -> int16_t { return x >= 40 && x < 44 ? 100 : 0; });
  SIGNATURE_GRID g;
  grid_of_signature(sig.get(), 41, 0, &g); /* the anchor in cell 10 */
  for (int x = 0; x < GRID_SIZE; x++) EXPECT_FLOAT_EQ(cell(g, x, 20), x == 32 ? 1.0f : 0.0f) << x;
  /* The mirror image: the block in cell 53, its anchor with it. */
  grid_of_signature(sig.get(), 41, 1, &g);
  for (int x = 0; x < GRID_SIZE; x++) EXPECT_FLOAT_EQ(cell(g, x, 20), x == 32 ? 1.0f : 0.0f) << x;
}

TEST(SignatureGrid, MirroringFlipsTheColumns) {
  Gs sig = signature(256, 256, [](int x, int y) -> int16_t { return (int16_t)(x * 3 + y); });
  SIGNATURE_GRID a, m;
  grid_of_signature(sig.get(), 128, 0, &a);
  grid_of_signature(sig.get(), 128, 1, &m); /* its anchor mirrored with it, to 127 */
  for (int y = 0; y < GRID_SIZE; y += 7)
    for (int x = 1; x < GRID_SIZE; x += 5)
      EXPECT_NEAR(cell(m, x, y), cell(a, GRID_SIZE - x, y), 1e-6) << x << "," << y;
}

TEST(SignatureGrid, SmallAndEmptySignatures) {
  /* Smaller than the grid: each cell takes the sample it falls on. */
  Gs small = signature(16, 16, [](int x, int y) -> int16_t { return x == 8 && y == 0 ? 50 : 0; });
  SIGNATURE_GRID g;
  grid_of_signature(small.get(), 8, 0, &g);
  EXPECT_FLOAT_EQ(cell(g, 32, 0), 1.0f);
  EXPECT_FLOAT_EQ(cell(g, 35, 3), 1.0f);
  EXPECT_FLOAT_EQ(cell(g, 36, 0), 0.0f);
  /* Nothing positive, or nothing at all: zeros. */
  Gs dark = signature(32, 32, [](int, int) -> int16_t { return -5; });
  grid_of_signature(dark.get(), 3, 0, &g);
  for (float c : g.cell) ASSERT_EQ(c, 0.0f);
  grid_of_signature(nullptr, 0, 0, &g);
  for (float c : g.cell) ASSERT_EQ(c, 0.0f);
}

TEST(PartDistance, ShiftsWithinTheSlackCostNothing) {
  const SIGNATURE_GRID a = walker();
  EXPECT_EQ(part_distance(&a, &a), 0.0);
  const struct {
    int dx, dy;
    bool free;
  } cases[] = {
      {1, 0, true}, {-2, 0, true}, {0, 1, true},  {0, -1, true}, {2, 1, true},
      {3, 0, false}, {0, 2, false}, {-3, -1, false},
  };
  for (const auto &c : cases) {
    const SIGNATURE_GRID b = walker(c.dx, c.dy);
    const double d = part_distance(&a, &b);
    if (c.free)
      EXPECT_NEAR(d, 0.0, 1e-9) << c.dx << "," << c.dy;
    else
      EXPECT_GT(d, 1.0) << c.dx << "," << c.dy;
  }
}

TEST(PartDistance, OnlyTheNearestStripsCount) {
  /* A change confined to as many strips as are left out costs nothing; one
   * strip more costs that strip's difference. */
  const SIGNATURE_GRID a = walker();
  const int left_out = GRID_STRIPS - GRID_STRIPS_KEPT;
  for (int changed = 1; changed <= left_out + 1; changed++) {
    SIGNATURE_GRID b = a;
    for (int y = 0; y < changed * GRID_STRIP_ROWS; y++)
      for (int x = 0; x < GRID_SIZE; x++) b.cell[y * GRID_SIZE + x] = 1; /* a coat */
    const double d = part_distance(&a, &b);
    if (changed <= left_out)
      EXPECT_NEAR(d, 0.0, 1e-9) << changed;
    else
      EXPECT_GT(d, 10.0) << changed;
  }
}

TEST(PartDistance, NearerShapesAreNearer) {
  const SIGNATURE_GRID a = walker();
  SIGNATURE_GRID near = a, far = a;
  for (int y = 0; y < GRID_SIZE; y++)
    for (int x = 0; x < GRID_SIZE; x++) {
      near.cell[y * GRID_SIZE + x] *= 0.9f;
      far.cell[y * GRID_SIZE + x] *= 0.5f;
    }
  EXPECT_LT(part_distance(&a, &near), part_distance(&a, &far));
  EXPECT_GT(part_distance(&a, &near), 0.0);
}

}  // namespace
