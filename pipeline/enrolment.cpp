/* enrolment — the people seen decide what a file's enrolment stores. */
#include "enrolment.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

void decide_ENROLMENT(const WALK_RESULT *results, int n, int people, int subject, const CONFIG *c,
                      ENROLMENT *e) {
  memset(e, 0, sizeof *e);
  int signatures = 0, first = -1;
  for (int i = 0; i < n; i++) {
    if (!results[i].signature.image) continue;
    signatures++;
    if (first < 0 || (results[i].person && !results[first].person)) first = i;
  }
  if (signatures == 0) {
    const char *why = people == 0 && n == 0         ? "nobody walked in view"
                      : n > 0 && results[0].why_not ? results[0].why_not
                                                    : "no gait cycle";
    snprintf(e->why_not, sizeof e->why_not, "%s; nothing stored", why);
    return;
  }
  if (c->follow.follow == FOLLOW::EVERY_WALKER && people > 1 && !c->multiadd) {
    /* Which walkers gave a signature, and when: a user can tell the people
     * from the pieces of track a walker hidden for a while leaves. */
    std::string which;
    int listed = 0;
    for (int i = 0; i < n; i++) {
      if (!results[i].signature.image) continue;
      char one[80];
      if (++listed > 6) continue;
      snprintf(one, sizeof one, "%swalker %d", listed > 1 ? ", " : "", results[i].walker);
      which += one;
      if (results[i].first_frame > 0) {
        snprintf(one, sizeof one, " (frames %ld to %ld)", results[i].first_frame,
                 results[i].last_frame);
        which += one;
      }
    }
    if (listed > 6) which += " and " + std::to_string(listed - 6) + " more";
    snprintf(e->why_not, sizeof e->why_not,
             "%d walkers seen (each followed as a person; one lost from view and found again "
             "counts anew), %d with a gait cycle (%s), so the subject number names none of them; "
             "nothing stored (\"multiadd 1\" in settings.txt stores each)",
             people, signatures, which.c_str());
    return;
  }
  const bool counting = c->follow.follow == FOLLOW::EVERY_WALKER;
  if (counting && c->multiadd &&
      (long long)subject + std::min(signatures, (int)MAX_TRACKS) - 1 > INT_MAX) {
    snprintf(e->why_not, sizeof e->why_not,
             "%d walkers seen, and their subject numbers from %d on would pass %d; nothing "
             "stored",
             std::min(signatures, (int)MAX_TRACKS), subject, INT_MAX);
    return;
  }
  if (counting && !c->multiadd) { /* one person: one record */
    e->stores = 1;
    e->result[0] = first;
    e->subject[0] = subject;
    return;
  }
  for (int i = 0; i < n && e->stores < MAX_TRACKS; i++) {
    if (!results[i].signature.image) continue;
    e->result[e->stores] = i;
    e->subject[e->stores] = counting ? subject + e->stores : subject;
    e->stores++;
  }
}
