/* eval_groups — rank-1 of the nearest gallery walk by view and group. */
#include "eval_groups.h"

#include <algorithm>
#include <cstdio>

// Decides whether a probe's nearest gallery entry is its own subject's and tallies that into a
// table of groups by views, with a mean rate for each group. Being right takes rank 1, so a tie
// with another subject or a missing signature is a miss that still counts as a probe, while
// strangers are kept out of the cells.
int nearest_walk_right_EVAL_PROBE(const EVAL_PROBE *p) {
  if (p->stranger || !p->reason.empty()) return 0;
  return rank_EVAL_PROBE(p, p->subject) == 1;
}

void compute_EVAL_GROUPS(EVAL_GROUPS *g, std::span<const EVAL_PROBE> probes,
                         std::span<const std::string> views, std::span<const std::string> groups) {
  *g = EVAL_GROUPS();
  g->views.assign(views.begin(), views.end());
  g->groups.assign(groups.begin(), groups.end());
  g->cells.resize(groups.size() * views.size());
  for (size_t r = 0; r < groups.size(); ++r)
    for (size_t c = 0; c < views.size(); ++c) {
      g->cells[r * views.size() + c].view = views[c];
      g->cells[r * views.size() + c].group = groups[r];
    }
  for (const EVAL_PROBE &p : probes) {
    const auto v = std::find(views.begin(), views.end(), p.view);
    const auto r = std::find(groups.begin(), groups.end(), p.group);
    // Tested first, so a stranger of another view or group is not counted.
    if (v == views.end() || r == groups.end()) continue;
    if (p.stranger) {
      ++g->strangers;
      continue;
    }
    const size_t row = (size_t)(r - groups.begin()), column = (size_t)(v - views.begin());
    EVAL_CELL &cell = g->cells[row * views.size() + column];
    ++cell.probes;
    cell.right += nearest_walk_right_EVAL_PROBE(&p);
  }
  for (size_t r = 0; r < groups.size(); ++r) {
    double sum = 0;
    int n = 0;
    for (size_t c = 0; c < views.size(); ++c) {
      const EVAL_CELL &cell = g->cells[r * views.size() + c];
      if (cell.probes == 0) continue;
      // Each view weighs the same: 3 of 4 and 1 of 2 give 62.5 %, not the pooled 66.7 %.
      sum += 100.0 * cell.right / cell.probes;
      ++n;
    }
    g->mean.push_back(n ? sum / n : -1);
  }
}

const EVAL_CELL *cell_EVAL_GROUPS(const EVAL_GROUPS *g, size_t row, size_t column) {
  if (row >= g->groups.size() || column >= g->views.size()) return nullptr;
  return &g->cells[row * g->views.size() + column];
}

std::string format_EVAL_CELL(const EVAL_CELL *c) {
  char line[160];
  // Keeps the division below from being 0 / 0.
  if (c->probes == 0)
    snprintf(line, sizeof line, "%s %s: no probes", c->view.c_str(), c->group.c_str());
  else
    snprintf(line, sizeof line, "%s %s: %d of %d (%.1f %%)", c->view.c_str(), c->group.c_str(),
             c->right, c->probes, 100.0 * c->right / c->probes);
  return line;
}
