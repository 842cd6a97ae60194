/* eval_groups — rank-1 by view and probe group, as gait papers count it.
 *
 * A probe is right when the gallery entry nearest to it is of its own
 * subject: the nearest walk decides, not the three-nearest vote, and
 * rejection plays no part (a closed set). A tie between its own subject and
 * another at the nearest distance is a miss, as rank_EVAL_PROBE counts it;
 * a probe without a signature or without distances is a miss too. The
 * probes of people not in the gallery (strangers) are left out. The table
 * has a row a group and a column a view, and for each group the mean of its
 * rates over the views.
 *
 * Pure functions over the probes' records.
 */
#ifndef AMBULO_EVAL_GROUPS_H
#define AMBULO_EVAL_GROUPS_H

#include <span>
#include <string>
#include <vector>

#include "eval_metrics.h"

/* The probes of one view and group. */
typedef struct _EVAL_CELL {
  std::string view;
  std::string group;
  int probes = 0; /* N: probes of enrolled subjects */
  int right = 0;  /* of those, whose nearest gallery entry is of their own subject */
} EVAL_CELL;

typedef struct _EVAL_GROUPS {
  std::vector<std::string> views;  /* the columns, in the order given */
  std::vector<std::string> groups; /* the rows, in the order given */
  std::vector<EVAL_CELL> cells;    /* groups.size() x views.size(), row by row */
  std::vector<double> mean;        /* per group: the mean of its rates, in per cent, over
                                      the views where it has probes; -1 where none */
  int strangers = 0;               /* probes of the views and groups left out as
                                      strangers */
} EVAL_GROUPS;

/* 1 when p is of an enrolled subject, has a signature and its own subject's
 * nearest entry lies nearer than every other subject's; 0 otherwise. */
int nearest_walk_right_EVAL_PROBE(const EVAL_PROBE *p);

/* Fills g from the probes whose view and group are among those given
 * (others are not counted anywhere). */
void compute_EVAL_GROUPS(EVAL_GROUPS *g, std::span<const EVAL_PROBE> probes,
                         std::span<const std::string> views, std::span<const std::string> groups);

/* The cell of group row and view column; NULL outside the table. */
const EVAL_CELL *cell_EVAL_GROUPS(const EVAL_GROUPS *g, size_t row, size_t column);

/* "090 NM: 49 of 50 (98.0 %)", or "090 CL: no probes" when N is 0 (no
 * newline); the per cent with one decimal. */
std::string format_EVAL_CELL(const EVAL_CELL *c);

#endif
