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
  std::vector<float> embedding; /* with a projection: the signature's, facing its way */
  int turned = 0;               /* 1: the embedding is of the mirror image */
};

/* The features of the signature gs with its anchor in column com_x under
 * opts (part_match set); mirrored ones only when mirroring. */
void make_features(FEATURES *f, const GS16IMAGE *gs, int com_x, const AVDB_OPTIONS *opts);

/* The query's features against an entry's, on the scale of the match in
 * use: the part distance of the nearer orientation of the query (*mirrored
 * 1 when that was the mirrored one; a tie stays "as is"), or, through a
 * projection, the distance of their embeddings times PROJECTED_SCALE
 * (*mirrored 1 when one of the two was turned to face the projection's way
 * and the other not). */
constexpr double PROJECTED_SCALE = 1e6;
long features_distance(const FEATURES *query, const FEATURES *entry, const AVDB_OPTIONS *opts,
                       int *mirrored);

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

/* Compares entry e (with its image) with the probe: its name, subject, the
 * nearest placement's distance and whether that was the mirrored query (a
 * tie stays "as is"); kcnt 0. With part_match the entry's features are
 * made from its image, unless given in f. */
AVDB_MATCH compare_entry(const PROBE *p, const AVDB_ITEM *e, const FEATURES *f = nullptr);

/* The gallery's scale: the median, over the entries that have an entry of
 * another subject, of each one's distance to the nearest such entry (each
 * entry laid over the others as a query, mirrored too when mirroring);
 * -1 when no entry has one. */
long gallery_scale(const FEATURES *const *features, const int *subjects, int n,
                   const AVDB_OPTIONS *opts, int jobs);

}  // namespace avdb

#endif
