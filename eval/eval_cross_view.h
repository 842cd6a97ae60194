/* eval_cross_view — CASIA-B's cross-view protocol: the gallery filmed from
 * one view, the probes from another.
 *
 * For every gallery view g and probe view p, the gallery is nm-01 .. nm-04
 * of every person at g and the probes are the groups NM, BG and CL at p;
 * a probe is right when its nearest gallery walk at g is of its own
 * person (rank-1, a closed set: nobody is turned away, as gait papers
 * count it). Beside it, the all-views gallery: every view's entries
 * together, each probe against them (a watch list filmed by several
 * cameras). A person without a gallery entry at g has nobody to be found
 * among there: their probes are left out of the pairs with g (strangers).
 *
 * Each probe is matched once against every view's entries and all of them
 * (match_CROSS_VIEW_PROBE: one query, each entry's distances computed
 * once, fused in each gallery's units), which gives a row a gallery view
 * and a row of the all-views gallery. The table of each group has a row a
 * gallery view and a column a probe view; it is summarised as papers do,
 * by the mean over the pairs with g != p:
 *
 *   cross-view NM: 75.5 % (110 pairs)
 *
 * and by the mean of each probe view over the other gallery views, and the
 * same-view mean (g == p).
 */
#ifndef AMBULO_EVAL_CROSS_VIEW_H
#define AMBULO_EVAL_CROSS_VIEW_H

#include <span>
#include <string>
#include <vector>

#include "avdb.h"
#include "eval_groups.h"
#include "eval_metrics.h"

/* The gallery_view of a row against the all-views gallery. */
extern const char *const CROSS_VIEW_ALL;

/* The galleries of the protocol within one enrolled gallery. */
typedef struct _CROSS_VIEW_GALLERY {
  const AVDB_GALLERY *g = nullptr;
  std::vector<int> subjects;       /* of g's entries, in g's order */
  std::vector<std::string> views;  /* the gallery views, in the order given */
  std::vector<AVDB_RANGE> ranges;  /* views.size() + 1: each view's entries, then all */
  std::string error;
} CROSS_VIEW_GALLERY;

/* The galleries of g, whose entries are described by entries (in g's
 * order, each view's a run of them, as the protocol enrols them), for the
 * views given (a view without entries has an empty gallery). 0, or -1 with
 * cv->error saying why. */
int make_CROSS_VIEW_GALLERY(CROSS_VIEW_GALLERY *cv, const AVDB_GALLERY *g,
                            std::span<const EVAL_ENTRY> entries,
                            std::span<const std::string> views);

/* One probe, its record as its run left it (video, subject, view, group,
 * reason, signature, frames, time) in base and its query in q (NULL: it
 * gave no signature), matched under opts against every gallery of cv:
 * *rows gets a row a gallery view, in cv's order, and *all the row of the
 * all-views gallery, each with gallery_view set and its answer (the vote of
 * the three nearest). A row's matches are its nearest entry of each person
 * (in the all-views row) or, to keep the table's rows small, of its own
 * person and of every other person as near or nearer (in a gallery view's
 * row): enough for its rank and its nearest entry. A probe of a person
 * without an entry in a gallery is a stranger there, with its nearest entry
 * as its one match. 0, or -1 after a message. */
int match_CROSS_VIEW_PROBE(const CROSS_VIEW_GALLERY *cv, const EVAL_PROBE &base,
                           const AVDB_QUERY *q, const AVDB_OPTIONS *opts,
                           std::vector<EVAL_PROBE> *rows, EVAL_PROBE *all);

/* The tables. */
typedef struct _EVAL_CROSS_VIEW {
  std::vector<std::string> views;  /* gallery rows and probe columns alike */
  std::vector<std::string> groups; /* "NM", "BG", "CL" */
  std::vector<EVAL_CELL> cells;    /* groups x gallery views x probe views; a cell's
                                      view is the probe view */
  std::vector<double> cross;       /* per group: the mean of the cells' rates with
                                      g != p, in per cent; -1 where none has probes */
  std::vector<int> pairs;          /* ... over so many cells */
  std::vector<double> by_probe;    /* groups x probe views: the mean over the gallery
                                      views but the probe's; -1 none */
  std::vector<double> same;        /* per group: the mean of the cells with g == p */
  std::vector<int> same_views;     /* ... over so many */
  std::vector<EVAL_CELL> all;      /* per group: the all-views gallery (view "all
                                      views") */
  int strangers = 0;               /* rows left out: no entry of their person there */
} EVAL_CROSS_VIEW;

/* The tables of the rows of the gallery views (gallery_view one of views)
 * and of the all-views gallery (all_rows). */
void compute_EVAL_CROSS_VIEW(EVAL_CROSS_VIEW *t, std::span<const EVAL_PROBE> rows,
                             std::span<const EVAL_PROBE> all_rows,
                             std::span<const std::string> views,
                             std::span<const std::string> groups);

/* The cell of a group, gallery view and probe view; NULL outside. */
const EVAL_CELL *cell_EVAL_CROSS_VIEW(const EVAL_CROSS_VIEW *t, size_t group, size_t gallery,
                                      size_t probe);

/* A group's table as text, a line a gallery view and the line of the
 * probe views' means, each line ending in a newline. */
std::string format_CROSS_VIEW_TABLE(const EVAL_CROSS_VIEW *t, size_t group);

/* "cross-view NM: 75.5 % (110 pairs)" ("(1 pair)"; "cross-view NM: no
 * pairs" when no cell with g != p has probes), "same-view NM: 98.1 % (11
 * views)", and the all-views gallery's "all views NM: 140 of 146 (95.9
 * %)"; no newline. */
std::string format_CROSS_VIEW_LINE(const EVAL_CROSS_VIEW *t, size_t group);
std::string format_SAME_VIEW_LINE(const EVAL_CROSS_VIEW *t, size_t group);
std::string format_ALL_VIEWS_LINE(const EVAL_CROSS_VIEW *t, size_t group);

/* The report's section: each group's table as a heat map beside the
 * figures others measured on CASIA-B by this protocol, the means and the
 * all-views gallery (HTML, with its own style). */
std::string cross_view_section_EVAL_HTML(const EVAL_CROSS_VIEW *t);
extern const char *const CROSS_VIEW_STYLE;

#endif
