/* walker_results — each walker enrolled or classified, and the lines that
 * say so. */
#include "walker_results.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "avdb.h"
#include "enrolment.h"
#include "json_writer.h"
#include "name_text.h"

namespace {

/* The votes the answer got among the nearest entries. */
int winner_votes(const AVDB_VERDICT *v) {
  for (int i = 0; i < v->kept; i++)
    if (v->nearest[i].subject_ID == v->subject) return v->nearest[i].kcnt;
  return 0;
}

/* Seconds into the source of frame n (numbered from 1). */
double seconds_of(long n, double fps) { return (double)(n - 1) / fps; }

/* Which walker a result is and when it was seen: "walker 2: frames 34 to
 * 120 (1.32 s to 4.76 s)". */
std::string walker_words(const WALK_RESULT *r, double fps) {
  char line[160];
  if (r->first_frame <= 0)
    snprintf(line, sizeof line, "walker %d", r->walker);
  else if (fps <= 0)
    snprintf(line, sizeof line, "walker %d: frames %ld to %ld", r->walker, r->first_frame,
             r->last_frame);
  else
    snprintf(line, sizeof line, "walker %d: frames %ld to %ld (%.2f s to %.2f s)", r->walker,
             r->first_frame, r->last_frame, seconds_of(r->first_frame, fps),
             seconds_of(r->last_frame, fps));
  return line;
}

/* The walker and when it was seen, as JSON fields. */
void walker_json(JSON_OBJECT *o, const WALK_RESULT *r, double fps) {
  o->number("walker", r->walker);
  if (r->first_frame > 0) {
    o->number("first_frame", r->first_frame);
    o->number("last_frame", r->last_frame);
  } else {
    o->null("first_frame");
    o->null("last_frame");
  }
  if (r->first_frame > 0 && fps > 0) {
    o->real("first_second", seconds_of(r->first_frame, fps), 3);
    o->real("last_second", seconds_of(r->last_frame, fps), 3);
  } else {
    o->null("first_second");
    o->null("last_second");
  }
}

/* One classification as a JSON object: the walker, the answer, the
 * verdict and its rule, the nearest entries. */
std::string classification_json(const WALK_RESULT *r, double fps, const char *source,
                                 const AVDB_VERDICT *v) {
  JSON_OBJECT o;
  o.string("source", printable_name(source, strlen(source)));
  walker_json(&o, r, fps);
  const JUDGEMENT &j = v->judgement;
  if (v->subject < 0) {
    o.null("answer");
    o.string("verdict", "nobody enrolled");
  } else {
    if (j.accepted)
      o.number("answer", v->subject);
    else
      o.null("answer");
    o.number("votes", winner_votes(v));
    o.string("verdict", verdict_JUDGEMENT(&j));
    o.string("rule", v->decision.key);
    o.number("judged", j.value);
    if (v->decision.rule == RULE_CLOSED || j.bound == LONG_MAX)
      o.null("bound");
    else
      o.number("bound", j.bound);
    o.boolean("whole_signatures", v->decision.rule == RULE_WHOLE && v->decision.whole_signatures);
    o.string("why", why_JUDGEMENT(&v->decision, &j));
  }
  std::string nearest = "[";
  for (int i = 0; i < v->kept; i++) {
    const AVDB_MATCH &m = v->nearest[i];
    JSON_OBJECT e;
    e.number("subject", m.subject_ID);
    e.string("name", printable_name(m.sig_ID, strlen(m.sig_ID)));
    e.number("distance", m.dist);
    e.boolean("mirrored", m.mirrored != 0);
    if (i) nearest += ',';
    nearest += e.text();
  }
  o.raw("nearest", nearest + "]");
  return o.text();
}

/* Once a run, on standard error: when most records of the gallery were
 * shaped otherwise than this run shapes its walkers' signatures (the
 * walker's proportions kept or stretched to its box), which compare poorly,
 * why and what to do. */
void warn_of_shaping(WALKER_RESULTS *w, const AVDB_VERDICT *v) {
  const CONFIG *c = w->config;
  if (w->shaping_told || c->original) return;
  const int records = v->kept_aspect + v->stretched;
  const bool keeps = applies(c->follow.keep_aspect, c->match.silhouettes, c->follow.projected);
  const int otherwise = keeps ? v->stretched : v->kept_aspect;
  if (records == 0 || 2 * otherwise < records) return;
  w->shaping_told = true;
  if (keeps)
    fprintf(stderr,
            "ambulo: warning: %d of %d records in avdb.bin were enrolled with their signatures "
            "stretched to the walker's box (as videos are without a projection), but this run "
            "keeps the walker's proportions (%s), so they compare poorly: enrol them again as "
            "this run does%s\n",
            otherwise, records,
            c->follow.projected ? "as projection.bin was learned" : "\"keepaspect\"",
            c->follow.projected ? ", or set \"projection 0\" in settings.txt to compare without "
                                  "projection.bin"
                                : "");
  else
    fprintf(stderr,
            "ambulo: warning: %d of %d records in avdb.bin were enrolled keeping the walker's "
            "proportions (through a projection, or from silhouettes), but this run stretches its "
            "signatures to the walker's box, so they compare poorly: enrol them again as this "
            "run does, or classify with the projection.bin they were enrolled with\n",
            otherwise, records);
}

/* Classifies one walker's signature, printing its lines: the walker and
 * when it was seen, the distances, the answer and why (or one JSON object
 * with "json 1"; under "original 1" the original lines alone); its outcome
 * in words goes to text. Returns 1 when it was classified (named or found
 * unknown), 0 when nobody is enrolled, -1 when the database failed,
 * AVDB_STOPPED when a signal stopped it (nothing of an answer printed). */
int classify_result(WALKER_RESULTS *w, const WALK_RESULT *r, char *text, size_t size) {
  const CONFIG *c = w->config;
  const SIGNATURE *sig = &r->signature;
  AVDB_OPTIONS options = match_options(&c->match, sig->step_distance, w->projection);
  options.stop = w->stop;
  options.quiet = !c->verbose;
  const bool told = !c->original && !c->json;
  if (told) {
    printf("%s\n", walker_words(r, w->fps).c_str());
    fflush(stdout);
  }
  AVDB_VERDICT v;
  const int status = classify_AVDB_ITEM_at(nullptr, sig->image, sig->anchor_x, sig->anchor_y,
                                           &options, c->json ? nullptr : stdout, &v);
  if (status < 0) return status;
  warn_of_shaping(w, &v);
  if (c->json)
    printf("%s\n", classification_json(r, w->fps, w->command->sourcefile, &v).c_str());
  else if (told && v.subject >= 0)
    printf("%s\n", why_JUDGEMENT(&v.decision, &v.judgement).c_str());
  fflush(stdout);
  if (v.subject < 0)
    snprintf(text, size, "nobody enrolled");
  else if (v.unknown)
    snprintf(text, size, "unknown");
  else
    snprintf(text, size, "subject %d, %d of %d votes", v.subject, winner_votes(&v), v.kept);
  return v.subject >= 0;
}

/* Enrols one walker's signature under subject, named after the source, and
 * says so on standard output: the walker and when it was seen, the subject,
 * the name as stored and the record's byte offset (or a JSON object with
 * "json 1"; nothing under "original 1", which stored silently). Returns -1
 * when the database failed. */
int enrol_result(const WALKER_RESULTS *w, const WALK_RESULT *r, int subject, char *text,
                 size_t size) {
  const COMMAND_LINE *cl = w->command;
  const SIGNATURE *sig = &r->signature;
  uint64_t at = 0;
  const int status = add_AVDB_ITEM_at(nullptr, sig->image, sig->anchor_x, sig->anchor_y,
                                      cl->sourcefile, subject, &at);
  if (status != 0) {
    if (!w->config->original)
      fprintf(stderr, "ambulo: subject %d could not be stored in avdb.bin\n", subject);
    return status;
  }
  snprintf(text, size, "enrolled as %d", subject);
  char stored[AVDB_NAME_LEN + 1] = {}; /* the name as the record holds it */
  strncpy(stored, cl->sourcefile, AVDB_NAME_LEN);
  const bool cut = strlen(cl->sourcefile) > (size_t)AVDB_NAME_LEN;
  if (w->config->json) {
    JSON_OBJECT o;
    o.string("source", printable_name(cl->sourcefile, strlen(cl->sourcefile)));
    walker_json(&o, r, w->fps);
    o.number("enrolled", subject);
    o.string("name", printable_name(stored, strlen(stored)));
    o.number("offset", (long)at);
    printf("%s\n", o.text().c_str());
    fflush(stdout);
  } else if (!w->config->original) {
    printf("%s: enrolled as subject %d, %s at byte %llu of avdb.bin%s\n",
           walker_words(r, w->fps).c_str(), subject, quoted_AVDB_NAME(stored).c_str(),
           (unsigned long long)at, cut ? " (the name cut to its first 64 bytes)" : "");
    fflush(stdout);
  }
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
    status = enrol_result(this, r, command->subjectID, last, sizeof last);
    done += status == 0;
  } else {
    status = classify_result(this, r, last, sizeof last);
    if (status == AVDB_STOPPED) {
      snprintf(last, sizeof last, "stopped");
      stopped_walker = r->walker;
      return 0; /* the stop ends the run */
    }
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
    if (e.stores > 1 && config->original)
      fprintf(stderr, "ambulo: walker %d enrolled as subject %d\n", r.walker, e.subject[i]);
    status = enrol_result(this, &r, e.subject[i], last, sizeof last);
    done += status == 0;
  }
  for (WALK_RESULT &r : pending) free_SIGNATURE(&r.signature);
  pending.clear();
  return status;
}

void WALKER_RESULTS::say_why_none(int people) const {
  if (deferred || done > 0 || config->empty_status == 0) return;
  char stopped[96];
  snprintf(stopped, sizeof stopped, "stopped while walker %d was being classified", stopped_walker);
  const char *why = stopped_walker    ? stopped
                    : nobody_enrolled ? "nobody is enrolled in avdb.bin"
                    : why_not         ? why_not
                    : people == 0     ? "nobody walked in view"
                                      : "no gait cycle";
  fprintf(stderr, "ambulo: %s; %s\n", why,
          command->mode == MODE_ADD ? "nothing stored" : "nobody classified");
}
