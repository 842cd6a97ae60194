/* eval_metrics — figures of merit of an evaluation, from one record a probe.
 *
 * Identification: the rank of the true subject by nearest distance, named
 * right (the three-nearest vote named the true subject and the decision let
 * the answer stand), nearest right (rank 1 by distance, as gait papers count
 * rank-1), rank-5 and the cumulative match curve, over the probes of
 * enrolled subjects; probes without an answer (no gait cycle, could not
 * open) count as misses and are also counted apart.
 * Verification: the distances of probes to their own subject's gallery
 * entries (genuine) and to everyone else's (impostor; strangers count only
 * here), their histograms, the false-accept and false-reject rates over all
 * thresholds, the equal-error rate, and the open-set figures at one threshold.
 *
 * Pure functions over the records; nothing here reads files or images.
 */
#ifndef AMBULO_EVAL_METRICS_H
#define AMBULO_EVAL_METRICS_H

#include <span>
#include <string>
#include <vector>

enum { EVAL_NO_ANSWER = -1, EVAL_RANKS = 10 };

/* The probe's distance to one gallery entry. */
typedef struct _EVAL_MATCH {
  int subject = 0;       /* the entry's subject */
  long dist = 0;         /* distance of the probe's signature to the entry */
  bool mirrored = false; /* the distance is that of the mirrored signature */
  int entry = -1;        /* the entry's index in the gallery; -1: the match's own
                            index in the probe's matches (matches[i] is entry i),
                            as when every probe is matched with the whole gallery */
} EVAL_MATCH;

/* One gallery entry. */
typedef struct _EVAL_ENTRY {
  std::string video; /* the enrolled video's name */
  int subject = 0;
  std::string sigpng; /* its signature as a PNG file, empty when there is none */
  std::string view = {}; /* the view it was enrolled in, where the layout has views:
                            it answers only probes of that view */
} EVAL_ENTRY;

/* One probe's result. */
typedef struct _EVAL_PROBE {
  std::string video;      /* the video's name */
  int subject = 0;        /* its true subject */
  bool stranger = false;  /* nobody in the gallery: counts only for verification */
  int answer = EVAL_NO_ANSWER; /* the three-nearest vote's subject */
  bool rejected = false;  /* the answer was turned away as unknown (not the subject:
                             not named right, as ambulo classify gives it) */
  std::string reason;     /* why there is no answer ("no gait cycle", "could not
                             open"); a probe with a reason has no answer */
  std::vector<EVAL_MATCH> matches; /* one a gallery entry compared: every entry, in
                                      order, or those of the probe's view */
  long frames = 0;        /* frames decoded */
  double seconds = 0;     /* time spent on the video */
  std::string sigpng;     /* its signature as a PNG file, empty when there is none */
  long step_distance = 0; /* how far its two steps lie apart; 0 when not measured */
  std::string view = {};  /* its view, where the layout has views ("090") */
  std::string group = {}; /* its group under the layout's protocol ("NM", "BG", "CL") */
  std::string gallery_view = {}; /* the view of the gallery it was matched against, where
                                    a layout has views ("090"; "all": every view's) */
  /* How the answer was judged (decision.h): */
  std::string verdict = {}; /* "named", "unknown"; "" without an answer */
  long judged = -1;         /* the distance judged (the whole signatures' where the rule
                               says so); -1: none */
  long bound = -1;          /* the answer stands exactly when judged <= bound; -1: none */
  std::string rule = {};    /* the key of the rule ("acceptsilhouettes", "reject", ...) */
  std::string why = {};     /* the decision's line: the answer, the value, the bound */
} EVAL_PROBE;

/* Subjects x answers. */
typedef struct _EVAL_CONFUSION {
  std::vector<int> rows;      /* true subjects of the enrolled probes, ascending */
  std::vector<int> cols;      /* gallery subjects, ascending (then any other answer) */
  std::vector<int> count;     /* rows.size() x (cols.size() + 1), row by row; the
                                 last column counts probes without an answer */
  std::vector<int> strangers; /* cols.size() + 1: what the strangers were taken for */
} EVAL_CONFUSION;

/* One point of the error trade-off: accept when distance <= threshold. */
typedef struct _EVAL_DET_POINT {
  long threshold = 0;
  double far = 0; /* impostor distances accepted, 0..1 */
  double frr = 0; /* genuine distances rejected, 0..1 */
} EVAL_DET_POINT;

typedef struct _EVAL_METRICS {
  int people = 0;     /* distinct gallery subjects */
  int probes = 0;     /* every probe */
  int enrolled = 0;   /* probes of enrolled subjects: the N of the rates */
  int strangers = 0;  /* probes of people not in the gallery */
  int rank1 = 0;      /* "named right": enrolled probes whose vote answer is the true
                         subject and was not turned away */
  int rank5 = 0;      /* enrolled probes whose true subject ranks 1 to 5 */
  int cmc[EVAL_RANKS] = {}; /* cmc[k-1]: enrolled probes of rank 1 to k; cmc[0] is
                               "nearest right" */
  int unanswered = 0; /* enrolled probes without an answer, of which: */
  int no_cycle = 0;   /*   reason "no gait cycle" */
  int unopened = 0;   /*   reason "could not open" */
  int strangers_unanswered = 0;
  int not_enrolled = 0; /* gallery videos that enrolled nobody (the caller's to set:
                           they are in no list given here) */
  std::vector<int> rank;    /* per probe: rank of the true subject, 0 when none */
  std::vector<int> nearest; /* per probe: the index in its matches of the nearest
                               gallery entry, -1 none (of equal distances the
                               later match is nearer) */
  EVAL_CONFUSION confusion;
  std::vector<long> genuine;  /* ascending */
  std::vector<long> impostor; /* ascending */
  std::vector<EVAL_DET_POINT> det; /* thresholds ascending, first rejecting all;
                                      empty without both kinds of distance */
  double eer = -1;         /* equal-error rate, 0..1; -1 when det is empty */
  long eer_threshold = -1; /* the threshold where it is reached */
  long frames = 0;         /* over every probe */
  double seconds = 0;      /* over every probe */
} EVAL_METRICS;

/* The open-set figures at one threshold: a probe is accepted when its vote
 * answer's nearest gallery entry lies at a distance <= threshold, or (with a
 * step scale) <= step_scale times the probe's own step distance; with a
 * clear per cent as well, the latter only when that distance is at most
 * clear_percent % of the nearest distance to any other subject, as is
 * every distance above clear_from % of the threshold. */
typedef struct _EVAL_THRESHOLD {
  long threshold = 0;
  long step_scale = 0;
  int clear_percent = 0;
  int clear_from = 100;
  int strangers = 0;          /* strangers with an answer */
  int strangers_accepted = 0; /* of those, accepted as someone */
  int genuine = 0;            /* enrolled probes with an answer */
  int genuine_rejected = 0;   /* of those, rejected */
  int enrolled = 0;           /* enrolled probes: the N of the rank-1 rates */
  int rank1 = 0;              /* enrolled probes answered rightly (closed set) */
  int open_rank1 = 0;         /* of those, accepted */
} EVAL_THRESHOLD;

/* Fills m from the gallery and the probes' records. */
void compute_EVAL_METRICS(EVAL_METRICS *m, std::span<const EVAL_ENTRY> gallery,
                          std::span<const EVAL_PROBE> probes);

/* Fills t at the given threshold, step scale (0: the threshold alone),
 * clear per cent (0: the step scale alone) and the share of the threshold
 * from which a match must be clear (100: only beyond the threshold). */
void threshold_EVAL_METRICS(EVAL_THRESHOLD *t, std::span<const EVAL_PROBE> probes, long threshold,
                            long step_scale = 0, int clear_percent = 0, int clear_from = 100);

/* Fills t from the probes' own verdicts: a probe with an answer is accepted
 * unless it was rejected (EVAL_PROBE::rejected), as ambulo classify decided
 * it; for a rule that no one threshold describes (the gallery's own scale,
 * a view's). t->threshold is left at 0. */
void verdicts_EVAL_THRESHOLD(EVAL_THRESHOLD *t, std::span<const EVAL_PROBE> probes);

/* The rank of subject among the subjects of matches by nearest distance:
 * 1 + the number of other subjects whose nearest distance is <= its own;
 * 0 when subject has no match. */
int rank_EVAL_PROBE(const EVAL_PROBE *p, int subject);

/* The nearest distance of p to subject's entries; -1 when there is none. */
long distance_EVAL_PROBE(const EVAL_PROBE *p, int subject);

/* Counts of values in bins of equal width from lo on: bin i holds
 * lo + i * width <= v < lo + (i + 1) * width. */
typedef struct _EVAL_HISTOGRAM {
  long lo = 0;
  long width = 1;
  std::vector<int> genuine;
  std::vector<int> impostor;
} EVAL_HISTOGRAM;

/* Bins both sets of distances alike, at most bins bins (1 or more) from the
 * smallest to the largest value of either; none when both are empty. */
void make_EVAL_HISTOGRAM(EVAL_HISTOGRAM *h, std::span<const long> genuine,
                         std::span<const long> impostor, int bins);

/* "named right: R of N (P %), nearest right: Q of N (P %), rank-5: R5 of N,
 * no cycle: K, not enrolled: G" (no newline): R the probes whose answer
 * was their own subject and stood (rank1), Q those whose nearest gallery
 * walk is their own (cmc[0], rank-1 as gait papers count it); P with one
 * decimal, 0.0 when N is 0; G the gallery videos that enrolled nobody. */
std::string format_EVAL_SUMMARY(const EVAL_METRICS *m);

#endif
