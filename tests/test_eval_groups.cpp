/* Rank-1 by view and probe group: the nearest-walk rule on a table of
 * probes (several walks a subject, ties, the vote and the rejection playing
 * no part, misses without a signature or without distances, strangers), and
 * the table over views and groups (cells, strangers and other views left
 * out, the means, the lines printed). */
#include "eval_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

EVAL_PROBE probe(int subject, std::initializer_list<std::pair<int, long>> m,
                 const std::string &view = "", const std::string &group = "") {
  EVAL_PROBE p;
  p.video = "p";
  p.subject = subject;
  p.answer = subject;
  for (auto [s, d] : m) p.matches.push_back({s, d, false});
  p.view = view;
  p.group = group;
  return p;
}

EVAL_PROBE unanswered(int subject, const std::string &reason, const std::string &view,
                      const std::string &group) {
  EVAL_PROBE p;
  p.subject = subject;
  p.reason = reason;
  p.view = view;
  p.group = group;
  return p;
}

TEST(EvalGroups, TheNearestWalkDecides) {
  struct Case {
    const char *what;
    EVAL_PROBE p;
    int right;
  };
  std::vector<Case> cases = {
      {"its own walk nearest", probe(1, {{1, 10}, {2, 20}}), 1},
      {"another's walk nearest", probe(1, {{1, 20}, {2, 10}}), 0},
      {"one of its several walks nearest", probe(1, {{1, 90}, {2, 20}, {1, 15}, {2, 30}, {1, 80}}),
       1},
      {"one of another's several walks nearer than all of its own",
       probe(1, {{1, 15}, {1, 16}, {2, 99}, {2, 14}}), 0},
      {"its own and another's walk tied at the nearest", probe(1, {{2, 10}, {1, 10}, {3, 40}}), 0},
      {"two of its own walks tied at the nearest", probe(1, {{1, 10}, {1, 10}, {2, 11}}), 1},
      {"its own subject not compared", probe(1, {{2, 10}, {3, 20}}), 0},
      {"no distances (an empty gallery)", probe(1, {}), 0},
      {"no gait cycle", unanswered(1, "no gait cycle", "", ""), 0},
      {"could not open", unanswered(1, "could not open", "", ""), 0},
  };
  Case voted{"the vote named another subject", probe(1, {{1, 10}, {2, 11}, {2, 12}}), 1};
  voted.p.answer = 2;
  Case rejected{"rejected as unknown", probe(1, {{1, 400000}, {2, 900000}}), 1};
  rejected.p.rejected = true;
  Case stranger{"a stranger", probe(1, {{1, 10}, {2, 20}}), 0};
  stranger.p.stranger = true;
  cases.push_back(voted);
  cases.push_back(rejected);
  cases.push_back(stranger);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nearest_walk_right_EVAL_PROBE(&c.p), c.right);
  }
}

/* Two views, three groups:
 *   000 NM  right, wrong                  1 of 2
 *   000 BG  right                         1 of 1
 *   000 CL  no gait cycle                 0 of 1
 *   090 NM  right, right; a stranger      2 of 2
 *   090 BG  (none)                        no probes
 *   090 CL  a tie with another subject    0 of 1
 * and a probe of view 180 and one of group XX, counted nowhere. */
TEST(EvalGroups, TableOfViewsAndGroups) {
  std::vector<EVAL_PROBE> p = {
      probe(1, {{1, 10}, {1, 30}, {2, 20}}, "000", "NM"),
      probe(2, {{1, 10}, {2, 20}, {2, 25}}, "000", "NM"),
      probe(2, {{1, 50}, {2, 20}}, "000", "BG"),
      unanswered(1, "no gait cycle", "000", "CL"),
      probe(1, {{1, 1}, {2, 2}}, "090", "NM"),
      probe(2, {{1, 9}, {2, 2}}, "090", "NM"),
      probe(7, {{1, 9}, {2, 2}}, "090", "NM"),
      probe(1, {{1, 5}, {2, 5}}, "090", "CL"),
      probe(1, {{1, 1}, {2, 2}}, "180", "NM"),
      probe(1, {{1, 1}, {2, 2}}, "000", "XX"),
  };
  p[6].stranger = true;
  const std::vector<std::string> views = {"000", "090"}, groups = {"NM", "BG", "CL"};
  EVAL_GROUPS g;
  g.strangers = 99;
  compute_EVAL_GROUPS(&g, p, views, groups);
  EXPECT_EQ(g.views, views);
  EXPECT_EQ(g.groups, groups);
  ASSERT_EQ(g.cells.size(), 6u);
  const struct {
    size_t row, col;
    int right, probes;
    const char *line;
  } want[] = {
      {0, 0, 1, 2, "000 NM: 1 of 2 (50.0 %)"},  {0, 1, 2, 2, "090 NM: 2 of 2 (100.0 %)"},
      {1, 0, 1, 1, "000 BG: 1 of 1 (100.0 %)"}, {1, 1, 0, 0, "090 BG: no probes"},
      {2, 0, 0, 1, "000 CL: 0 of 1 (0.0 %)"},   {2, 1, 0, 1, "090 CL: 0 of 1 (0.0 %)"},
  };
  for (const auto &w : want) {
    SCOPED_TRACE(w.line);
    const EVAL_CELL *c = cell_EVAL_GROUPS(&g, w.row, w.col);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->view, views[w.col]);
    EXPECT_EQ(c->group, groups[w.row]);
    EXPECT_EQ(c->right, w.right);
    EXPECT_EQ(c->probes, w.probes);
    EXPECT_EQ(format_EVAL_CELL(c), w.line);
  }
  EXPECT_EQ(cell_EVAL_GROUPS(&g, 3, 0), nullptr);
  EXPECT_EQ(cell_EVAL_GROUPS(&g, 0, 2), nullptr);
  EXPECT_EQ(g.strangers, 1);
  /* NM: (50 + 100) / 2; BG: its one view with probes; CL: 0 and 0. */
  ASSERT_EQ(g.mean.size(), 3u);
  EXPECT_DOUBLE_EQ(g.mean[0], 75.0);
  EXPECT_DOUBLE_EQ(g.mean[1], 100.0);
  EXPECT_DOUBLE_EQ(g.mean[2], 0.0);

  /* One view alone; a group without any probe has no mean. */
  compute_EVAL_GROUPS(&g, p, std::vector<std::string>{"090"}, groups);
  EXPECT_EQ(g.strangers, 1);
  EXPECT_DOUBLE_EQ(g.mean[0], 100.0);
  EXPECT_DOUBLE_EQ(g.mean[1], -1);
  EXPECT_EQ(format_EVAL_CELL(cell_EVAL_GROUPS(&g, 2, 0)), "090 CL: 0 of 1 (0.0 %)");
}

TEST(EvalGroups, RatesAreRoundedToOneDecimal) {
  EVAL_CELL c;
  c.view = "036";
  c.group = "BG";
  c.probes = 3;
  c.right = 2;
  EXPECT_EQ(format_EVAL_CELL(&c), "036 BG: 2 of 3 (66.7 %)");
  c.probes = 110;
  c.right = 109;
  EXPECT_EQ(format_EVAL_CELL(&c), "036 BG: 109 of 110 (99.1 %)");
}

}  // namespace
