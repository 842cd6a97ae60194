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

#include "avdb.h"

namespace avdb {

/* The query as it is and, when mirroring, mirrored about the vertical axis
 * (made once per classification). */
struct PROBE {
  AVDB_ITEM as_is;
  AVDB_ITEM mirror;
  bool mirroring;
  int row_slack;
};

/* The probe of the signature gs with anchor (com_x, com_y) under opts (may
 * be null). False after a message naming who when the mirrored image cannot
 * be made. */
bool make_probe(PROBE *p, const GS16IMAGE *gs, int com_x, int com_y, const AVDB_OPTIONS *opts,
                const char *who);
void free_probe(PROBE *p);

/* Compares entry e (with its image) with the probe: its name, subject, the
 * nearest placement's distance and whether that was the mirrored query (a
 * tie stays "as is"); kcnt 0. */
AVDB_MATCH compare_entry(const PROBE *p, const AVDB_ITEM *e);

}  // namespace avdb

#endif
