/* decision — whether an answer stands or the walker is "unknown", and why.
 *
 * Every classification, every evaluation figure that counts who was named
 * or turned away, and every line or report that tells the rule, goes
 * through this unit: nothing else decides or tells a bound.
 *
 *   DECISION_RULES r = ...;                      // the keys, as config.cpp gives them
 *   DECISION d = make_DECISION(&r, people, scale);   // once a gallery: its people and scale
 *   JUDGEMENT j = judge_DECISION(&d, &input);    // one answer
 *   why_JUDGEMENT(&d, &j)                        // "unknown: nearest subject 1 at ..."
 *   words_DECISION(&d)                           // the rule, for a summary
 *
 * Which rule applies:
 *
 *   closed set   nobody is turned away: "closedset 1"; or the rule that would
 *                apply has no bound ("reject 0", "acceptprojected 0").
 *   whole        the whole-signature rule on whole-signature distances d (the
 *                match's own, or, after the grid match, the whole signatures'
 *                of the answer's nearest entries): accepted when d is at most
 *                "clearfrom" % of "reject" (the plain bound); up to the larger
 *                of "reject" and "rejectsteps" times the walk's own step
 *                distance (the raised bound) only when d is at most
 *                "rejectratio" % of the nearest distance of anyone else (a
 *                clear match); "unknown" beyond.
 *   scale        a share of the gallery's scale (the median over its entries
 *                of each one's distance to the nearest entry of another
 *                person): "acceptprojected" through a projection,
 *                "acceptsilhouettes" for a source of silhouettes without one,
 *                "accept" for a video; a value of 0 leaves it to the whole
 *                rule (or, through a projection, to nobody).
 *
 * A gallery of fewer than FEWEST_PEOPLE_FOR_SCALE people has no scale to go
 * by (one person none at all, a few a scale far above a real gallery's):
 * through a projection the scale kept with the projection judges, measured
 * on the people it was learned from; without one (or a projection that keeps
 * none) a match is accepted only within the plain bound of the whole rule on
 * the whole signatures, as the whole rule judges one with nobody else to be
 * clear against.
 *
 * A judged distance of NO_DISTANCE (one that is not a finite number, as a
 * broken projection can give) names nobody, under every rule.
 *
 * The gallery's scale is an input: it is made once for a gallery and kept
 * (avdb.h's prepare_AVDB_GALLERY), never made here.
 */
#ifndef AMBULO_DECISION_H
#define AMBULO_DECISION_H

#include <string>

/* Galleries of fewer people than this have no scale of their own to judge
 * by (see above). */
constexpr int FEWEST_PEOPLE_FOR_SCALE = 8;

/* A distance that could not be measured (avdb.h's AVDB_NO_DISTANCE). */
constexpr long NO_DISTANCE = 0x7fffffffffffffffL;

/* The keys that decide, as the settings give them (0 or false: off). */
typedef struct _DECISION_RULES {
  bool closed_set = false;      /* "closedset": nobody is turned away */
  long reject = 0;              /* "reject": the whole rule's distance; 0: never unknown */
  int reject_steps = 0;         /* "rejectsteps": ... raised to this many times the walk's own
                                   step distance; 0: reject alone */
  int reject_ratio_percent = 0; /* "rejectratio": ... beyond the plain bound only when at most
                                   this share of anyone else's nearest; 0: the raised bound
                                   alone */
  int clear_from_percent = 100; /* "clearfrom": the plain bound, a share of reject (0 .. 100) */
  bool part_match = false;      /* "partmatch": the grid match finds the answer, and the whole
                                   rule judges it on the whole signatures */
  int accept_percent = 0;       /* "accept": the share of the gallery's scale for videos */
  int accept_silhouettes_percent = 0; /* "acceptsilhouettes": ... for sources of silhouettes */
  int accept_projected_percent = 0;   /* "acceptprojected": ... through a projection */
  bool silhouettes = false;     /* the walk comes from a source of silhouettes */
  bool projected = false;       /* signatures are compared through a projection */
  long kept_scale = -1;         /* through a projection: the scale it keeps, measured on the
                                   people it was learned from; -1: none */
} DECISION_RULES;

enum DECISION_RULE {
  RULE_CLOSED = 0, /* nobody is turned away */
  RULE_WHOLE = 1,  /* the whole-signature rule */
  RULE_SCALE = 2   /* a share of a scale: the gallery's, or the projection's kept one */
};

/* The rule one gallery is judged by. */
typedef struct _DECISION {
  DECISION_RULE rule = RULE_CLOSED;
  const char *key = "closedset"; /* the key that chose the rule (closed: which one let everyone
                                    in: "closedset", "reject", "acceptprojected") */
  bool whole_signatures = false; /* the whole rule judges the whole signatures' distances of
                                    the grid match's answer, not the match's own */
  bool plain_only = false;       /* the whole rule at its plain bound only: a gallery too small
                                    for its scale, without a kept one */
  bool unkept = false;           /* ... through a projection that keeps no scale (version 2) */
  /* the whole rule */
  long reject = 0;
  int reject_steps = 0;
  int reject_ratio_percent = 0;
  int clear_from_percent = 100;
  /* the scale rule */
  int percent = 0;          /* the share of the scale accepted */
  long scale = -1;          /* the scale judged by */
  bool kept_scale = false;  /* it is the projection's kept scale, not the gallery's */
  /* the gallery */
  int people = 0;           /* its people (distinct subjects) */
  long gallery_scale = -1;  /* its own scale; -1: none made, or fewer than two people */
} DECISION;

/* Whether judging under r needs the gallery's own scale (a scale rule may
 * apply), so that a matcher makes it only then. */
bool wants_scale_DECISION(const DECISION_RULES *r);

/* The rule of a gallery of the given people and scale (-1: none) under r
 * (NULL: a closed set). */
DECISION make_DECISION(const DECISION_RULES *r, int people, long gallery_scale);

/* What one answer is judged on. */
typedef struct _JUDGED {
  int answer = -1;         /* the vote's answer */
  int subject = -1;        /* whose distance is judged */
  long value = -1;         /* the judged distance (the whole signatures' when the decision
                              says so); -1: none could be measured */
  long other = -1;         /* the nearest distance of anyone but subject; -1: nobody else */
  long step_distance = 0;  /* the walk's own two steps apart; 0: not measured */
} JUDGED;

/* One answer judged. */
typedef struct _JUDGEMENT {
  int judged = 0;     /* 1: there was an answer to judge */
  int accepted = 1;   /* 1: the answer stands; 0: "unknown" */
  int answer = -1;
  int subject = -1;   /* whose distance was judged */
  long value = -1;    /* the judged distance */
  long bound = -1;    /* the answer stands exactly when value <= bound; -1: nothing stands
                         (no distance), LONG_MAX: everything */
  long other = -1;    /* the whole rule: the nearest distance of anyone else */
  long plain = -1;    /* the whole rule: accepted up to here as it is */
  long raised = -1;   /* ... and up to here when clear */
  int clear = 0;      /* 1: value is within the clear share of other */
} JUDGEMENT;

/* Judges one answer under d. */
JUDGEMENT judge_DECISION(const DECISION *d, const JUDGED *in);

/* The rule with another bound: reject (the whole rule) or the accepted
 * distance (a scale rule, as a share of the scale), for a sweep over
 * thresholds. */
DECISION with_bound_DECISION(const DECISION *d, long bound);

/* The plain bound of the whole rule: clearfrom % of reject (at least 1);
 * reject itself at 100 % and above; 0 when reject is 0. */
long plain_bound_DECISION(long reject, int clear_from_percent);

/* The raised bound of the whole rule: reject, raised to steps times the
 * walk's step distance when larger (as far as a long goes); 0 when reject
 * is 0. */
long raised_bound_DECISION(long reject, int steps, long step_distance);

/* The distance up to which a scale rule accepts: percent % of scale, -1
 * without a scale. */
long scale_bound_DECISION(long scale, int percent);

/* The rule in words, for a summary: "distance <= 105000, or up to 150000 or
 * 2 x its own step distance when at most 60 % of the next person's
 * (\"reject\")", "distance <= 184505 (65 % of the gallery's scale, 283854;
 * \"acceptsilhouettes\")", "nobody is turned away (\"closedset 1\")". of
 * names the gallery ("the gallery's", "090's"). */
std::string words_DECISION(const DECISION *d, const char *of = "the gallery's");

/* Why j came out as it did, in one line without a newline: the answer, the
 * judged value and the bound, and the key, e.g.
 *   unknown: nearest subject 1 at 1.31 of the gallery's scale (d=837000 of 639211),
 *   accepted up to 0.75 ("acceptprojected")
 * The distance named is the one judged. */
std::string why_JUDGEMENT(const DECISION *d, const JUDGEMENT *j);

/* "named" or "unknown" for an answer judged; "" for none. */
const char *verdict_JUDGEMENT(const JUDGEMENT *j);

#endif
