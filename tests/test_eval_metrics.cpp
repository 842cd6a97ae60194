/* Figures of merit on small hand-made tables whose every figure is worked
 * out in the comments: ranks with ties and several entries a subject,
 * rank-1 by the vote against rank 1 by distance, the cumulative match curve,
 * the confusion table with its "none" column and strangers' row, genuine and
 * impostor distances, the error trade-off and its equal-error point, the
 * open-set figures at a threshold, histograms, the summary line; and the
 * degenerate sets: no gallery, every probe missing, one subject, no probe. */
#include "eval_metrics.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

std::vector<EVAL_MATCH> matches(std::initializer_list<std::pair<int, long>> m) {
  std::vector<EVAL_MATCH> v;
  for (auto [s, d] : m) v.push_back({s, d, false});
  return v;
}

EVAL_PROBE probe(const std::string &video, int subject, int answer,
                 std::initializer_list<std::pair<int, long>> m, bool stranger = false) {
  EVAL_PROBE p;
  p.video = video;
  p.subject = subject;
  p.answer = answer;
  p.matches = matches(m);
  p.stranger = stranger;
  return p;
}

EVAL_PROBE missing(const std::string &video, int subject, const std::string &reason,
                   bool stranger = false) {
  EVAL_PROBE p;
  p.video = video;
  p.subject = subject;
  p.reason = reason;
  p.stranger = stranger;
  return p;
}

std::vector<EVAL_ENTRY> gallery_of(std::initializer_list<int> subjects) {
  std::vector<EVAL_ENTRY> g;
  for (int s : subjects) {
    std::string name = std::to_string(s);
    name.insert(0, 1, 's');
    g.push_back({name + "_w1.mp4", s, ""});
  }
  return g;
}

struct RankCase {
  const char *what;
  std::vector<EVAL_MATCH> m;
  int subject;
  int rank;
};

TEST(EvalMetrics, RankByNearestDistance) {
  const RankCase cases[] = {
      {"nearest", matches({{1, 10}, {2, 20}, {3, 30}}), 1, 1},
      {"second", matches({{1, 20}, {2, 10}, {3, 30}}), 1, 2},
      {"last", matches({{1, 30}, {2, 10}, {3, 20}}), 1, 3},
      {"a tie counts against the true subject", matches({{1, 10}, {2, 10}, {3, 30}}), 1, 2},
      {"so does a tie of two", matches({{1, 100}, {2, 100}, {3, 50}}), 1, 3},
      {"the other tied subject alike", matches({{1, 100}, {2, 100}, {3, 50}}), 2, 3},
      {"every distance equal", matches({{4, 7}, {5, 7}, {6, 7}, {7, 7}}), 6, 4},
      {"a subject's nearest entry counts", matches({{1, 300}, {1, 90}, {2, 100}}), 1, 1},
      {"another's entries count once", matches({{1, 50}, {2, 10}, {2, 20}, {2, 30}}), 1, 2},
      {"a far entry of the true subject does not hurt", matches({{2, 40}, {1, 5}, {1, 900}}), 1, 1},
      {"the only subject", matches({{9, 12345}}), 9, 1},
      {"not in the gallery", matches({{1, 10}, {2, 20}}), 3, 0},
      {"no distances at all", {}, 1, 0},
  };
  for (const RankCase &c : cases) {
    SCOPED_TRACE(c.what);
    EVAL_PROBE p;
    p.matches = c.m;
    EXPECT_EQ(rank_EVAL_PROBE(&p, c.subject), c.rank);
  }
}

TEST(EvalMetrics, DistanceToASubject) {
  EVAL_PROBE p;
  p.matches = matches({{1, 300}, {2, 40}, {1, 90}, {3, 0}});
  EXPECT_EQ(distance_EVAL_PROBE(&p, 1), 90);
  EXPECT_EQ(distance_EVAL_PROBE(&p, 2), 40);
  EXPECT_EQ(distance_EVAL_PROBE(&p, 3), 0);
  EXPECT_EQ(distance_EVAL_PROBE(&p, 4), -1);
}

/* Gallery 1, 2, 3 (one entry each, matches in that order), and:
 *   a  subject 1, answer 1, d 10 50 60   right, rank 1
 *   b  subject 2, answer 3, d 40 30 20   wrong, rank 2
 *   c  subject 3, no gait cycle
 *   d  subject 1, could not open
 *   e  subject 2, answer 2, d 70 70 5    right by the vote, rank 3 by distance
 *   f  stranger 9, answer 1, d 25 80 90
 *   g  stranger 2 (another data set's), no gait cycle
 */
std::vector<EVAL_PROBE> mixed_probes() {
  std::vector<EVAL_PROBE> p = {
      probe("a", 1, 1, {{1, 10}, {2, 50}, {3, 60}}),
      probe("b", 2, 3, {{1, 40}, {2, 30}, {3, 20}}),
      missing("c", 3, "no gait cycle"),
      missing("d", 1, "could not open"),
      probe("e", 2, 2, {{1, 70}, {2, 70}, {3, 5}}),
      probe("f", 9, 1, {{1, 25}, {2, 80}, {3, 90}}, true),
      missing("g", 2, "no gait cycle", true),
  };
  for (size_t i = 0; i < p.size(); ++i) {
    p[i].frames = 100 + (long)i;
    p[i].seconds = 0.5 * (double)(i + 1);
  }
  return p;
}

TEST(EvalMetrics, IdentificationFigures) {
  const auto g = gallery_of({1, 2, 3});
  const auto p = mixed_probes();
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, g, p);
  EXPECT_EQ(m.people, 3);
  EXPECT_EQ(m.probes, 7);
  EXPECT_EQ(m.enrolled, 5);
  EXPECT_EQ(m.strangers, 2);
  EXPECT_EQ(m.rank1, 2) << "a and e: the vote's answer, not the distance rank";
  const int cmc[EVAL_RANKS] = {1, 2, 3, 3, 3, 3, 3, 3, 3, 3};
  for (int k = 0; k < EVAL_RANKS; ++k) EXPECT_EQ(m.cmc[k], cmc[k]) << "rank " << k + 1;
  EXPECT_EQ(m.rank5, 3);
  EXPECT_EQ(m.unanswered, 2);
  EXPECT_EQ(m.no_cycle, 1) << "g has no cycle either, but is a stranger";
  EXPECT_EQ(m.unopened, 1);
  EXPECT_EQ(m.strangers_unanswered, 1);
  EXPECT_EQ(m.rank, (std::vector<int>{1, 2, 0, 0, 3, 0, 0}));
  /* e's nearest is entry 2 (subject 3 at 5); f's entry 0. */
  EXPECT_EQ(m.nearest, (std::vector<int>{0, 2, -1, -1, 2, 0, -1}));
  EXPECT_EQ(m.frames, 100 + 101 + 102 + 103 + 104 + 105 + 106);
  EXPECT_DOUBLE_EQ(m.seconds, 0.5 * 28);
  EXPECT_EQ(format_EVAL_SUMMARY(&m),
            "named right: 2 of 5 (40.0 %), nearest right: 1 of 5 (20.0 %), rank-5: 3 of 5, no cycle: 1, "
            "not enrolled: 0");
}

TEST(EvalMetrics, ConfusionTable) {
  const auto g = gallery_of({1, 2, 3});
  const auto p = mixed_probes();
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, g, p);
  const EVAL_CONFUSION &c = m.confusion;
  EXPECT_EQ(c.rows, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(c.cols, (std::vector<int>{1, 2, 3}));
  /*              1  2  3  none */
  EXPECT_EQ(c.count, (std::vector<int>{1, 0, 0, 1,    /* a; d */
                                       0, 1, 1, 0,    /* e; b */
                                       0, 0, 0, 1})); /* c */
  EXPECT_EQ(c.strangers, (std::vector<int>{1, 0, 0, 1})); /* f taken for 1; g none */
}

TEST(EvalMetrics, AnAnswerOutsideTheGalleryGetsItsOwnColumn) {
  const auto g = gallery_of({2, 4});
  const std::vector<EVAL_PROBE> p = {probe("x", 4, 7, {{2, 9}, {4, 8}}), probe("y", 2, 2, {{2, 1}, {4, 8}})};
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, g, p);
  EXPECT_EQ(m.confusion.rows, (std::vector<int>{2, 4}));
  EXPECT_EQ(m.confusion.cols, (std::vector<int>{2, 4, 7}));
  EXPECT_EQ(m.confusion.count, (std::vector<int>{1, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(m.rank1, 1);
  EXPECT_EQ(m.cmc[0], 2) << "x's own subject is nearest although the vote said 7";
}

TEST(EvalMetrics, GenuineAndImpostorDistances) {
  const auto g = gallery_of({1, 2, 3});
  const auto p = mixed_probes();
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, g, p);
  EXPECT_EQ(m.genuine, (std::vector<long>{10, 30, 70}));
  /* a: 50 60; b: 40 20; e: 70 5; f (stranger): 25 80 90 */
  EXPECT_EQ(m.impostor, (std::vector<long>{5, 20, 25, 40, 50, 60, 70, 80, 90}));
}

/* Accept when distance <= t; genuine 10 30 70, impostor as above. */
TEST(EvalMetrics, ErrorTradeOff) {
  const auto g = gallery_of({1, 2, 3});
  const auto p = mixed_probes();
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, g, p);
  struct Pt {
    long t;
    int accepted_impostors; /* of 9 */
    int rejected_genuine;   /* of 3 */
  };
  const Pt want[] = {{4, 0, 3},  {5, 1, 3},  {10, 1, 2}, {20, 2, 2}, {25, 3, 2}, {30, 3, 1},
                     {40, 4, 1}, {50, 5, 1}, {60, 6, 1}, {70, 7, 0}, {80, 8, 0}, {90, 9, 0}};
  ASSERT_EQ(m.det.size(), std::size(want));
  for (size_t i = 0; i < m.det.size(); ++i) {
    SCOPED_TRACE(want[i].t);
    EXPECT_EQ(m.det[i].threshold, want[i].t);
    EXPECT_DOUBLE_EQ(m.det[i].far, want[i].accepted_impostors / 9.0);
    EXPECT_DOUBLE_EQ(m.det[i].frr, want[i].rejected_genuine / 3.0);
  }
  /* At 30 both are a third. */
  EXPECT_EQ(m.eer_threshold, 30);
  EXPECT_DOUBLE_EQ(m.eer, 1.0 / 3);
}

struct EerCase {
  const char *what;
  std::vector<long> genuine, impostor;
  double eer;
  long threshold;
};

/* Each genuine distance is made by a probe of subject 1 against entry 1,
 * each impostor one by a probe of subject 1 against entry 2. */
TEST(EvalMetrics, EqualErrorRate) {
  const EerCase cases[] = {
      {"apart", {1, 2, 3}, {4, 5, 6}, 0.0, 3},
      {"crossing", {1, 5}, {3, 7}, 0.5, 3},
      {"upside down", {7, 8}, {1, 2}, 1.0, 2}, /* both rates 1 at 2 */
      {"all equal", {4, 4}, {4, 4}, 0.5, 3}, /* rejecting all: 0 and 1, accepting all: 1 and 0 */
      {"one each, apart", {0}, {1}, 0.0, 0},
  };
  const auto g = gallery_of({1, 2});
  for (const EerCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<EVAL_PROBE> p;
    const size_t n = std::max(c.genuine.size(), c.impostor.size());
    for (size_t i = 0; i < n; ++i) {
      EVAL_PROBE q = probe("q", 1, 1, {});
      if (i < c.genuine.size()) q.matches.push_back({1, c.genuine[i], false});
      if (i < c.impostor.size()) q.matches.push_back({2, c.impostor[i], false});
      p.push_back(q);
    }
    EVAL_METRICS m;
    compute_EVAL_METRICS(&m, g, p);
    EXPECT_DOUBLE_EQ(m.eer, c.eer);
    EXPECT_EQ(m.eer_threshold, c.threshold);
    ASSERT_FALSE(m.det.empty());
    EXPECT_EQ(m.det.front().far, 0.0);
    EXPECT_EQ(m.det.front().frr, 1.0);
    EXPECT_EQ(m.det.back().far, 1.0);
    EXPECT_EQ(m.det.back().frr, 0.0);
    for (size_t i = 1; i < m.det.size(); ++i) {
      EXPECT_LT(m.det[i - 1].threshold, m.det[i].threshold);
      EXPECT_LE(m.det[i - 1].far, m.det[i].far);
      EXPECT_GE(m.det[i - 1].frr, m.det[i].frr);
    }
  }
}

/* Accepted when the answer's nearest entry is at <= t:
 *   a answer 1 at 10 (right), b answer 3 at 20 (wrong), e answer 2 at 70
 *   (right), f (stranger) answer 1 at 25. */
TEST(EvalMetrics, OpenSetFiguresAtAThreshold) {
  const auto p = mixed_probes();
  struct Want {
    long t;
    int strangers_accepted, genuine_rejected, open_rank1;
  };
  const Want want[] = {{-1, 0, 3, 0}, {9, 0, 3, 0},  {10, 0, 2, 1}, {20, 0, 1, 1}, {24, 0, 1, 1},
                       {25, 1, 1, 1}, {69, 1, 1, 1}, {70, 1, 0, 2}, {1000000, 1, 0, 2}};
  for (const Want &w : want) {
    SCOPED_TRACE(w.t);
    EVAL_THRESHOLD t;
    threshold_EVAL_METRICS(&t, p, w.t);
    EXPECT_EQ(t.threshold, w.t);
    EXPECT_EQ(t.strangers, 1) << "g has no answer";
    EXPECT_EQ(t.strangers_accepted, w.strangers_accepted);
    EXPECT_EQ(t.genuine, 3);
    EXPECT_EQ(t.genuine_rejected, w.genuine_rejected);
    EXPECT_EQ(t.enrolled, 5);
    EXPECT_EQ(t.rank1, 2);
    EXPECT_EQ(t.open_rank1, w.open_rank1);
  }
}

/* With a step scale a probe is also accepted within scale x its own step
 * distance: b (wrong answer at 20) and f (stranger at 25) are given step
 * distances 5 and 4, so at threshold 10 and scale 4 b is accepted (20 <= 20)
 * and f is not (25 > 16); a and e, without one, stay at the threshold. With
 * a clear per cent, the step rule holds only where the answer's distance is
 * at most that share of the nearest other subject's: b is at 20 of 30 (67 %),
 * f at 25 of 80 (31 %). With a share of the threshold from which a match
 * must be clear, the rule holds above that share too: at 30 and 50 %, above
 * 15, so b is refused and f (31.25 %) is accepted only from 32 % on; a, at
 * 10 of 50 (20 %), is asked only when the share is below a third. */
TEST(EvalMetrics, OpenSetFiguresWithTheStepScale) {
  auto p = mixed_probes();
  for (EVAL_PROBE &q : p) {
    if (q.video == "b") q.step_distance = 5;
    if (q.video == "f") q.step_distance = 4;
  }
  const struct {
    long t, scale;
    int clear, from;
    int strangers_accepted, genuine_rejected, open_rank1;
  } want[] = {{10, 0, 0, 100, 0, 2, 1},  {10, 4, 0, 100, 0, 1, 1},  {10, 7, 0, 100, 1, 1, 1},
              {30, 1, 0, 100, 1, 1, 1},  {10, 7, 60, 100, 1, 2, 1}, {10, 7, 67, 100, 1, 1, 1},
              {10, 7, 31, 100, 0, 2, 1}, {10, 7, 32, 100, 1, 2, 1}, {30, 1, 31, 100, 1, 1, 1},
              {30, 1, 32, 50, 1, 2, 1},  {30, 1, 31, 50, 0, 2, 1},  {30, 1, 32, 0, 1, 2, 1},
              {30, 1, 19, 0, 0, 3, 0},   {30, 1, 0, 50, 1, 1, 1}};
  for (const auto &w : want) {
    SCOPED_TRACE(std::to_string(w.t) + " x" + std::to_string(w.scale) + " clear " +
                 std::to_string(w.clear) + " from " + std::to_string(w.from));
    EVAL_THRESHOLD t;
    threshold_EVAL_METRICS(&t, p, w.t, w.scale, w.clear, w.from);
    EXPECT_EQ(t.step_scale, w.scale);
    EXPECT_EQ(t.clear_percent, w.clear);
    EXPECT_EQ(t.clear_from, w.from);
    EXPECT_EQ(t.strangers_accepted, w.strangers_accepted);
    EXPECT_EQ(t.genuine_rejected, w.genuine_rejected);
    EXPECT_EQ(t.open_rank1, w.open_rank1);
  }
}

TEST(EvalMetrics, AReasonOutweighsAnAnswer) {
  /* A record that names both a reason and an answer counts as missing. */
  const auto g = gallery_of({1, 2});
  std::vector<EVAL_PROBE> p = {probe("x", 1, 1, {{1, 1}, {2, 9}})};
  p[0].reason = "could not open";
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, g, p);
  EXPECT_EQ(m.rank1, 0);
  EXPECT_EQ(m.cmc[0], 0);
  EXPECT_EQ(m.unopened, 1);
  EXPECT_EQ(m.confusion.count, (std::vector<int>{0, 0, 1}));
  EVAL_THRESHOLD t;
  threshold_EVAL_METRICS(&t, p, 100);
  EXPECT_EQ(t.genuine, 0);
  EXPECT_EQ(t.open_rank1, 0);
}

TEST(EvalMetrics, NearestTieGoesToTheLaterEntry) {
  const auto g = gallery_of({1, 2, 3});
  const std::vector<EVAL_PROBE> p = {probe("x", 1, 2, {{1, 8}, {2, 8}, {3, 9}})};
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, g, p);
  EXPECT_EQ(m.nearest, (std::vector<int>{1}));
  EXPECT_EQ(m.rank, (std::vector<int>{2}));
}

TEST(EvalMetrics, EmptyGallery) {
  const std::vector<EVAL_ENTRY> g;
  const std::vector<EVAL_PROBE> p = {probe("x", 1, EVAL_NO_ANSWER, {}), missing("y", 2, "no gait cycle")};
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, g, p);
  EXPECT_EQ(m.people, 0);
  EXPECT_EQ(m.enrolled, 2);
  EXPECT_EQ(m.rank1, 0);
  EXPECT_EQ(m.cmc[EVAL_RANKS - 1], 0);
  EXPECT_EQ(m.unanswered, 2);
  EXPECT_EQ(m.no_cycle, 1);
  EXPECT_TRUE(m.genuine.empty());
  EXPECT_TRUE(m.impostor.empty());
  EXPECT_TRUE(m.det.empty());
  EXPECT_EQ(m.eer, -1);
  EXPECT_EQ(m.eer_threshold, -1);
  EXPECT_TRUE(m.confusion.cols.empty());
  EXPECT_EQ(m.confusion.count, (std::vector<int>{1, 1})); /* both rows in "none" */
  EXPECT_EQ(format_EVAL_SUMMARY(&m),
            "named right: 0 of 2 (0.0 %), nearest right: 0 of 2 (0.0 %), rank-5: 0 of 2, no cycle: 1, "
            "not enrolled: 0");
}

TEST(EvalMetrics, EveryProbeMissing) {
  const auto g = gallery_of({1, 2});
  const std::vector<EVAL_PROBE> p = {missing("a", 1, "no gait cycle"), missing("b", 2, "no gait cycle"),
                                     missing("c", 2, "could not open"),
                                     missing("d", 5, "could not open", true)};
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, g, p);
  EXPECT_EQ(m.enrolled, 3);
  EXPECT_EQ(m.rank1, 0);
  EXPECT_EQ(m.rank5, 0);
  for (int k = 0; k < EVAL_RANKS; ++k) EXPECT_EQ(m.cmc[k], 0);
  EXPECT_EQ(m.no_cycle, 2);
  EXPECT_EQ(m.unopened, 1);
  EXPECT_EQ(m.unanswered, 3);
  EXPECT_EQ(m.strangers_unanswered, 1);
  EXPECT_EQ(m.confusion.count, (std::vector<int>{0, 0, 1, 0, 0, 2}));
  EXPECT_EQ(m.confusion.strangers, (std::vector<int>{0, 0, 1}));
  EXPECT_TRUE(m.det.empty());
  EXPECT_EQ(m.nearest, (std::vector<int>{-1, -1, -1, -1}));
  EXPECT_EQ(format_EVAL_SUMMARY(&m),
            "named right: 0 of 3 (0.0 %), nearest right: 0 of 3 (0.0 %), rank-5: 0 of 3, no cycle: 2, "
            "not enrolled: 0");
  EVAL_THRESHOLD t;
  threshold_EVAL_METRICS(&t, p, 1000);
  EXPECT_EQ(t.strangers, 0);
  EXPECT_EQ(t.genuine, 0);
  EXPECT_EQ(t.enrolled, 3);
}

TEST(EvalMetrics, OneSubject) {
  const auto g = gallery_of({4});
  std::vector<EVAL_PROBE> p = {probe("a", 4, 4, {{4, 300}}), probe("b", 4, 4, {{4, 100}})};
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, g, p);
  EXPECT_EQ(m.people, 1);
  EXPECT_EQ(m.rank1, 2);
  EXPECT_EQ(m.cmc[0], 2);
  EXPECT_EQ(m.genuine, (std::vector<long>{100, 300}));
  EXPECT_TRUE(m.impostor.empty()) << "nobody else to be confused with";
  EXPECT_TRUE(m.det.empty());
  EXPECT_EQ(m.eer, -1);
  EXPECT_EQ(format_EVAL_SUMMARY(&m),
            "named right: 2 of 2 (100.0 %), nearest right: 2 of 2 (100.0 %), rank-5: 2 of 2, no cycle: 0, "
            "not enrolled: 0");

  /* A stranger brings impostor distances, and with them the trade-off. */
  p.push_back(probe("s", 8, 4, {{4, 200}}, true));
  compute_EVAL_METRICS(&m, g, p);
  EXPECT_EQ(m.impostor, (std::vector<long>{200}));
  ASSERT_EQ(m.det.size(), 4u); /* 99, 100, 200, 300 */
  EXPECT_EQ(m.eer_threshold, 100);
  EXPECT_DOUBLE_EQ(m.eer, 0.25); /* FAR 0, FRR 1/2 at 100; FAR 1, FRR 1/2 at 200 */
}

TEST(EvalMetrics, NoProbes) {
  const auto g = gallery_of({1, 2});
  EVAL_METRICS m;
  m.rank1 = 99; /* stale: must be cleared */
  m.genuine = {1, 2, 3};
  compute_EVAL_METRICS(&m, g, std::vector<EVAL_PROBE>{});
  EXPECT_EQ(m.people, 2);
  EXPECT_EQ(m.probes, 0);
  EXPECT_EQ(m.rank1, 0);
  EXPECT_TRUE(m.genuine.empty());
  EXPECT_TRUE(m.confusion.rows.empty());
  EXPECT_EQ(format_EVAL_SUMMARY(&m),
            "named right: 0 of 0 (0.0 %), nearest right: 0 of 0 (0.0 %), rank-5: 0 of 0, no cycle: 0, "
            "not enrolled: 0");
}

TEST(EvalMetrics, SummaryRoundsToOneDecimal) {
  EVAL_METRICS m;
  m.enrolled = 3;
  m.rank1 = 2;
  m.cmc[0] = 1;
  m.rank5 = 3;
  m.no_cycle = 0;
  EXPECT_EQ(format_EVAL_SUMMARY(&m), "named right: 2 of 3 (66.7 %), nearest right: 1 of 3 (33.3 %), "
                                     "rank-5: 3 of 3, no cycle: 0, not enrolled: 0");
  m.enrolled = 7;
  m.rank1 = 1;
  m.cmc[0] = 6;
  m.rank5 = 1;
  m.no_cycle = 6;
  m.not_enrolled = 2;
  EXPECT_EQ(format_EVAL_SUMMARY(&m), "named right: 1 of 7 (14.3 %), nearest right: 6 of 7 (85.7 %), "
                                     "rank-5: 1 of 7, no cycle: 6, not enrolled: 2");
}

struct HistCase {
  const char *what;
  std::vector<long> genuine, impostor;
  int bins;
  long lo, width;
  std::vector<int> g, i;
};

TEST(EvalMetrics, Histograms) {
  const HistCase cases[] = {
      /* 0..20 in two bins of 11: [0, 11) and [11, 22). */
      {"two bins", {0, 9, 10}, {19, 20}, 2, 0, 11, {3, 0}, {0, 2}},
      /* Fewer values than bins: width 1, one bin a value. */
      {"narrow", {3, 5}, {4}, 10, 3, 1, {1, 0, 1}, {0, 1, 0}},
      {"one value", {42}, {}, 5, 42, 1, {1}, {0}},
      /* 100..250 in bins of 51: [100, 151), [151, 202), [202, 253). */
      {"from the smallest value", {100, 199}, {150, 250}, 3, 100, 51, {1, 1, 0}, {1, 0, 1}},
      {"equal to a bin edge", {0, 10, 20, 29}, {}, 3, 0, 10, {1, 1, 2}, {0, 0, 0}},
      {"zero bins means one", {1, 2}, {3}, 0, 1, 3, {2}, {1}},
  };
  for (const HistCase &c : cases) {
    SCOPED_TRACE(c.what);
    EVAL_HISTOGRAM h;
    make_EVAL_HISTOGRAM(&h, c.genuine, c.impostor, c.bins);
    EXPECT_EQ(h.lo, c.lo);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.genuine, c.g);
    EXPECT_EQ(h.impostor, c.i);
    EXPECT_LE((int)h.genuine.size(), std::max(c.bins, 1));
    EXPECT_EQ(std::accumulate(h.genuine.begin(), h.genuine.end(), 0), (int)c.genuine.size());
    EXPECT_EQ(std::accumulate(h.impostor.begin(), h.impostor.end(), 0), (int)c.impostor.size());
  }
  EVAL_HISTOGRAM h;
  make_EVAL_HISTOGRAM(&h, {}, {}, 10);
  EXPECT_TRUE(h.genuine.empty());
  EXPECT_TRUE(h.impostor.empty());
}

} // namespace
