/* signature_grid — a signature as the part-based match and the projection
 * see it.
 *
 * A stored signature (of any size; the program shapes its signatures to
 * 256 x 256, the walker's box stretched to the square) is averaged down to
 * GRID_SIZE x GRID_SIZE cells and scaled so that its largest cell is 1: a
 * cell then holds the share of the cycle's frames in which the walker
 * covered it (a gait energy image), whatever the cycle's length. The
 * columns are moved so that the anchor's column falls on GRID_SIZE / 2
 * (columns moved in from outside are 0); the rows stay as the box gives
 * them, so the first row is the walker's top.
 *
 *   SIGNATURE_GRID g;
 *   grid_of_signature(record->fullsig, record->com_x, 0, &g);
 *   double d = part_distance(&probe, &g);   // 0 for the same grid
 *
 * The part distance compares two grids strip by strip (GRID_STRIPS strips
 * of GRID_STRIP_ROWS rows), each strip at the best of a few column shifts,
 * and adds up only the GRID_STRIPS_KEPT nearest strips: a bag, a coat or a
 * poor silhouette changes some parts of a walker, and the parts it leaves
 * alone carry the identity. The whole is also tried with one grid a row up
 * or down, the nearest counting.
 */
#ifndef AMBULO_SIGNATURE_GRID_H
#define AMBULO_SIGNATURE_GRID_H

#include <cstdint>

#include "gs16.h"

constexpr int GRID_SIZE = 64;
constexpr int GRID_STRIPS = 8;
constexpr int GRID_STRIP_ROWS = GRID_SIZE / GRID_STRIPS;
constexpr int GRID_STRIPS_KEPT = 4;
constexpr int GRID_COLUMN_SHIFT = 2; /* columns either way a strip may move */
constexpr int GRID_ROW_SHIFT = 1;    /* rows either way the whole may move */

typedef struct _SIGNATURE_GRID {
  float cell[GRID_SIZE * GRID_SIZE]; /* row by row, 0..1 */
} SIGNATURE_GRID;

/* The grid of the signature sig whose anchor lies in column com_x, or of
 * its mirror image about the vertical axis (mirrored 1; the anchor mirrored
 * with it). An empty or missing signature gives a grid of zeros. */
void grid_of_signature(const GS16IMAGE *sig, int com_x, int mirrored, SIGNATURE_GRID *g);

/* The same without the scaling to the largest cell: a cell is its block's
 * mean over GRID_RAW_FRAMES frames of a walker (255 a frame), so that how
 * many frames the walker's cycle lasts (the cadence) stays in the grid;
 * cells above 1 (slower than that) are kept at 1 when quantized. */
constexpr int GRID_RAW_FRAMES = 50;
void raw_grid_of_signature(const GS16IMAGE *sig, int com_x, int mirrored, SIGNATURE_GRID *g);

/* A grid as the part distance reads it: cells as bytes (0..255), with room
 * around them for the shifts. */
constexpr int PART_GRID_W = GRID_SIZE + 2 * GRID_COLUMN_SHIFT;
constexpr int PART_GRID_H = GRID_SIZE + 2 * GRID_ROW_SHIFT;
typedef struct _PART_GRID {
  uint8_t cell[PART_GRID_H * PART_GRID_W];
} PART_GRID;
void part_grid_of(const SIGNATURE_GRID *g, PART_GRID *p);

/* The part distance (see above), in squared byte units: 0 for equal grids,
 * at most 255^2 x GRID_STRIPS_KEPT x GRID_STRIP_ROWS x GRID_SIZE. */
long part_distance_of(const PART_GRID *a, const PART_GRID *b);

/* The same over every strip (each at its best column shift), not only the
 * nearest ones: the whole grid. */
long whole_distance_of(const PART_GRID *a, const PART_GRID *b);

/* The part distance on two grids, in squared cell units (cells 0..1). */
double part_distance(const SIGNATURE_GRID *a, const SIGNATURE_GRID *b);

#endif
