/* eval_report — the evaluation's files: results.csv (one row a probe) and
 * report.html, one self-contained page: the summary, for a layout with
 * views and probe groups the rank-1 table by view and group, the cumulative
 * match curve, the confusion table, the verification section, the probes
 * that went wrong with their signatures beside the gallery's, and every
 * probe's signature. The page loads nothing from anywhere (pictures are data: URIs,
 * charts inline SVG), reads without JavaScript, and its one small script
 * marks the page with the number of pictures that failed to load
 * (body data-broken-images) once it has loaded.
 */
#ifndef AMBULO_EVAL_REPORT_H
#define AMBULO_EVAL_REPORT_H

#include <span>
#include <string>
#include <vector>

#include "eval_groups.h"
#include "eval_metrics.h"

struct _EVAL_CROSS_VIEW;

typedef struct _EVAL_REPORT {
  std::string folder;    /* the data set, named in the title */
  std::string strangers; /* the strangers folder; empty when none */
  int gallery_walk = 1;
  std::string gallery_words;        /* the gallery in words where it is not one walk
                                       of every subject ("nm-01 to nm-04 of every
                                       person in each view"); empty: walk gallery_walk */
  std::vector<std::string> skipped; /* files left out: names off the pattern */
  std::vector<int> unenrolled;      /* subjects without the gallery walk */
  std::vector<std::string> not_enrolled; /* gallery videos that enrolled nobody, each
                                            "name: why" */
  std::vector<std::string> notes;   /* more of what was left out, one line of plain
                                       text each (a layout's missing walks, ...) */
  double seconds = 0;               /* the run's wall-clock time */
  int jobs = 1;                     /* videos at once */
  long threshold = -1;              /* the rule's one bound on the match's own
                                       distances, marked on the charts (accept when
                                       the distance is <= it); below 0: the rule has
                                       none there, and the charts mark the
                                       equal-error threshold */
  std::string rule;                 /* the rule the probes' verdicts came from, in the
                                       decision's words (decision.h); empty: none
                                       given */
  std::span<const EVAL_ENTRY> gallery;
  std::span<const EVAL_PROBE> probes;
  const EVAL_METRICS *metrics = nullptr; /* of gallery and probes */
  const EVAL_GROUPS *groups = nullptr;   /* rank-1 by view and probe group, the table
                                            gait papers give; NULL: none */
  const struct _EVAL_CROSS_VIEW *cross_view = nullptr; /* the cross-view tables
                                            (eval_cross_view.h); NULL: none */
} EVAL_REPORT;

/* results.csv: a header row, then one row a probe, in the probes' order:
 * video, subject, answer, rank, distance (to the nearest gallery entry),
 * reason, enrolled (yes/no), nearest_subject, mirrored (yes/no: the nearest
 * match), frames, seconds, step_distance (how far the walk's own two steps
 * lie apart), verdict ("named" or "unknown": whether the answer stood),
 * judged (the distance the rule judged, the whole signatures' where it says
 * so), bound (the answer stands exactly when judged <= bound), rule (the
 * key that set the bound), and with tags the probe's view, group and
 * gallery view (the gallery's it was matched against). Empty fields where
 * there is nothing to say. Rows end with CR LF; fields holding a comma,
 * quote, CR or LF are quoted with quotes doubled. */
std::string format_EVAL_CSV(std::span<const EVAL_PROBE> probes, const EVAL_METRICS *m,
                            bool tags = false);

/* report.html as one string. */
std::string format_EVAL_HTML(const EVAL_REPORT *r);

/* Writes bytes to path; 0, or -1 after a message through perror naming the
 * failed step ("write_EVAL_FILE: fopen failed"); a regular file that could
 * not be written whole is removed. */
int write_EVAL_FILE(const char *path, const std::string &bytes);
int write_EVAL_CSV(const char *path, std::span<const EVAL_PROBE> probes, const EVAL_METRICS *m,
                   bool tags = false);
int write_EVAL_HTML(const char *path, const EVAL_REPORT *r);

/* Pieces, for the tests and the program. */
std::string quote_EVAL_CSV(const std::string &field);
/* Text safe in HTML text and quoted attributes: & < > " ' as references,
 * control characters and bytes that are not UTF-8 as U+FFFD. */
std::string escape_EVAL_HTML(const std::string &text);
std::string encode_EVAL_BASE64(const std::string &bytes);

#endif
