/* avdb_decision — who a probe's nearest entries name, for the
 * classification in avdb_classify.cpp and the ranking's own tests; whether
 * that answer stands is the decision unit's (decision.h).
 *
 * A verdict is started empty, every compared entry is ranked into it in
 * file order, and the vote then names the answer:
 *
 *   ranking  the AVDB_NEAREST nearest are kept, ascending; among equal
 *            distances the later entry ranks nearer. Alongside, the nearest
 *            distance of any subject but the leader's (other_dist).
 *   vote     each kept entry has as many votes as kept entries of its
 *            subject; the most votes win, among equal votes the nearer.
 *
 * Everything is in namespace avdb; avdb_decision.cpp has the code.
 */
#ifndef AMBULO_AVDB_DECISION_H
#define AMBULO_AVDB_DECISION_H

#include "avdb.h"

namespace avdb {

/* An empty verdict: nothing compared, subject and other_dist -1, the
 * closed set's decision. */
void start_verdict(AVDB_VERDICT *v);

/* Counts m as compared and ranks it among the nearest. */
void rank_match(AVDB_VERDICT *v, const AVDB_MATCH &m);

/* Counts the kept entries' votes and names the subject. */
void vote(AVDB_VERDICT *v);

/* What the decision judges of the vote's answer when it judges the match's
 * own distances: the nearest entry's distance, and the nearest of any other
 * subject. */
JUDGED judged_nearest(const AVDB_VERDICT *v, long step_distance);

/* The decision's rules under opts (may be null: nobody is turned away),
 * with the match they judge: the grid match or not, a projection or not. */
DECISION_RULES rules_of(const AVDB_OPTIONS *opts);

}  // namespace avdb

#endif
