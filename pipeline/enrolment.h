/* enrolment — what enrolling a file comes to once its run has ended: the
 * records to store, or why there are none. `ambulo add` and the evaluation
 * tool's gallery both decide with decide_ENROLMENT, so that they store the
 * same.
 */
#ifndef AMBULO_ENROLMENT_H
#define AMBULO_ENROLMENT_H

#include "follower.h"
#include "config.h"

typedef struct _ENROLMENT {
  int stores;              /* records to store, 0 .. MAX_TRACKS */
  int result[MAX_TRACKS];  /* which results, as indices of the list given */
  int subject[MAX_TRACKS]; /* under which subject number each */
  char why_not[640];       /* with none: why, one line without a prefix or newline */
} ENROLMENT;

/* Decides the enrolment of a file under subject from every result its run
 * gave (n of them, in order) and the people it saw. With every walker
 * followed ("tracks 1") the people seen decide: one walker's signature is
 * stored under subject (a walker who counted as a person first); several
 * people store nothing unless "multiadd 1", which stores each signature
 * under the numbers from subject on. With one walker followed, every
 * signature is stored under subject. Nothing to store: no walker was seen,
 * none completed a gait cycle, or several people were seen. */
void decide_ENROLMENT(const WALK_RESULT *results, int n, int people, int subject, const CONFIG *c,
                      ENROLMENT *e);

#endif
