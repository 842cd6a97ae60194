/* avdb_distance — placing a query against one database entry, for the
 * classification in avdb_classify.cpp (inside gallery/ only; the distance
 * itself, test_AVDB_distance, is declared in avdb.h).
 *
 * A probe is the query as it is and, when mirroring, mirrored about the
 * vertical axis, made once per classification; compare_entry lays it over
 * an entry at the anchors (the mirrored query also a few columns either
 * side, both orientations also a few rows towards where the tops meet when
 * there is a row slack) and keeps the nearest placement.
 *
 * Everything is in namespace avdb; avdb_distance.cpp has the code.
 */
#ifndef AMBULO_AVDB_DISTANCE_H
#define AMBULO_AVDB_DISTANCE_H

#include <vector>

#include "avdb.h"
#include "signature_grid.h"

namespace avdb {

/* What the grid match compares of a signature, as it is and mirrored: its
 * grid for the part distance, or its embedding through the projection. */
struct FEATURES {
  PART_GRID part[2];            /* [0] as it is, [1] mirrored (when mirroring) */
  PART_GRID raw[2];             /* the same unscaled (raw_grid_of_signature): with the cadence */
  std::vector<float> embedding; /* with a projection: the signature's, facing its way */
  int turned = 0;               /* 1: the embedding is of the mirror image */
};

/* The features of the signature gs with its anchor in column com_x under
 * opts (part_match set); mirrored ones only when mirroring. */
void make_features(FEATURES *f, const GS16IMAGE *gs, int com_x, const AVDB_OPTIONS *opts);

/* The distance of the query's features to every entry's (entries[i] NULL:
 * none, out[i] -1), into out and mirrored (*mirrored[i] 1 when the query's
 * mirrored orientation was the nearer; a tie stays "as is"):
 *   through a projection, the distance of their embeddings times
 *     PROJECTED_SCALE (mirrored when one of the two was turned to face the
 *     projection's way and the other not);
 *   without one, the part distance of the grids and the whole distance of
 *     the unscaled grids, each divided by its median over the entries (of
 *     the distances above 0; so
 *     that what tells this query from everyone counts, not what is large
 *     for all, as a bag makes the whole distance), the whole one weighed
 *     by GRID_WHOLE_WEIGHT, added and times GRID_SCALE. The part distance
 *     leaves out what a bag or a coat changes; the whole one keeps the
 *     cadence and every part, which tell clean silhouettes apart. */
constexpr double GRID_SCALE = 5e5;
constexpr double GRID_WHOLE_WEIGHT = 0.3;
constexpr double PROJECTED_SCALE = 1e6;
void features_distances(const FEATURES *query, const FEATURES *const *entries, int n,
                        const AVDB_OPTIONS *opts, long *out, int *mirrored);

/* The same in two steps, for a query matched against several galleries
 * made of the same entries (runs of them, each in its own units): the
 * distances of each orientation to every entry once (raw_distances), then
 * those of a run of them fused in the run's units (fuse_distances, out and
 * mirrored for entries first .. first + n - 1). features_distances is the
 * two over one run of every entry, so the results are the same. */
struct RAW_DISTANCES {
  std::vector<long> part[2], whole[2]; /* -1 for no entry or no orientation */
  std::vector<long> projected;         /* through a projection: the final distance */
  std::vector<int> turned;             /* ... and whether it is mirrored */
};
void raw_distances(const FEATURES *query, const FEATURES *const *entries, int n,
                   const AVDB_OPTIONS *opts, RAW_DISTANCES *raw);
void fuse_distances(const RAW_DISTANCES *raw, int first, int n, const AVDB_OPTIONS *opts,
                    long *out, int *mirrored);

/* The query as it is and, when mirroring, mirrored about the vertical axis
 * (made once per classification); with part_match, its features. */
struct PROBE {
  AVDB_ITEM as_is;
  AVDB_ITEM mirror;
  bool mirroring;
  int row_slack;
  const AVDB_OPTIONS *opts; /* the match's options (may be null) */
  bool grids;               /* compared by features (part_match) */
  FEATURES features;
};

/* The probe of the signature gs with anchor (com_x, com_y) under opts (may
 * be null). False after a message naming who when the mirrored image cannot
 * be made. */
bool make_probe(PROBE *p, const GS16IMAGE *gs, int com_x, int com_y, const AVDB_OPTIONS *opts,
                const char *who);
void free_probe(PROBE *p);

/* Compares entry e (with its image) with the probe at the anchors (the
 * whole-signature match): its name, subject, the nearest placement's
 * distance and whether that was the mirrored query (a tie stays "as is");
 * kcnt 0. */
AVDB_MATCH compare_entry(const PROBE *p, const AVDB_ITEM *e);

/* The gallery's scale: the median, over the entries that have an entry of
 * another subject, of each one's distance (features_distances, each entry
 * as the query of the others) to the nearest such entry; -1 when no entry
 * has one. */
long gallery_scale(const FEATURES *const *features, const int *subjects, int n,
                   const AVDB_OPTIONS *opts, int jobs);

}  // namespace avdb

#endif
