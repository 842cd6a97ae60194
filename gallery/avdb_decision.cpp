/* avdb_decision — the decision: ranking the nearest entries, their vote,
 * and the rejection rules (reject_options_AVDB, unknown_AVDB,
 * reject_distance_AVDB, accept_below_AVDB) that say when the answer is
 * "unknown". Nothing here reads files or images: it decides on distances
 * alone (see avdb_decision.h for the rules).
 */
#include "avdb_decision.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace avdb {

void start_verdict(AVDB_VERDICT *v) {
  memset(v, 0, sizeof *v);
  v->subject = -1;
  v->other_dist = -1;
  v->accept_below = -1;
}

/* Puts m into the ascending list of the nearest, in front of any entry of
 * equal distance; the entry pushed off the end, or m itself when it is
 * farther than a full list's last, drops out. */
void rank_match(AVDB_VERDICT *v, const AVDB_MATCH &m) {
  ++v->compared;
  /* The nearest of the other subjects: m takes the lead when it is no
   * farther than the nearest (the later of equals goes first), and the old
   * leader's subject becomes the nearest other one. */
  if (v->kept > 0 && m.subject_ID != v->nearest[0].subject_ID) {
    if (m.dist <= v->nearest[0].dist)
      v->other_dist = v->nearest[0].dist;
    else if (v->other_dist < 0 || m.dist < v->other_dist)
      v->other_dist = m.dist;
  }
  int pos = 0;
  while (pos < v->kept && v->nearest[pos].dist < m.dist) ++pos;
  if (pos == AVDB_NEAREST) return;
  const int last = v->kept < AVDB_NEAREST ? v->kept++ : AVDB_NEAREST - 1;
  for (int i = last; i > pos; --i) v->nearest[i] = v->nearest[i - 1];
  v->nearest[pos] = m;
}

/* Counts each kept entry's votes (the kept entries of its subject, itself
 * included) and decides: the most votes win, among equal votes the nearer
 * entry, since the walk goes from the farthest and an equal count replaces
 * the choice. Rejection looks at the nearest distance, and at how much nearer
 * it is than any other subject. */
void vote(AVDB_VERDICT *v, const AVDB_OPTIONS *opts) {
  for (int p = 0; p < v->kept; ++p) {
    AVDB_MATCH *e = &v->nearest[p];
    e->kcnt = 0;
    for (int q = 0; q < v->kept; ++q)
      if (v->nearest[q].subject_ID == e->subject_ID) ++e->kcnt;
  }
  int cid = -1, best = 0;
  for (int p = v->kept - 1; p >= 0; --p) {
    if (v->nearest[p].kcnt >= best) {
      cid = v->nearest[p].subject_ID;
      best = v->nearest[p].kcnt;
    }
  }
  v->subject = cid;
  if (v->kept > 0 && v->nearest[0].dist == AVDB_NO_DISTANCE)
    v->unknown = 1; /* nothing was measured: nobody is named */
  else if (opts && opts->accept_percent > 0)
    v->unknown = v->kept > 0 && v->accept_below >= 0 && v->nearest[0].dist > v->accept_below;
  else
    v->unknown = v->kept > 0 && unknown_AVDB(opts, v->nearest[0].dist, v->other_dist);
}

}  // namespace avdb

/* ---------------------------------------------------------------- rejection */

AVDB_OPTIONS reject_options_AVDB(int mirror, long reject, long step_scale, int clear_percent,
                                 int clear_from, long step_distance) {
  const long raised = reject_distance_AVDB(reject, step_scale, step_distance);
  AVDB_OPTIONS o = {};
  o.mirror = mirror;
  o.reject = raised;
  if (clear_percent <= 0) return o;
  /* The bound below which any match is accepted; at least 1, as 0 would
   * mean no rejection at all. */
  long plain = reject;
  if (reject > 0 && clear_from < 100)
    plain = std::max(
        1L, reject / 100 * std::max(clear_from, 0) + reject % 100 * std::max(clear_from, 0) / 100);
  o.reject = plain;
  o.reject_clear = raised;
  o.clear_percent = clear_percent;
  return o;
}

int unknown_AVDB(const AVDB_OPTIONS *opts, long nearest, long other) {
  if (!opts || opts->reject <= 0 || nearest <= opts->reject) return 0;
  if (opts->clear_percent <= 0 || nearest > opts->reject_clear || other < 0) return 1;
  /* nearest <= other * percent / 100, in a width that cannot overflow */
  return (__int128)nearest * 100 <= (__int128)other * opts->clear_percent ? 0 : 1;
}

long accept_below_AVDB(long scale, const AVDB_OPTIONS *opts) {
  if (!opts || opts->accept_percent <= 0 || scale < 0) return -1;
  return (long)((__int128)scale * opts->accept_percent / 100);
}

long reject_distance_AVDB(long reject, long scale, long step_distance) {
  if (reject <= 0) return 0;
  if (scale <= 0 || step_distance <= 0) return reject;
  if (step_distance > LONG_MAX / scale) return LONG_MAX;
  return std::max(reject, scale * step_distance);
}
