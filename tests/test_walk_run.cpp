/* The run's colour sweep shared with the decoding thread: every frame's
 * segmentation as the run alone makes it, whatever rows the thread takes
 * and however they change; the share's row count; and closing a run whose
 * thread waits for it. */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_video_util.h"
#include "testutil.h"
#include "settings_text.h"
#include "walk_run.h"

namespace {

using video_test::options;
using video_test::Watchdog;

/* A walk with rows that end in a partial mask word, rendered once. */
class SharedSweep : public ::testing::Test {
 protected:
  static TempDir *dir;
  static std::string walk;
  static void SetUpTestSuite() {
    dir = new TempDir;
    walk = rendered_walk({"3", "1", "--size", "200x150", "--frames", "80"});
    ASSERT_FALSE(walk.empty());
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
};
TempDir *SharedSweep::dir = nullptr;
std::string SharedSweep::walk;

/* Every mask and table the segmentation leaves, and the step's results.
 * (The running averages are compared at the end: between steps the thread
 * may be sweeping the next frame into them.) */
void expect_same_step(const WALK_RUN &a, const WALK_STEP &sa, const WALK_RUN &b,
                      const WALK_STEP &sb) {
  const long n = a.frames;
  ASSERT_EQ(sa.status, sb.status) << "frame " << n;
  ASSERT_EQ(a.frames, b.frames);
  if (sa.status != WALK_FRAME) return;
  const SEGMENTATION &x = a.seg, &y = b.seg;
  expect_same(x.motion_mask, y.motion_mask, "motion mask", n);
  expect_same(x.foreground_mask, y.foreground_mask, "foreground mask", n);
  expect_same(x.shadow_mask, y.shadow_mask, "shadow mask", n);
  expect_same(x.final_mask, y.final_mask, "final mask", n);
  ASSERT_EQ(0, memcmp(x.labels->gs, y.labels->gs, sizeof(int16_t) * x.labels->w * x.labels->h));
  ASSERT_EQ(x.components->count, y.components->count) << "frame " << n;
  ASSERT_EQ(0, memcmp(x.components->comps, y.components->comps,
                      sizeof(CONCOM) * x.components->max_count));
  ASSERT_EQ(x.largest, y.largest) << "frame " << n;
  ASSERT_EQ(sa.results, sb.results) << "frame " << n;
  for (int i = 0; i < sa.results; i++) {
    const GS16IMAGE *p = sa.result[i].signature.image, *q = sb.result[i].signature.image;
    ASSERT_EQ(p == nullptr, q == nullptr);
    if (p) {
      ASSERT_EQ(0, memcmp(p->gs, q->gs, sizeof(int16_t) * p->w * p->h));
    }
  }
}

TEST(ShareRows, FewerAfterAWaitMoreOtherwiseWithinTheFrame) {
  struct Case {
    int rows, h, waited, want;
  };
  static constexpr Case cases[] = {
      {240, 480, 0, 247}, {240, 480, 1, 233},                  /* a 64th of the height */
      {3, 480, 1, 0},     {476, 480, 0, 479},                  /* clamped to 0 .. h-1 */
      {0, 480, 1, 0},     {479, 480, 0, 479}, {10, 30, 0, 11}, /* at least one row */
      {10, 30, 1, 9},     {0, 1, 0, 0},                        /* one row: the run keeps it */
  };
  for (const Case &c : cases)
    EXPECT_EQ(next_share_rows(c.rows, c.h, c.waited), c.want)
        << c.rows << " rows of " << c.h << ", waited " << c.waited;
}

/* The rows the thread takes change every frame, up (the thread must wait
 * for the run's part of the frame before) and down, from none to all; and
 * then adapt as the program lets them. */
TEST_F(SharedSweep, EveryFrameAsTheRunAloneSegmentsIt) {
  Watchdog watchdog(120, "the shared sweep");
  const CONFIG config = default_CONFIG();
  for (bool adapt : {false, true}) {
    SCOPED_TRACE(adapt ? "adapting" : "steered");
    WALK_RUN alone, shared;
    const VIDEO_OPTIONS plain = options(1, 0), queued = options(1, 1);
    ASSERT_EQ(open_WALK_RUN(&alone, walk.c_str(), &config, nullptr, &plain), 0);
    ASSERT_EQ(open_WALK_RUN(&shared, walk.c_str(), &config, nullptr, &queued), 0);
    ASSERT_EQ(share_sweep_WALK_RUN(&shared), 0);
    const int h = shared.picture->h;
    const int schedule[] = {h - 1, 0, 5, h / 2, h, 7, 7, 7, 60, 1, h / 3};
    std::set<int> took;
    for (int i = 0;; i++) {
      if (!adapt) fix_share_rows_WALK_RUN(&shared, schedule[i % std::size(schedule)]);
      WALK_STEP a = step_WALK_RUN(&alone), b = step_WALK_RUN(&shared);
      expect_same_step(alone, a, shared, b);
      const bool more = a.status == WALK_FRAME && b.status == WALK_FRAME;
      if (more && shared.picture->work > 0) took.insert(shared.picture->work);
      free_WALK_STEP(&a);
      free_WALK_STEP(&b);
      if (HasFatalFailure() || !more) break;
    }
    EXPECT_EQ(alone.frames, 80);
    /* At the end the thread has nothing more to sweep. */
    expect_same(alone.seg.background, shared.seg.background, "background", alone.frames);
    expect_same(alone.seg.mean_difference, shared.seg.mean_difference, "mean difference",
                alone.frames);
    /* The thread did sweep, different numbers of rows. */
    EXPECT_GE(took.size(), adapt ? 1u : 3u);
    close_WALK_RUN(&alone);
    close_WALK_RUN(&shared);
  }
}

/* A run closed while the thread waits for the run's part of a frame (it was
 * asked for more rows than it swept last), or without a thread at all,
 * closes at once and leaves nothing behind. */
TEST_F(SharedSweep, ClosingEndsTheThreadsWait) {
  Watchdog watchdog(30, "closing a shared run");
  const CONFIG config = default_CONFIG();
  for (int queue : {1, 0}) {
    WALK_RUN run;
    const VIDEO_OPTIONS o = options(1, queue);
    ASSERT_EQ(open_WALK_RUN(&run, walk.c_str(), &config, nullptr, &o), 0);
    ASSERT_EQ(share_sweep_WALK_RUN(&run), 0);
    fix_share_rows_WALK_RUN(&run, 10);
    for (int i = 0; i < 3; i++) {
      WALK_STEP step = step_WALK_RUN(&run);
      ASSERT_EQ(step.status, WALK_FRAME);
      free_WALK_STEP(&step);
    }
    fix_share_rows_WALK_RUN(&run, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close_WALK_RUN(&run);
    EXPECT_EQ(run.share, nullptr);
  }
}

/* The run takes the disc for its own frames' height once, when the first
 * frame is known: 150 rows give 1, a "morphradius" given wins, and the
 * follower's edge follows the disc. */
TEST_F(SharedSweep, TheRunsDiscFollowsItsFrames) {
  for (const auto &[text, radius] : {std::pair<const char *, int>{"", 1}, {"morphradius 3", 3}}) {
    SCOPED_TRACE(text);
    const CONFIG config = config_of_text(text);
    WALK_RUN run;
    ASSERT_EQ(open_WALK_RUN(&run, walk.c_str(), &config, nullptr, nullptr), 0);
    EXPECT_EQ(run.h, 150);
    EXPECT_EQ(config.segment.morph_radius_px, text[0] ? 3 : 4);
    WALK_STEP step = step_WALK_RUN(&run);
    ASSERT_EQ(step.status, WALK_FRAME);
    free_WALK_STEP(&step);
    EXPECT_EQ(run.config.segment.morph_radius_px, radius);
    EXPECT_EQ(run.follower.config.edge_px, radius);
    EXPECT_EQ(run.follower.one.capture.rules.edge_px, radius);
    close_WALK_RUN(&run);
  }
}

/* What a run without a window came to, as its first signature or why not. */
TEST(WalkOutcome, FirstSignatureOrWhyNot) {
  const auto result = [](bool image, const char *why_not) {
    WALK_RESULT r = {};
    r.signature.image = image ? create_GS16IMAGE(4, 4) : nullptr;
    r.why_not = why_not;
    return r;
  };
  const struct {
    const char *name;
    int opened;
    std::vector<std::pair<bool, const char *>> results; /* image?, why_not */
    const char *why;                                    /* nullptr: the first has a signature */
  } cases[] = {
      {"unopened", 0, {}, "could not open"},
      {"no result", 1, {}, "no gait cycle"},
      {"first without, with a reason", 1, {{false, "too few frames"}, {true, nullptr}},
       "too few frames"},
      {"first without, no reason", 1, {{false, nullptr}}, "no signature"},
      {"first with", 1, {{true, nullptr}, {false, "later"}}, nullptr},
  };
  for (const auto &c : cases) {
    WALK_OUTCOME out;
    out.opened = c.opened;
    for (const auto &[image, why_not] : c.results) out.results.push_back(result(image, why_not));
    const char *why = "unchanged";
    const SIGNATURE *sig = first_signature_WALK_OUTCOME(&out, &why);
    if (c.why) {
      EXPECT_EQ(sig, nullptr) << c.name;
      EXPECT_STREQ(why, c.why) << c.name;
    } else {
      EXPECT_EQ(sig, &out.results[0].signature) << c.name;
      EXPECT_STREQ(why, "unchanged") << c.name;
    }
    free_WALK_OUTCOME(&out);
    EXPECT_TRUE(out.results.empty()) << c.name;
  }
}

}  // namespace
