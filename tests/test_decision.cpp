/* The decision unit: which rule applies for the keys, the source, a
 * projection and the gallery's people and scale; each rule's answer on its
 * cases, the bound it reports (the answer stands exactly when the judged
 * value is within it) and its words; the whole rule's bounds and clear
 * match at their edges. */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "decision.h"

namespace {

/* The defaults' keys, as settings.txt gives them. */
DECISION_RULES defaults() {
  DECISION_RULES r;
  // Many expected figures below rest on these values: 70 % of 150000 gives the plain bound of
  // 105000, while 150000 is where the raised bound starts. Changing one means working out the
  // tables and their strings again.
  r.reject = 150000;
  r.reject_steps = 2;
  r.reject_ratio_percent = 60;
  r.clear_from_percent = 70;
  r.part_match = true;
  // At 0 a plain video is not judged by a share of the gallery's scale, so it falls to the whole
  // rule; the two shares below apply to silhouettes and projections.
  r.accept_percent = 0;
  r.accept_silhouettes_percent = 65;
  r.accept_projected_percent = 75;
  return r;
}

// The default arguments describe the simplest query: the vote and the nearest entry agree on
// subject 3, -1 says that no other subject was compared, and 0 that no step distance was measured.
JUDGED judged(long value, long other = -1, long steps = 0, int answer = 3, int subject = 3) {
  JUDGED in;
  in.answer = answer;
  in.subject = subject;
  in.value = value;
  in.other = other;
  in.step_distance = steps;
  return in;
}

/* ------------------------------------------------------------ which rule */

TEST(Decision, WhichRuleAppliesByKeysSourceProjectionAndGallery) {
  struct Case {
    const char *what;
    DECISION_RULES r;
    int people;
    long scale;
    DECISION_RULE rule;
    const char *key;
    // The first two are checked for every rule but the closed one. The last is true in a single
    // row, where a projection falls back on the scale it kept.
    bool whole_signatures, plain_only, kept;
    long judged_scale; /* the scale rule's */
    // Compared, like the scale before it, in the RULE_SCALE rows alone; the 65 and 75 in rows with
    // another rule are not checked.
    int percent;
  };
  DECISION_RULES video = defaults(), silhouettes = defaults(), projected = defaults();
  silhouettes.silhouettes = true;
  projected.projected = true;
  // Unlike every gallery scale in the table, so the row with two people shows which one was taken:
  // it passes 900000 and expects 500000.
  projected.kept_scale = 500000;
  // Copied after the projection and its kept scale are set, so the closed set has to win over a
  // rule that could otherwise judge.
  DECISION_RULES closed = projected;
  closed.closed_set = true;
  DECISION_RULES reject0 = video;
  reject0.reject = 0;
  DECISION_RULES whole_match = video;
  whole_match.part_match = false;
  DECISION_RULES accept60 = video;
  accept60.accept_percent = 60;
  DECISION_RULES silhouettes0 = silhouettes;
  silhouettes0.accept_silhouettes_percent = 0;
  DECISION_RULES projected0 = projected;
  projected0.accept_projected_percent = 0;
  DECISION_RULES unkept = projected;
  // -1 stands for a projection without a kept scale. With one person there is then no scale at
  // all, and the plain bound takes over.
  unkept.kept_scale = -1;
  // Too few people sends silhouettes back to "reject", and 0 there turns nobody away, although
  // acceptsilhouettes is still 65.
  DECISION_RULES tiny_reject0 = silhouettes;
  tiny_reject0.reject = 0;
  const Case cases[] = {
      {"a video: the whole rule on the whole signatures", video, 30, -1, RULE_WHOLE, "reject",
       true, false, false, -1, 0},
      {"... compared whole: on its own distances", whole_match, 30, -1, RULE_WHOLE, "reject",
       false, false, false, -1, 0},
      {"... reject 0: nobody is turned away", reject0, 30, -1, RULE_CLOSED, "reject", false,
       false, false, -1, 0},
      {"... accept 60: the gallery's scale", accept60, 30, 400000, RULE_SCALE, "accept", false,
       false, false, 400000, 60},
      {"silhouettes: the gallery's scale", silhouettes, 30, 280000, RULE_SCALE,
       "acceptsilhouettes", false, false, false, 280000, 65},
      {"... acceptsilhouettes 0: the whole rule", silhouettes0, 30, 280000, RULE_WHOLE, "reject",
       true, false, false, -1, 0},
      {"... one person: the whole signatures' plain bound", silhouettes, 1, -1, RULE_WHOLE,
       "acceptsilhouettes", true, true, false, -1, 65},
      {"... seven people: still too few", silhouettes, FEWEST_PEOPLE_FOR_SCALE - 1, 900000,
       RULE_WHOLE, "acceptsilhouettes", true, true, false, -1, 65},
      {"... eight: their own scale", silhouettes, FEWEST_PEOPLE_FOR_SCALE, 900000, RULE_SCALE,
       "acceptsilhouettes", false, false, false, 900000, 65},
      {"... too few and reject 0: nobody is turned away", tiny_reject0, 2, 900000, RULE_CLOSED,
       "reject", true, true, false, -1, 65},
      {"a projection: the gallery's scale", projected, 30, 600000, RULE_SCALE, "acceptprojected",
       false, false, false, 600000, 75},
      {"... two people: the projection's kept scale", projected, 2, 900000, RULE_SCALE,
       "acceptprojected", false, false, true, 500000, 75},
      {"... one person, no kept scale: the plain bound", unkept, 1, -1, RULE_WHOLE,
       "acceptprojected", true, true, false, -1, 75},
      {"... acceptprojected 0: nobody is turned away", projected0, 30, 600000, RULE_CLOSED,
       "acceptprojected", false, false, false, -1, 0},
      {"closedset 1, whatever else", closed, 1, -1, RULE_CLOSED, "closedset", false, false, false,
       -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const DECISION d = make_DECISION(&c.r, c.people, c.scale);
    EXPECT_EQ(d.rule, c.rule);
    EXPECT_STREQ(d.key, c.key);
    // A closed rule turns nobody away by its bound, so what the table holds in these two columns
    // for such rows has no effect.
    if (d.rule != RULE_CLOSED) {
      EXPECT_EQ(d.whole_signatures, c.whole_signatures);
      EXPECT_EQ(d.plain_only, c.plain_only);
    }
    // Here kept_scale is a flag saying that the projection's scale was used, while the field of
    // the same name in DECISION_RULES is the scale itself.
    EXPECT_EQ(d.kept_scale, c.kept);
    if (c.rule == RULE_SCALE) {
      EXPECT_EQ(d.scale, c.judged_scale);
      EXPECT_EQ(d.percent, c.percent);
    }
    // The count has to survive into the decision, because the reasons and summaries quote it, as
    // in "the gallery holds 2 people".
    EXPECT_EQ(d.people, c.people);
  }
  /* No rules: nobody is turned away. */
  EXPECT_EQ(make_DECISION(nullptr, 3, 100).rule, RULE_CLOSED);
  /* The scale is made only where a share of it may judge. */
  EXPECT_TRUE(wants_scale_DECISION(&silhouettes));
  EXPECT_TRUE(wants_scale_DECISION(&projected));
  EXPECT_FALSE(wants_scale_DECISION(&video));
  EXPECT_FALSE(wants_scale_DECISION(&silhouettes0));
  // The projection's share is still 75 here; the closed set alone makes the scale unneeded.
  EXPECT_FALSE(wants_scale_DECISION(&closed));
  EXPECT_FALSE(wants_scale_DECISION(nullptr));
}

/* ------------------------------------------------------- answers and words */

/* Each rule's cases: the answer, the bound, and the line that says why. */
TEST(Decision, EachRuleJudgesAndSaysWhy) {
  DECISION_RULES video = defaults(), silhouettes = defaults(), projected = defaults();
  silhouettes.silhouettes = true;
  projected.projected = true;
  // 75 % of this is 450000, the bound expected when the gallery holds one person.
  projected.kept_scale = 600000;
  DECISION_RULES closed = video;
  closed.closed_set = true;
  DECISION_RULES plain_rule = video;
  // Without a ratio there is no clear match to ask for, so the lower plain bound of 105000 drops
  // out and the raised bound decides alone: 150000, or 2 x 90000 = 180000 for the walk with long
  // steps.
  plain_rule.reject_ratio_percent = 0;
  plain_rule.part_match = false;
  const DECISION whole = make_DECISION(&video, 30, -1);
  const DECISION steps_only = make_DECISION(&plain_rule, 30, -1);
  // 75 % of 639211 is 479408.25, and the bound is rounded down to 479408. The case at exactly that
  // value shows that the bound itself is still accepted.
  const DECISION scale = make_DECISION(&projected, 30, 639211);
  const DECISION kept = make_DECISION(&projected, 1, -1);
  // The 700000 given here is not used: two people are too few for a scale, so the plain bound of
  // 105000 judges, and no clear match can raise it.
  const DECISION few = make_DECISION(&silhouettes, 2, 700000);
  const DECISION open = make_DECISION(&closed, 30, -1);
  DECISION_RULES unkept = projected;
  unkept.kept_scale = -1;
  const DECISION unkept_few = make_DECISION(&unkept, 1, -1);
  struct Case {
    const char *what;
    // Points at the decisions above, which several rows share; they must stay alive for as long as
    // the table is used.
    const DECISION *d;
    JUDGED in;
    int accepted;
    // The bound that applied to this very query, not a fixed one: 98000 against 400000 is clear
    // and reports 150000, while 98000 with nobody else reports 105000.
    long bound;
    // A null pointer means that the words are not checked for that row; the answer and the bound
    // still are.
    const char *why;
  };
  // The percentages in the words are the value over the next person's distance: 120000 of 292000
  // is 41 %, which is clear, and 120000 of 160000 is 75 %, which is not. When the vote names
  // someone other than the nearest subject, the bound stays at 105000, even though 1000 is just 1
  // % of 100000.
  const Case cases[] = {
      {"whole, within the plain bound", &whole, judged(98000, 400000), 1, 150000,
       "subject 3: nearest at 98000 of the whole signatures, accepted up to 105000, and as a clear "
       "match up to 150000 (\"reject\", \"clearfrom\", \"rejectratio\")"},
      {"... with nobody else", &whole, judged(98000), 1, 105000,
       "subject 3: nearest at 98000 of the whole signatures, accepted up to 105000 (\"reject\", "
       "\"clearfrom\")"},
      {"whole, above it but clear", &whole, judged(120000, 292000), 1, 150000,
       "subject 3: nearest at 120000 of the whole signatures, above 105000 but clear (41 % of "
       "the next person's 292000, at most 60 %), accepted up to 150000 (\"reject\", "
       "\"rejectratio\")"},
      {"whole, above it and not clear", &whole, judged(120000, 160000), 0, 105000,
       "unknown: nearest subject 3 at 120000 of the whole signatures, above 105000 and not clear "
       "(75 % of the next person's 160000, at most 60 %) (\"reject\", \"rejectratio\")"},
      {"whole, nobody else to be clear against", &whole, judged(120000), 0, 105000,
       "unknown: nearest subject 3 at 120000 of the whole signatures, above 105000 and not clear "
       "(nobody else to be clear against, at most 60 %) (\"reject\", \"rejectratio\")"},
      {"whole, beyond the raised bound", &whole, judged(230520, 900000), 0, 150000,
       "unknown: nearest subject 3 at 230520 of the whole signatures, accepted up to 150000 when "
       "clear (\"reject\")"},
      {"whole, raised by the walk's own steps", &whole, judged(180000, 900000, 95000), 1, 190000,
       "subject 3: nearest at 180000 of the whole signatures, above 105000 but clear (20 % of "
       "the next person's 900000, at most 60 %), accepted up to 190000, 2 x its own step "
       "distance (\"reject\", \"rejectratio\", \"rejectsteps\")"},
      {"whole, the vote outvoted the nearest", &whole, judged(1000, 100000, 0, 2, 1), 1, 105000,
       "subject 2: nearest (subject 1) at 1000 of the whole signatures, accepted up to 105000 "
       "(\"reject\", \"clearfrom\")"},
      {"the raised bound alone, on the match's own distances", &steps_only,
       judged(170000, -1, 90000), 1, 180000,
       "subject 3: nearest at 170000, accepted up to 180000, 2 x its own step distance "
       "(\"reject\", \"rejectsteps\")"},
      {"... beyond it", &steps_only, judged(150001), 0, 150000,
       "unknown: nearest subject 3 at 150001, accepted up to 150000 (\"reject\")"},
      {"a share of the gallery's scale, within", &scale, judged(332000), 1, 479408,
       "subject 3: nearest at 0.52 of the gallery's scale (d=332000 of 639211), accepted up to "
       "0.75 (\"acceptprojected\")"},
      {"... beyond", &scale, judged(837000, -1, 0, 1, 1), 0, 479408,
       "unknown: nearest subject 1 at 1.31 of the gallery's scale (d=837000 of 639211), accepted "
       "up to 0.75 (\"acceptprojected\")"},
      {"... at the bound: it stands", &scale, judged(479408), 1, 479408, nullptr},
      {"the projection's kept scale for one person", &kept, judged(700000, -1, 0, 1, 1), 0,
       450000,
       "unknown: nearest subject 1 at 1.17 of the projection's kept scale (d=700000 of 600000; "
       "the gallery holds 1 person, too few for a scale), accepted up to 0.75 "
       "(\"acceptprojected\")"},
      {"a projection that keeps no scale: the plain bound, and how to keep one", &unkept_few,
       judged(194999), 0, 105000,
       "unknown: nearest subject 3 at 194999 of the whole signatures, accepted up to 105000, as "
       "the gallery holds 1 person, too few for a scale, and projection.bin keeps none (learn it "
       "again with ambulo-train to keep one) (\"acceptprojected\", \"reject\")"},
      {"too few people: the plain bound on the whole signatures", &few, judged(160000, 200000),
       0, 105000,
       "unknown: nearest subject 3 at 160000 of the whole signatures, accepted up to 105000, as "
       "the gallery holds 2 people, too few for a scale (\"acceptsilhouettes\", \"reject\")"},
      {"... within it, however near the other", &few, judged(100000, 100001), 1, 105000, nullptr},
      {"a closed set", &open, judged(99999999), 1, LONG_MAX,
       "subject 3: nobody is turned away (\"closedset 1\")"},
      {"no distance could be measured: nobody, in a closed set too", &open, judged(NO_DISTANCE), 0,
       -1,
       "unknown: no distance to subject 3 could be measured (not a finite number), and such names "
       "nobody"},
      {"... nor by a share of a scale", &scale, judged(NO_DISTANCE), 0, -1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const JUDGEMENT j = judge_DECISION(c.d, &c.in);
    // Set for a distance that could not be measured too: that query was judged and refused, which
    // differs from never having been judged.
    EXPECT_EQ(j.judged, 1);
    EXPECT_EQ(j.accepted, c.accepted);
    EXPECT_EQ(j.bound, c.bound);
    EXPECT_EQ(j.value, c.in.value);
    // The verdict follows from the acceptance alone, so a closed set can still say "unknown" when
    // there is no distance.
    EXPECT_STREQ(verdict_JUDGEMENT(&j), c.accepted ? "named" : "unknown");
    if (c.why) {
      EXPECT_EQ(why_JUDGEMENT(c.d, &j), c.why);
    }
  }
  EXPECT_STREQ(verdict_JUDGEMENT(nullptr), "");
  // A judgement nobody filled in has an empty verdict, so it cannot be mistaken for an "unknown".
  const JUDGEMENT none;
  EXPECT_STREQ(verdict_JUDGEMENT(&none), "");
}

/* The bound a judgement reports is the rule's own: whatever the value, the
 * other distance and the steps, the answer stands exactly when the value
 * is within it. */
TEST(Decision, TheBoundSaysWhatStands) {
  // The fixed seed gives the same stream of numbers on every run, and the round number in the
  // failure message tells which draw broke the rule.
  std::mt19937 rng(42);
  for (int round = 0; round < 4000; ++round) {
    DECISION_RULES r;
    // Starts at 1, as 0 would mean no rejection; the tables cover that case.
    r.reject = 1 + (long)(rng() % 2000);
    r.reject_steps = (int)(rng() % 4);
    r.reject_ratio_percent = rng() % 3 ? (int)(rng() % 120) : 0;
    // Runs from -10 to 119, so shares outside 0 to 100 % are drawn as well.
    r.clear_from_percent = (int)(rng() % 130) - 10;
    r.part_match = rng() % 2;
    r.silhouettes = rng() % 2;
    r.accept_silhouettes_percent = rng() % 2 ? (int)(rng() % 120) : 0;
    // From 1 to 12 people, on both sides of the eight that a gallery needs for its own scale.
    const int people = 1 + (int)(rng() % 12);
    const long scale = rng() % 4 ? (long)(rng() % 5000) : -1;
    const DECISION d = make_DECISION(&r, people, scale);
    // Values reach 5999, while the raised bound can reach 3 x 1499 = 4497, so answers fall on both
    // sides of it.
    const JUDGED in = judged((long)(rng() % 6000), rng() % 4 ? (long)(rng() % 6000) : -1,
                             (long)(rng() % 1500));
    const JUDGEMENT j = judge_DECISION(&d, &in);
    // Compares with the bound the judgement reported instead of working the rule out again, so it
    // holds for whichever rule was chosen. The first mismatch ends the test.
    ASSERT_EQ(j.accepted, in.value <= j.bound ? 1 : 0)
        << "round " << round << ": " << why_JUDGEMENT(&d, &j);
  }
}

/* ------------------------------------------------ the whole rule's bounds */

/* The raised bound: reject, raised to steps x the walk's own step distance
 * when that is larger. */
TEST(Decision, TheStepDistanceRaisesTheBound) {
  // A reject of 0 means no rejection, not a bound of zero, so steps must not raise it: 6 x 50000
  // would give 300000, yet 0 is expected. In the last row the product does not fit a long and must
  // stop at LONG_MAX instead of wrapping round.
  const struct {
    const char *what;
    long reject;
    int steps;
    long step_distance, want;
  } cases[] = {
      {"no rejection stays none", 0, 6, 50000, 0},
      {"no steps measured: reject", 160000, 6, 0, 160000},
      {"no steps rule: reject", 160000, 0, 50000, 160000},
      {"a negative steps rule counts as none", 160000, -2, 50000, 160000},
      {"steps well within: reject", 160000, 6, 20000, 160000},
      {"steps exactly at reject", 160000, 4, 40000, 160000},
      {"steps beyond: steps x the step distance", 160000, 6, 50000, 300000},
      {"too large to hold: as far as can be", 1, INT_MAX, LONG_MAX / 2, LONG_MAX},
  };
  for (const auto &c : cases)
    EXPECT_EQ(raised_bound_DECISION(c.reject, c.steps, c.step_distance), c.want) << c.what;
}

/* The plain bound: "clearfrom" % of "reject", rounded down, at least 1. */
TEST(Decision, ThePlainBoundIsAShareOfReject) {
  // A share of 0 % still gives 1, because a result of 0 would read as no rejection. In the last
  // row the expected value is split into hundreds and remainder, since LONG_MAX * 99 would itself
  // overflow; the split gives the same rounded-down result.
  const struct {
    const char *what;
    long reject;
    int from;
    long want;
  } cases[] = {
      {"100 %: reject itself", 150000, 100, 150000},
      {"70 %", 150000, 70, 105000},
      {"... rounded down", 150001, 70, 105000},
      {"0 %: still a bound", 150000, 0, 1},
      {"below 0 % counts as 0", 150000, -5, 1},
      {"above 100 % counts as 100", 150000, 250, 150000},
      {"no rejection", 0, 70, 0},
      {"no overflow near the top", LONG_MAX, 99, LONG_MAX / 100 * 99 + LONG_MAX % 100 * 99 / 100},
  };
  for (const auto &c : cases)
    EXPECT_EQ(plain_bound_DECISION(c.reject, c.from), c.want) << c.what;
}

/* Beyond the plain bound, a match within the raised one stands only when it
 * is clear: at most "rejectratio" % of the nearest other subject's
 * distance. */
TEST(Decision, TheRaisedBoundNeedsAClearMatch) {
  /* plain 100, raised to 300 by the walk's steps (3 x 100) */
  auto rule = [](long reject, int ratio, int steps) {
    // The fields not set here keep their defaults. The first case needs a plain bound equal to
    // reject, so it also depends on the default of clear_from_percent.
    DECISION_RULES r;
    r.reject = reject;
    r.reject_steps = steps;
    r.reject_ratio_percent = ratio;
    return make_DECISION(&r, 2, -1);
  };
  // The last two pair a reject of 1 with INT_MAX steps, so a huge step distance pushes the raised
  // bound to LONG_MAX and the ratio alone decides.
  const DECISION clear = rule(100, 60, 3), alone = rule(100, 0, 0), top = rule(1, 60, INT_MAX),
                 half = rule(1, 50, INT_MAX);
  // 150 is exactly 60 % of 250 and stands; 151 is just over and does not. In the last two rows 100
  // x the distance would overflow a long. LONG_MAX is odd, so LONG_MAX / 2 is exactly half of
  // LONG_MAX - 1, and one more is already past 50 %.
  const struct {
    const char *what;
    const DECISION *d;
    long nearest, other, steps;
    // The opposite sense of the other tables: 1 means turned away, hence the negation in the
    // check.
    int unknown;
  } cases[] = {
      {"within reject: no matter how close the next", &clear, 100, 100, 100, 0},
      {"beyond reject, clear at the bound", &clear, 150, 250, 100, 0},
      {"beyond reject, just not clear", &clear, 151, 250, 100, 1},
      {"no other subject compared: not clear", &clear, 150, -1, 100, 1},
      {"at the raised bound, clear", &clear, 300, 1000, 100, 0},
      {"beyond the raised bound, however clear", &clear, 301, 100000, 100, 1},
      {"no clear rule: reject alone", &alone, 150, 100000, 100, 1},
      {"past plain products: exact", &top, LONG_MAX / 2, LONG_MAX - 1, LONG_MAX, 0},
      {"... and just past the bound", &half, LONG_MAX / 2 + 1, LONG_MAX - 1, LONG_MAX, 1},
  };
  for (const auto &c : cases) {
    const JUDGED in = judged(c.nearest, c.other, c.steps);
    EXPECT_EQ(!judge_DECISION(c.d, &in).accepted, c.unknown) << c.what;
  }
  // Reject keeps its default here. The distance equals the next person's, so it is not clear at 60
  // %, and it must be accepted all the same.
  DECISION_RULES none;
  none.reject_ratio_percent = 60;
  const DECISION never = make_DECISION(&none, 2, -1);
  const JUDGED far = judged(5000, 5000, 300);
  EXPECT_TRUE(judge_DECISION(&never, &far).accepted) << "no rejection: never";
}

/* A sweep moves the bound and keeps the rest of the rule. */
TEST(Decision, ASweepMovesTheBound) {
  DECISION_RULES video = defaults(), projected = defaults();
  projected.projected = true;
  // The scale rule starts with a bound of 750, 75 % of 1000.
  const DECISION whole = make_DECISION(&video, 30, -1), scale = make_DECISION(&projected, 30, 1000);
  // The new bound is a distance for both rules, also for the one that had a share of a scale.
  const DECISION w = with_bound_DECISION(&whole, 200000), s = with_bound_DECISION(&scale, 300);
  EXPECT_EQ(w.reject, 200000);
  EXPECT_EQ(w.reject_ratio_percent, 60);
  EXPECT_EQ(w.clear_from_percent, 70);
  // Both values lie within the old bound of 750, so refusing 301 proves that the new bound is the
  // one in force.
  const JUDGED at = judged(300), past = judged(301);
  EXPECT_TRUE(judge_DECISION(&s, &at).accepted);
  EXPECT_FALSE(judge_DECISION(&s, &past).accepted);
  // A sweep that reaches 0 ends in the closed rule, in keeping with "reject 0", and not in a bound
  // that refuses everyone.
  EXPECT_EQ(with_bound_DECISION(&whole, 0).rule, RULE_CLOSED);
}

/* Each rule in the words of a summary. */
TEST(Decision, EachRuleInWords) {
  DECISION_RULES video = defaults(), silhouettes = defaults(), projected = defaults(),
                 closed = defaults(), steps_only = defaults();
  silhouettes.silhouettes = true;
  projected.projected = true;
  // 75 % of this is the 480000 in the words for one person.
  projected.kept_scale = 640000;
  closed.closed_set = true;
  steps_only.reject_ratio_percent = 0;
  steps_only.part_match = false;
  DECISION_RULES reject0 = video;
  reject0.reject = 0;
  const struct {
    // Held by value, as each decision is made inside the table itself and has no other owner.
    DECISION d;
    // The owner's name put before "scale" when the gallery's own scale judges, as in "090's
    // scale". There 65 % of 283854 is 184505.1, printed as 184505.
    const char *of, *want;
  } cases[] = {
      {make_DECISION(&video, 30, -1), "the gallery's",
       "distance <= 105000, or up to 150000 or 2 x its own step distance when at most 60 % of the "
       "next person's on the whole signatures (\"reject\")"},
      {make_DECISION(&steps_only, 30, -1), "the gallery's",
       "distance <= 150000 or 2 x its own step distance (\"reject\")"},
      {make_DECISION(&silhouettes, 73, 283854), "090's",
       "distance <= 184505 (65 % of 090's scale, 283854; \"acceptsilhouettes\")"},
      {make_DECISION(&silhouettes, 3, 900000), "the gallery's",
       "distance <= 105000 on the whole signatures (the gallery holds 3 people, too few for a "
       "scale; \"acceptsilhouettes\", \"reject\")"},
      {make_DECISION(&projected, 1, -1), "the gallery's",
       "distance <= 480000 (75 % of the projection's kept scale, 640000: the gallery holds 1 "
       "person, too few for a scale; \"acceptprojected\")"},
      {make_DECISION(&closed, 30, -1), "the gallery's", "nobody is turned away (\"closedset 1\")"},
      {make_DECISION(&reject0, 30, -1), "the gallery's", "nobody is turned away (\"reject 0\")"},
  };
  for (const auto &c : cases) EXPECT_EQ(words_DECISION(&c.d, c.of), c.want);
}

}  // namespace
