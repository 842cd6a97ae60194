/* projection — a learned projection of signatures, "projection.bin".
 *
 * A signature's grid (signature_grid.h) is cut into PROJECTION_BANDS bands
 * of rows; each band is projected by its own matrix (learned from the walks
 * of people enrolled nowhere, by ambulo-train) into a space where walks of
 * one person lie close and walks of different people far apart, and scaled
 * to unit length. Two signatures are as far apart as their bands' mean
 * cosine distance, 0 (alike) to 2.
 *
 *   std::string why;
 *   PROJECTION *p = load_PROJECTION("projection.bin", &why);   // NULL: why says why
 *   std::vector<float> a(embedding_size_PROJECTION(p)), b(...);
 *   project_GRID(p, &grid_a, a.data());  project_GRID(p, &grid_b, b.data());
 *   double d = projected_distance(p, a.data(), b.data());
 *   free_PROJECTION(p);
 *
 * The file (little-endian) holds a header, every band's mean and matrix as
 * 32-bit floats, and a checksum; projection.cpp has the layout. Records in
 * avdb.bin are unchanged by a projection: it applies when signatures are
 * compared.
 */
#ifndef AMBULO_PROJECTION_H
#define AMBULO_PROJECTION_H

#include <string>

#include "signature_grid.h"

constexpr int PROJECTION_BANDS = 8; /* bands of GRID_SIZE / PROJECTION_BANDS rows */

struct PROJECTION;

/* Reads the projection at path. NULL, with *why a one-line reason naming
 * the file (it cannot be read, is not a projection, has another version, is
 * truncated or of the wrong size, or fails its checksum), when it cannot be
 * used. */
PROJECTION *load_PROJECTION(const char *path, std::string *why);
void free_PROJECTION(PROJECTION *p);

/* Floats in one signature's embedding: bands x dimensions. */
int embedding_size_PROJECTION(const PROJECTION *p);

/* The embedding of grid g into out (embedding_size_PROJECTION floats), each
 * band of unit length (a band that projects to nothing stays 0). */
void project_GRID(const PROJECTION *p, const SIGNATURE_GRID *g, float *out);

/* The distance of two embeddings: 1 - the mean over the bands of their
 * dot products; 0..2. */
double projected_distance(const PROJECTION *p, const float *a, const float *b);

#endif
