/* walker_results — what becomes of each walker's result in ambulo.
 *
 * classify: each walker's signature is classified against "avdb.bin" as
 * it comes, its lines printed: which walker (its track's number, the
 * window's box) and when it was seen, the distances, the answer and, on a
 * line after it, why (the rule's key, the judged value and the bound); or
 * with "json 1" one JSON object a walker instead; under "original 1" the
 * original lines alone. add: each is enrolled as it comes on a live
 * source; a file enrolled with every walker followed keeps them all to the
 * end, when the people seen decide (decide_ENROLMENT: the subject number
 * names one person). Enrolments that are held (a file that may yet turn
 * out damaged) are made at the end, in order, as they would have been when
 * they came; each record stored is confirmed on standard output (not under
 * "original 1", which stored silently). Each outcome is also kept in words
 * for the overlay.
 *
 *   WALKER_RESULTS r(&config, &command_line, deferred);
 *   per step: for each result: if (r.take(&result) < 0) ... the database failed
 *   at the end: r.finish(people);  then, when nobody was stored or
 *   classified, r.say_why_none(people) and exit with config.empty_status.
 */
#ifndef AMBULO_WALKER_RESULTS_H
#define AMBULO_WALKER_RESULTS_H

#include <csignal>
#include <cstddef>
#include <vector>

#include "command_line.h"
#include "config.h"
#include "follower.h"
#include "views.h"

struct WALKER_RESULTS {
  const CONFIG *config;
  const COMMAND_LINE *command;
  const PROJECTION *projection = nullptr; /* the match's projection; NULL: none */
  double fps = 0;  /* frames a second of the source, for when a walker was seen; 0: not known */
  bool shaping_told = false; /* the gallery's records were found shaped otherwise, and said */
  volatile sig_atomic_t *stop = nullptr; /* set by a signal: a classification under way
                                            ends without an answer */
  bool deferred; /* an enrolment decided at the end */
  bool held = false; /* every result taken at the end, in order (see finish) */
  std::vector<WALK_RESULT> pending;
  char names[MAX_WALKER_NAMES][48] = {}; /* what each walker was found to be, by number
                                            modulo MAX_WALKER_NAMES (the overlay's) */
  char last[96] = "";                    /* the last outcome, for the overlay */
  int done = 0;                          /* walkers stored or classified */
  const char *why_not = nullptr;         /* the last walker's reason for giving no signature */
  bool nobody_enrolled = false;          /* a classification found the database empty */
  int stopped_walker = 0;                /* the walker whose classification a stop ended */

  WALKER_RESULTS(const CONFIG *c, const COMMAND_LINE *cl, bool defer)
      : config(c), command(cl), deferred(defer) {}
  ~WALKER_RESULTS();

  /* One walker's result (its signature taken over). Returns -1 when the
   * database failed. */
  int take(WALK_RESULT *r);

  /* At the end of a deferred run: the people seen decide what is stored; of
   * a held one, each result is taken as it came. Returns -1 when the
   * database failed. */
  int finish(int people);

  /* After a run that stored or classified nobody: the one line that says
   * why (a deferred enrolment has said it already). */
  void say_why_none(int people) const;

 private:
  char *name_of(int walker) { return names[walker % MAX_WALKER_NAMES]; }
  /* One result enrolled or classified now. */
  int take_now(WALK_RESULT *r);
};

#endif
