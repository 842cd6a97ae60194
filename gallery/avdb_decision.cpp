/* avdb_decision — ranking the nearest entries and their vote. Nothing here
 * reads files or images: it ranks distances alone (see avdb_decision.h).
 */
#include "avdb_decision.h"

namespace avdb {

void start_verdict(AVDB_VERDICT *v) {
  *v = AVDB_VERDICT{};
  v->subject = -1;
  v->other_dist = -1;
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
 * included) and names the answer: the most votes win, among equal votes the
 * nearer entry, since the walk goes from the farthest and an equal count
 * replaces the choice. */
void vote(AVDB_VERDICT *v) {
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
}

JUDGED judged_nearest(const AVDB_VERDICT *v, long step_distance) {
  JUDGED in;
  in.answer = v->subject;
  in.subject = v->nearest[0].subject_ID;
  in.value = v->nearest[0].dist;
  in.other = v->other_dist;
  in.step_distance = step_distance;
  return in;
}

DECISION_RULES rules_of(const AVDB_OPTIONS *opts) {
  if (!opts) return DECISION_RULES{};
  DECISION_RULES r = opts->decide;
  r.part_match = opts->part_match != 0;
  r.projected = opts->part_match && opts->projection;
  return r;
}

}  // namespace avdb
