/* avdb_decision — deciding who a probe is from its distances to the
 * entries, for the classification in avdb_classify.cpp and the decision's
 * own tests; the program's other folders go through avdb.h, where the
 * rejection rules they use (reject_options_AVDB, unknown_AVDB,
 * reject_distance_AVDB, accept_below_AVDB) are declared.
 *
 * A verdict is started empty, every compared entry is ranked into it in
 * file order, and the vote then decides:
 *
 *   ranking  the AVDB_NEAREST nearest are kept, ascending; among equal
 *            distances the later entry ranks nearer. Alongside, the nearest
 *            distance of any subject but the leader's (other_dist).
 *   vote     each kept entry has as many votes as kept entries of its
 *            subject; the most votes win, among equal votes the nearer.
 *   reject   unknown_AVDB on the nearest distance and other_dist, or, when
 *            the gallery decides (accept_percent), the nearest distance
 *            beyond the share of the gallery's scale.
 *
 * Everything is in namespace avdb; avdb_decision.cpp has the code.
 */
#ifndef AMBULO_AVDB_DECISION_H
#define AMBULO_AVDB_DECISION_H

#include "avdb.h"

namespace avdb {

/* An empty verdict: nothing compared, subject and other_dist -1. */
void start_verdict(AVDB_VERDICT *v);

/* Counts m as compared and ranks it among the nearest. */
void rank_match(AVDB_VERDICT *v, const AVDB_MATCH &m);

/* Counts the kept entries' votes and decides the subject and whether it is
 * unknown under opts (may be null: never): with accept_percent, beyond
 * v->accept_below (set before; -1: never); otherwise by unknown_AVDB. */
void vote(AVDB_VERDICT *v, const AVDB_OPTIONS *opts);

}  // namespace avdb

#endif
