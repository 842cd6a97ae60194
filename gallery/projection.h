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
 * Walkers may go either way: a projection also holds the grid of a walker
 * facing its way, and a signature is projected as it is or mirrored,
 * whichever faces that way (turned_PROJECTION).
 *
 * The file (little-endian) holds a header, every band's mean and matrix and
 * the facing grid as 32-bit floats, and a checksum; projection.cpp has the
 * layout. Records in
 * avdb.bin are unchanged by a projection: it applies when signatures are
 * compared. A projection is made by projection_train.h.
 */
#ifndef AMBULO_PROJECTION_H
#define AMBULO_PROJECTION_H

#include <string>

#include "signature_grid.h"

constexpr int PROJECTION_BANDS = 8; /* bands of GRID_SIZE / PROJECTION_BANDS rows */
constexpr const char *PROJECTION_FILE = "projection.bin"; /* where the programs look for one */
constexpr int PROJECTION_BAND_ROWS = GRID_SIZE / PROJECTION_BANDS;
constexpr int PROJECTION_INPUTS = PROJECTION_BAND_ROWS * GRID_SIZE; /* values of one band */
/* The file's version. 2: the signatures of silhouettes keep the walker's
 * proportions ("keepaspect"); a projection of version 1 learned stretched
 * ones, which compare poorly with those made now, and must be learned again.
 * 3: the file keeps a scale measured on the people it was learned from, for
 * galleries too small to have one of their own (decision.h); a file of
 * version 2 is still read, without one. */
constexpr int PROJECTION_VERSION = 3;

struct PROJECTION;

/* What a projection's header says. */
typedef struct _PROJECTION_INFO {
  int grid_size = GRID_SIZE;
  int bands = PROJECTION_BANDS;
  int band_rows = PROJECTION_BAND_ROWS; /* grid rows a band */
  int inputs = PROJECTION_INPUTS;       /* values a band: band_rows x grid_size */
  int dims = 0;                         /* dimensions of a band's embedding, 1 .. inputs */
  int people = 0;                       /* people it was trained on, 2 or more */
  int walks = 0;                        /* their walks (before any copies), 2 a person or more */
  int shifts = 0;   /* training also took each walk shifted by 1 .. shifts columns
                       either way, 0 .. GRID_SIZE / 2 */
  int mirrored = 0; /* 1: training also took each walk's mirror image */
  int scale = -1;   /* the scale of the people it was learned from, in the grid match's
                       projected distances (avdb_distance.h: PROJECTED_SCALE): the median
                       over their walks of each one's distance to the nearest walk of
                       another person; -1: none kept (a file of version 2) */
} PROJECTION_INFO;

/* Reads the projection at path (only a regular file: opened without
 * blocking, so that a FIFO there cannot hang the program). NULL, with *why
 * a one-line reason naming the file (it cannot be read, is not a
 * projection, has another version, is truncated or of the wrong size, has
 * a field out of range, fails its checksum, or holds a value that is not a
 * number or beyond the magnitudes that keep every distance finite: means
 * and facing cells within -1 .. 2, weights within 1e20), when it cannot be
 * used. */
PROJECTION *load_PROJECTION(const char *path, std::string *why);
void free_PROJECTION(PROJECTION *p);

/* Writes p to path: into a new file beside it that then takes path's name,
 * so that path holds either what it held or the whole projection. Only a
 * new name or a regular file is written: a symbolic link (not followed), a
 * folder, a FIFO, a device or a socket there is refused ("... it is a
 * symbolic link"), before anything is made and again just before the new
 * file takes the name. 0, or -1 with *why a one-line reason naming the file
 * (nothing is left behind). */
int save_PROJECTION(const PROJECTION *p, const char *path, std::string *why);

/* Whether save_PROJECTION could write path, asked before the projection is
 * learned so that a long run does not end in nothing: 0 when path is a new
 * name or a regular file and a file can be made beside it, or -1 with *why
 * as save_PROJECTION words it ("... it is a folder", "... it is a FIFO"). */
int check_save_PROJECTION(const char *path, std::string *why);

/* A projection from its header's fields and, for each band in turn, its mean
 * (inputs floats) and its matrix (inputs x dims floats, row by row: input i's
 * weights of dimensions 0 .. dims - 1), and the grid of a walker facing its
 * way (GRID_SIZE x GRID_SIZE floats; NULL: zeros, which turn nobody). NULL,
 * with *why saying which field is out of range or that a value is not a
 * number or out of range (as load_PROJECTION checks), when they cannot make
 * one. */
PROJECTION *make_PROJECTION(const PROJECTION_INFO *info, const float *means, const float *matrices,
                            const float *facing, std::string *why);

/* The grid of a walker facing the projection's way (see turned_PROJECTION). */
const float *facing_PROJECTION(const PROJECTION *p);

/* 1 when a signature's mirror image faces the projection's way better than
 * the signature itself (its grids as_is and mirrored: the mirrored one lies
 * nearer the facing grid, by their dot products), so that walkers going
 * either way are projected facing one way; 0 otherwise. */
int turned_PROJECTION(const PROJECTION *p, const SIGNATURE_GRID *as_is,
                      const SIGNATURE_GRID *mirrored);

/* The header's fields. */
const PROJECTION_INFO *info_PROJECTION(const PROJECTION *p);

/* Band b's mean (inputs floats) and matrix (inputs x dims floats, as
 * make_PROJECTION takes them). */
const float *band_mean_PROJECTION(const PROJECTION *p, int b);
const float *band_matrix_PROJECTION(const PROJECTION *p, int b);

/* The bytes of p's file. */
long file_size_PROJECTION(const PROJECTION *p);

/* Floats in one signature's embedding: bands x dimensions. */
int embedding_size_PROJECTION(const PROJECTION *p);

/* The embedding of grid g into out (embedding_size_PROJECTION floats), each
 * band of unit length (a band that projects to nothing stays 0). */
void project_GRID(const PROJECTION *p, const SIGNATURE_GRID *g, float *out);

/* The distance of two embeddings: 1 - the mean over the bands of their
 * dot products; 0..2. */
double projected_distance(const PROJECTION *p, const float *a, const float *b);

#endif
