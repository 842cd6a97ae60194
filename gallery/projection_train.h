/* projection_train — a projection (projection.h) learned from people's
 * walks.
 *
 * Each walk is one grid, labelled with its person, turned to face the way
 * most walks face (the facing grid the projection keeps: the mean of the
 * walks so turned), so that a model serves walkers going either way. Every
 * band of rows is learned on its own: the band's values (PROJECTION_INPUTS
 * of them) of every walk, and of each walk's copies shifted a column or
 * more either way (and mirrored, when asked), are
 * reduced to their principal directions, each scaled to unit variance (at
 * most pca_dims of them, none of zero variance), and in that space the
 * discriminant directions of the people are taken: those that spread the
 * people's means the most against the spread of each person's own walks
 * (people - 1 of them, or fewer where the band has fewer directions). The
 * band's matrix is the product of the two steps.
 *
 *   std::vector<PROJECTION_SAMPLE> walks(n);
 *   sample_of_signature(sig, com_x, person, &walks[k]);      // for every walk
 *   PROJECTION_OPTIONS options;                               // the defaults
 *   PROJECTION_TRAINING t;
 *   PROJECTION *p = train_PROJECTION(walks, &options, &t);   // NULL: t.why says why
 *   save_PROJECTION(p, "projection.bin", &why);
 *
 * A person with fewer than two walks teaches nothing about how one
 * person's walks differ and is left out (t.left_out names them). Training
 * 740 walks of 74 people, with their copies, takes about a second.
 */
#ifndef AMBULO_PROJECTION_TRAIN_H
#define AMBULO_PROJECTION_TRAIN_H

#include <span>
#include <string>
#include <vector>

#include "gs16.h"
#include "projection.h"
#include "signature_grid.h"

/* One walk to learn from. */
typedef struct _PROJECTION_SAMPLE {
  SIGNATURE_GRID grid;     /* the walk's grid as it is (grid_of_signature, mirrored 0) */
  SIGNATURE_GRID mirrored; /* its mirror image (mirrored 1); read only when training mirrored */
  int person;              /* who walked: the same number for every walk of one person */
} PROJECTION_SAMPLE;

/* The sample of the signature sig with its anchor in column com_x, walked
 * by person: both grids. */
void sample_of_signature(const GS16IMAGE *sig, int com_x, int person, PROJECTION_SAMPLE *s);

/* How a projection is learned. */
typedef struct _PROJECTION_OPTIONS {
  int pca_dims = 100; /* most principal directions a band keeps, 1 .. PROJECTION_INPUTS */
  int shifts = 1;     /* each walk is also taken shifted by 1 .. shifts columns either way
                         (columns shifted in are 0), 0 .. GRID_SIZE / 2 */
  int mirrored = 0;   /* 1: each walk's mirror image, and its shifted copies, too (a
                         projection blind to which way a walker faces; the walks are
                         turned to face one way whatever it is, which keeps more) */
} PROJECTION_OPTIONS;

/* What a training came to. */
typedef struct _PROJECTION_TRAINING {
  std::vector<int> left_out; /* persons with fewer than two walks, ascending: not learned from */
  int people = 0;            /* people learned from */
  int walks = 0;             /* their walks */
  int samples = 0;           /* values a band learned from: the walks and their copies */
  int scale = -1;            /* the scale the projection keeps (PROJECTION_INFO.scale) */
  std::string why;           /* why there is no projection; empty when there is one */
} PROJECTION_TRAINING;

/* Learns a projection from the samples (any order) as above, and keeps in
 * it the scale of its people's walks through it (PROJECTION_INFO.scale).
 * NULL, with
 * t->why a one-line reason, when the options are out of range, fewer than
 * two people have two walks or more, or nothing tells the people's walks
 * apart; the caller frees the projection. */
PROJECTION *train_PROJECTION(std::span<const PROJECTION_SAMPLE> samples,
                             const PROJECTION_OPTIONS *options, PROJECTION_TRAINING *t);

#endif
