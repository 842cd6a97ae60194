/* walker_results — each walker enrolled or classified, and the lines that
 * say so. */
#include "walker_results.h"

#include <cstdio>

#include "avdb.h"
#include "enrolment.h"

namespace {

/* The votes the answer got among the nearest entries. */
int winner_votes(const AVDB_VERDICT *v) {
  for (int i = 0; i < v->kept; i++)
    if (v->nearest[i].subject_ID == v->subject) return v->nearest[i].kcnt;
  return 0;
}

/* Classifies one walker's signature, printing the lines; its outcome in
 * words goes to text. Returns 1 when it was classified (named or found
 * unknown), 0 when nobody is enrolled, -1 when the database failed. */
int classify_result(const CONFIG *c, const PROJECTION *projection, const SIGNATURE *sig, char *text,
                    size_t size) {
  const AVDB_OPTIONS options = match_options(&c->match, sig->step_distance, projection);
  AVDB_VERDICT v;
  const int status = classify_AVDB_ITEM_at(nullptr, sig->image, sig->anchor_x, sig->anchor_y,
                                           &options, stdout, &v);
  if (status < 0) return status;
  if (v.subject < 0)
    snprintf(text, size, "nobody enrolled");
  else if (v.unknown)
    snprintf(text, size, "unknown");
  else
    snprintf(text, size, "subject %d, %d of %d votes", v.subject, winner_votes(&v), v.kept);
  return v.subject >= 0;
}

/* Enrols one walker's signature under subject, named after the source.
 * Returns -1 when the database failed. */
int enrol_result(const COMMAND_LINE *cl, const SIGNATURE *sig, int subject, char *text,
                 size_t size) {
  const int status =
      add_AVDB_ITEM(sig->image, sig->anchor_x, sig->anchor_y, cl->sourcefile, subject);
  if (status == 0) snprintf(text, size, "enrolled as %d", subject);
  return status;
}

}  // namespace

WALKER_RESULTS::~WALKER_RESULTS() {
  for (WALK_RESULT &r : pending) free_SIGNATURE(&r.signature);
}

int WALKER_RESULTS::take(WALK_RESULT *r) {
  if (held) {
    pending.push_back(*r);
    r->signature.image = nullptr; /* kept until the end */
    if (pending.back().signature.image) snprintf(name_of(r->walker), sizeof names[0], "measured");
    return 0;
  }
  return take_now(r);
}

int WALKER_RESULTS::take_now(WALK_RESULT *r) {
  if (deferred) {
    pending.push_back(*r);
    r->signature.image = nullptr; /* kept until the end */
    if (pending.back().signature.image)
      snprintf(name_of(r->walker), sizeof names[0], "measured");
    else if (config->empty_status == 0) /* the end gives the reason otherwise */
      fprintf(stderr, "ambulo: %s; nothing stored or classified\n", r->why_not);
    return 0;
  }
  if (!r->signature.image) {
    fprintf(stderr, "ambulo: %s; nothing stored or classified\n", r->why_not);
    snprintf(last, sizeof last, "%s", r->why_not);
    why_not = r->why_not;
    return 0;
  }
  int status;
  if (command->mode == MODE_ADD) {
    status = enrol_result(command, &r->signature, command->subjectID, last, sizeof last);
    done += status == 0;
  } else {
    status = classify_result(config, projection, &r->signature, last, sizeof last);
    done += status > 0;
    nobody_enrolled |= status == 0;
  }
  snprintf(name_of(r->walker), sizeof names[0], "%.*s", (int)sizeof names[0] - 1, last);
  return status < 0 ? status : 0;
}

int WALKER_RESULTS::finish(int people) {
  if (held) {
    int status = 0;
    for (size_t i = 0; i < pending.size() && status == 0; i++) status = take_now(&pending[i]);
    for (WALK_RESULT &r : pending) free_SIGNATURE(&r.signature);
    pending.clear();
    return status;
  }
  if (!deferred) return 0;
  ENROLMENT e;
  decide_ENROLMENT(pending.data(), (int)pending.size(), people, command->subjectID, config, &e);
  int status = 0;
  if (e.stores == 0 && (config->empty_status != 0 || people > 1))
    fprintf(stderr, "ambulo: %s\n", e.why_not);
  for (int i = 0; i < e.stores && status == 0; i++) {
    const WALK_RESULT &r = pending[e.result[i]];
    if (e.stores > 1)
      fprintf(stderr, "ambulo: walker %d enrolled as subject %d\n", r.walker, e.subject[i]);
    status = enrol_result(command, &r.signature, e.subject[i], last, sizeof last);
    done += status == 0;
  }
  for (WALK_RESULT &r : pending) free_SIGNATURE(&r.signature);
  pending.clear();
  return status;
}

void WALKER_RESULTS::say_why_none(int people) const {
  if (deferred || done > 0 || config->empty_status == 0) return;
  const char *why = nobody_enrolled ? "nobody is enrolled in avdb.bin"
                    : why_not       ? why_not
                    : people == 0   ? "nobody walked in view"
                                    : "no gait cycle";
  fprintf(stderr, "ambulo: %s; %s\n", why,
          command->mode == MODE_ADD ? "nothing stored" : "nobody classified");
}
