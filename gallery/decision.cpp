/* decision — the rules, an answer judged by them, and both in words. */
#include "decision.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>

namespace {

// Formats into a fixed buffer of 512 bytes, so a text is cut after 511 characters. The attribute
// has the compiler check the arguments against the format.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  char line[512];
  va_list a;
  va_start(a, f);
  vsnprintf(line, sizeof line, f, a);
  va_end(a);
  return line;
}

/* The share of the gallery's scale that applies under r; 0: none does. */
int scale_percent(const DECISION_RULES *r, const char **key) {
  // A projection goes before silhouettes when both are set. The key is set even where the
  // percentage is 0.
  if (r->projected) {
    *key = "acceptprojected";
    return r->accept_projected_percent;
  }
  if (r->silhouettes) {
    *key = "acceptsilhouettes";
    return r->accept_silhouettes_percent;
  }
  *key = "accept";
  return r->accept_percent;
}

/* The whole rule's keys into d. */
void whole_rule(DECISION *d, const DECISION_RULES *r) {
  // Sets the rule and key along with the bounds, so a caller that wants another key must set it
  // after this call.
  d->rule = RULE_WHOLE;
  d->key = "reject";
  d->reject = r->reject;
  d->reject_steps = r->reject_steps;
  d->reject_ratio_percent = r->reject_ratio_percent;
  d->clear_from_percent = r->clear_from_percent;
  d->whole_signatures = r->part_match;
}

/* value <= percent % of other, in a width that cannot overflow. */
bool within_share(long value, long other, int percent) {
  // Exact at the edge, without division: 60 of 100 at 60 % compares 6000 with 6000 and is within.
  return (__int128)value * 100 <= (__int128)other * percent;
}

/* The largest distance within percent % of other. */
long share_of(long other, int percent) {
  // Rounding down keeps this in step with within_share: 60 % of 101 gives 60, and within_share
  // takes 60 (6000 <= 6060) but not 61 (6100).
  const __int128 v = (__int128)other * percent / 100;
  return v > LONG_MAX ? LONG_MAX : (long)v;
}

// Used for messages only; judging goes by within_share. It rounds down, so 121 of 200 prints as 60
// %.
int percent_of(long value, long other) {
  return other > 0 ? (int)((__int128)value * 100 / other) : 0;
}

std::string gallery_people(int people) {
  return people == 1 ? std::string("1 person") : fmt("%d people", people);
}

}  // namespace

/* ------------------------------------------------------------------ bounds */

long plain_bound_DECISION(long reject, int clear_from_percent) {
  if (reject <= 0) return reject > 0 ? reject : 0;
  if (clear_from_percent >= 100) return reject;
  const long cf = std::max(clear_from_percent, 0);
  // Hundreds and remainder are scaled apart so that the product stays within a long: 199 at 50 %
  // is 50 + 49 = 99. The floor of 1 matters at clearfrom 0, because judge_DECISION takes a plain
  // bound of 0 as no bound and would accept everything.
  return std::max(1L, reject / 100 * cf + reject % 100 * cf / 100);
}

long raised_bound_DECISION(long reject, int steps, long step_distance) {
  if (reject <= 0) return 0;
  if (steps <= 0 || step_distance <= 0) return reject;
  // Checked by division before multiplying, since signed overflow is undefined; a product too
  // large becomes LONG_MAX.
  if (step_distance > LONG_MAX / steps) return LONG_MAX;
  return std::max(reject, steps * step_distance);
}

long scale_bound_DECISION(long scale, int percent) {
  // A scale of 0 still counts as a scale and gives the bound 0, which only a distance of 0 meets;
  // -1 is kept for no bound.
  if (scale < 0 || percent <= 0) return -1;
  return (long)((__int128)scale * percent / 100);
}

/* -------------------------------------------------------------- the rule */

bool wants_scale_DECISION(const DECISION_RULES *r) {
  // These tests must match those of make_DECISION, which looks at a scale only with part_match on
  // and the set not closed; otherwise a scale would be missing where the rule wants it.
  if (!r || r->closed_set || !r->part_match) return false;
  const char *key;
  return scale_percent(r, &key) > 0;
}

// The order of the tests is the order of precedence: closed set, the gallery's scale, the
// projection's kept scale, the plain bound, and last the whole rule. An early return leaves
// RULE_CLOSED, the default of d.
DECISION make_DECISION(const DECISION_RULES *r, int people, long gallery_scale) {
  DECISION d;
  d.people = people;
  d.gallery_scale = gallery_scale;
  if (!r) return d;
  if (r->closed_set) return d; /* "closedset" */
  const char *key = "accept";
  const int percent = r->part_match ? scale_percent(r, &key) : 0;
  if (percent > 0) {
    d.percent = percent;
    d.key = key;
    // Both conditions are needed: seven people with a valid scale are still too few, and enough
    // people with scale -1 have nothing to take a share of.
    if (people >= FEWEST_PEOPLE_FOR_SCALE && gallery_scale >= 0) {
      d.rule = RULE_SCALE;
      d.scale = gallery_scale;
      return d;
    }
    // Only d.scale takes the kept value; d.gallery_scale still holds the gallery's own, whatever
    // it is.
    if (r->projected && r->kept_scale >= 0) {
      d.rule = RULE_SCALE;
      d.scale = r->kept_scale;
      d.kept_scale = true;
      return d;
    }
    /* Too few people for a scale: the whole signatures within the plain
     * bound. */
    const int p = d.percent;
    whole_rule(&d, r);
    d.plain_only = true;
    d.unkept = r->projected;
    d.percent = p;
    // whole_rule has set the key to "reject"; the accept key goes back in because the messages
    // name it beside "reject".
    d.key = key;
    d.whole_signatures = true;
    // With reject 0 there is no plain bound to fall back on, so the gallery is closed. plain_only
    // stays set but has no effect, as judging and wording switch on the rule first.
    if (plain_bound_DECISION(r->reject, r->clear_from_percent) <= 0) {
      d.rule = RULE_CLOSED;
      d.key = "reject";
    }
    return d;
  }
  // Reached only when the projected share is off. Without part_match, projected signatures go on
  // to the whole rule below.
  if (r->part_match && r->projected) { /* "acceptprojected 0": nobody is unknown */
    d.key = "acceptprojected";
    return d;
  }
  if (r->reject <= 0) {
    d.key = "reject";
    return d;
  }
  whole_rule(&d, r);
  return d;
}

DECISION with_bound_DECISION(const DECISION *d, long bound) {
  DECISION w = *d;
  if (w.rule == RULE_SCALE) {
    /* A share in hundredths can only come near a bound; the sweep's own
     * bound is kept as the scale with 100 %. */
    w.scale = bound;
    // At 100 % scale_bound_DECISION returns the bound unchanged, where a share such as 65 % would
    // round it.
    w.percent = 100;
  } else {
    // The other whole-rule settings stay, so the plain bound moves along: with clearfrom 70, a new
    // bound of 100000 accepts plainly up to 70000.
    w.rule = bound > 0 ? RULE_WHOLE : RULE_CLOSED;
    w.reject = bound;
    // A closed decision may carry "closedset" as its key, which would no longer be what decides.
    if (w.rule == RULE_WHOLE && d->rule == RULE_CLOSED) w.key = "reject";
  }
  return w;
}

/* ------------------------------------------------------------ judgement */

JUDGEMENT judge_DECISION(const DECISION *d, const JUDGED *in) {
  JUDGEMENT j;
  j.judged = 1;
  j.answer = in->answer;
  j.subject = in->subject;
  j.value = in->value;
  j.other = in->other;
  // Must come before the switch: NO_DISTANCE is as large as a 64-bit long gets, so a bound of
  // LONG_MAX would otherwise let it pass.
  if (in->value == NO_DISTANCE) { /* nothing was measured: nobody is named */
    j.accepted = 0;
    j.bound = -1;
    return j;
  }
  switch (d->rule) {
    case RULE_CLOSED:
      j.bound = LONG_MAX;
      j.accepted = 1;
      break;
    case RULE_SCALE:
      j.bound = scale_bound_DECISION(d->scale, d->percent);
      j.accepted = !(j.bound >= 0 && in->value > j.bound);
      // Without a scale everything was accepted above, and LONG_MAX keeps the promise that an
      // answer stands exactly when value <= bound.
      if (j.bound < 0) j.bound = LONG_MAX;
      break;
    case RULE_WHOLE: {
      const long raised = raised_bound_DECISION(d->reject, d->reject_steps, in->step_distance);
      const bool clear_rule = d->reject_ratio_percent > 0 && !d->plain_only;
      // Neither the step distance nor the next person's distance counts here, so all three bounds
      // are the same.
      if (d->plain_only) {
        j.plain = j.raised = j.bound = plain_bound_DECISION(d->reject, d->clear_from_percent);
        j.accepted = in->value <= j.bound;
        break;
      }
      if (!clear_rule) {
        /* The raised bound alone. */
        j.plain = j.raised = j.bound = raised;
        j.accepted = raised <= 0 || in->value <= raised;
        break;
      }
      const long plain = plain_bound_DECISION(d->reject, d->clear_from_percent);
      j.plain = plain;
      j.raised = raised;
      // With nobody else (other is -1) a match is never clear, which leaves it the plain bound
      // alone.
      j.clear = in->other >= 0 && within_share(in->value, in->other, d->reject_ratio_percent);
      if (plain <= 0 || in->value <= plain)
        j.accepted = 1;
      else
        j.accepted = in->value <= raised && j.clear;
      /* The largest value that stands against this other distance. */
      j.bound = plain;
      // With plain 105000, raised 160000, a ratio of 60 % and other 210000, the share is 126000
      // and becomes the bound: 120000 stands. With other 100000 the share is only 60000, and the
      // plain 105000 holds.
      if (in->other >= 0)
        j.bound = std::max(plain, std::min(raised, share_of(in->other, d->reject_ratio_percent)));
      if (plain <= 0) j.bound = LONG_MAX;
      break;
    }
  }
  return j;
}

const char *verdict_JUDGEMENT(const JUDGEMENT *j) {
  if (!j || !j->judged) return "";
  return j->accepted ? "named" : "unknown";
}

/* ------------------------------------------------------------------ words */

std::string words_DECISION(const DECISION *d, const char *of) {
  switch (d->rule) {
    case RULE_CLOSED:
      /* "closedset 1", or the key whose 0 lets everyone in */
      return fmt("nobody is turned away (\"%s %d\")", d->key,
                 std::string(d->key) == "closedset" ? 1 : 0);
    case RULE_SCALE:
      if (d->kept_scale)
        return fmt("distance <= %ld (%d %% of the projection's kept scale, %ld: %s holds %s, "
                   "too few for a scale; \"%s\")",
                   scale_bound_DECISION(d->scale, d->percent), d->percent, d->scale,
                   of[0] == 't' ? "the gallery" : of, gallery_people(d->people).c_str(), d->key);
      return fmt("distance <= %ld (%d %% of %s scale, %ld; \"%s\")",
                 scale_bound_DECISION(d->scale, d->percent), d->percent, of, d->scale, d->key);
    case RULE_WHOLE:
      break;
  }
  const char *whole = d->whole_signatures ? " on the whole signatures" : "";
  if (d->plain_only)
    return fmt("distance <= %ld%s (%s holds %s, too few for a scale%s; \"%s\", \"reject\")",
               plain_bound_DECISION(d->reject, d->clear_from_percent), whole,
               of[0] == 't' ? "the gallery" : of, gallery_people(d->people).c_str(),
               d->unkept ? ", and projection.bin keeps none" : "", d->key);
  const bool steps = d->reject_steps > 0, clear = d->reject_ratio_percent > 0;
  std::string wider;
  // The step distance differs from walk to walk, so the rule can give only the factor, not a
  // number.
  if (steps) wider = fmt(" or %d x its own step distance", d->reject_steps);
  std::string rule;
  // At clearfrom 100 without steps, the plain and raised bounds are both reject, so being clear
  // changes nothing and is left unsaid.
  if (!clear || (d->clear_from_percent >= 100 && !steps))
    rule = fmt("distance <= %ld%s", d->reject, wider.c_str());
  else if (d->clear_from_percent >= 100)
    rule = fmt("distance <= %ld%s when at most %d %% of the next person's", d->reject,
               wider.c_str(), d->reject_ratio_percent);
  else
    rule = fmt("distance <= %ld, or up to %ld%s when at most %d %% of the next person's",
               plain_bound_DECISION(d->reject, d->clear_from_percent), d->reject, wider.c_str(),
               d->reject_ratio_percent);
  return rule + whole + " (\"reject\")";
}

std::string why_JUDGEMENT(const DECISION *d, const JUDGEMENT *j) {
  if (!j->judged) return "no answer to judge";
  if (j->value == NO_DISTANCE)
    return fmt("unknown: no distance to subject %d could be measured (not a finite number), and "
               "such names nobody",
               j->subject);
  // The head names the answer, while the distance may belong to another subject; the text below
  // then says whose it is.
  const std::string head =
      j->accepted ? fmt("subject %d: ", j->answer) : std::string("unknown: ");
  std::string who;
  if (!j->accepted)
    who = fmt("nearest subject %d", j->subject);
  else if (j->subject != j->answer && j->subject >= 0)
    who = fmt("nearest (subject %d)", j->subject);
  else
    who = "nearest";
  switch (d->rule) {
    case RULE_CLOSED:
      return head + words_DECISION(d);
    case RULE_SCALE: {
      // A scale of 0 can get here and must not be divided by. The share is for display: 752 of
      // 1000 prints as 0.75 yet lies above a 75 % bound of 750, so the distance and scale are
      // printed too.
      const double share = d->scale > 0 ? (double)j->value / (double)d->scale : 0;
      const std::string scale =
          d->kept_scale ? fmt("the projection's kept scale (d=%ld of %ld; the gallery holds %s, "
                              "too few for a scale)",
                              j->value, d->scale, gallery_people(d->people).c_str())
                        : fmt("the gallery's scale (d=%ld of %ld)", j->value, d->scale);
      return head + who + fmt(" at %.2f of ", share) + scale +
             fmt(", accepted up to %.2f (\"%s\")", d->percent / 100.0, d->key);
    }
    case RULE_WHOLE:
      break;
  }
  const std::string at =
      who + fmt(" at %ld%s", j->value, d->whole_signatures ? " of the whole signatures" : "");
  if (d->plain_only)
    return head + at +
           fmt(", accepted up to %ld, as the gallery holds %s, too few for a scale%s (\"%s\", "
               "\"reject\")",
               j->bound, gallery_people(d->people).c_str(),
               d->unkept ? ", and projection.bin keeps none (learn it again with ambulo-train to "
                           "keep one)"
                         : "",
               d->key);
  const bool clear_rule = d->reject_ratio_percent > 0;
  // True only when the walk's steps, not reject, set the raised bound; only then are the steps and
  // their key named.
  const bool raised_by_steps = j->raised > d->reject;
  const std::string steps =
      raised_by_steps ? fmt(", %d x its own step distance", d->reject_steps) : std::string();
  const char *steps_key = raised_by_steps ? ", \"rejectsteps\"" : "";
  if (!clear_rule)
    return head + at + fmt(", accepted up to %ld%s (\"reject\"%s)", j->raised, steps.c_str(),
                           steps_key);
  if (j->value <= j->plain) {
    // The clear limit is told only when the next person is far enough away to lift the bound above
    // the plain one.
    if (j->bound > j->plain && j->bound != LONG_MAX)
      return head + at +
             fmt(", accepted up to %ld, and as a clear match up to %ld (\"reject\", "
                 "\"clearfrom\", \"rejectratio\")",
                 j->plain, j->bound);
    return head + at + fmt(", accepted up to %ld (\"reject\", \"clearfrom\")", j->plain);
  }
  const std::string next =
      j->other >= 0 ? fmt("%d %% of the next person's %ld", percent_of(j->value, j->other), j->other)
                    : std::string("nobody else to be clear against");
  // Tested before clear, since a value can be within the ratio and still lie beyond the raised
  // bound.
  if (j->value > j->raised)
    return head + at +
           fmt(", accepted up to %ld%s when clear (\"reject\"%s)", j->raised, steps.c_str(),
               steps_key);
  // The value now lies between the plain and raised bounds, so clear alone decides: accepted here,
  // unknown below.
  if (j->clear)
    return head + at +
           fmt(", above %ld but clear (%s, at most %d %%), accepted up to %ld%s (\"reject\", "
               "\"rejectratio\"%s)",
               j->plain, next.c_str(), d->reject_ratio_percent, j->raised, steps.c_str(),
               steps_key);
  return head + at +
         fmt(", above %ld and not clear (%s, at most %d %%) (\"reject\", \"rejectratio\")",
             j->plain, next.c_str(), d->reject_ratio_percent);
}
