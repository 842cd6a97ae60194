/* The gait-cycle state machine and the signature capture. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstring>
#include <vector>

#include "avdb.h"
#include "gait.h"
#include "settings_text.h"
#include "testutil.h"
#include "walk_run.h"

namespace {

GAIT_TRACK fresh_track() { return GAIT_TRACK{0, -1, 10000, -1}; }

TEST(GaitTransition, AFreshTrackWaitsWithNoWidthSeen) {
  const GAIT_TRACK t = start_GAIT_TRACK(), want = fresh_track();
  EXPECT_EQ(t.state, want.state);
  EXPECT_EQ(t.old_width, want.old_width);
  EXPECT_EQ(t.min_width, want.min_width);
  EXPECT_EQ(t.max_width, want.max_width);
}

struct WidthRun {
  std::vector<int> states;
  std::vector<int> captured; /* 1-based frame numbers */
  std::vector<int> ended;
};

WidthRun run_widths(const std::vector<int> &widths) {
  WidthRun r;
  GAIT_TRACK t = fresh_track();
  for (size_t i = 0; i < widths.size(); i++) {
    GAIT_STEP s = gait_transition(t, (int16_t)widths[i]);
    t = s.track;
    r.states.push_back(t.state);
    if (s.action == GAIT_CAPTURE) r.captured.push_back((int)i + 1);
    if (s.action == GAIT_END_CYCLE) r.ended.push_back((int)i + 1);
  }
  return r;
}

std::vector<int> repeat(const std::vector<int> &period, size_t n) {
  std::vector<int> v;
  while (v.size() < n) v.push_back(period[v.size() % period.size()]);
  return v;
}

TEST(GaitTransition, OneCycleOfARegularWalk) {
  WidthRun r = run_widths(repeat({10, 20, 30, 40, 30, 20}, 26));
  const std::vector<int> expected = {0, -1, -1, -1, -4, -4, -4, 1,  1,  1,  2,  2,  2,
                                     3, 3,  3,  4,  4,  4,  -5, -5, -5, -6, -6, -6, -5};
  EXPECT_EQ(r.states, expected);
  std::vector<int> captured;
  for (int f = 8; f <= 19; f++) captured.push_back(f);
  EXPECT_EQ(r.captured, captured);
  EXPECT_EQ(r.ended, std::vector<int>{20});
}

TEST(GaitTransition, NeverCapturesTwice) {
  WidthRun r = run_widths(repeat({10, 20, 30, 40, 30, 20}, 200));
  EXPECT_EQ(r.ended.size(), 1u);
  EXPECT_EQ(r.captured.size(), 12u);
}

TEST(GaitTransition, ShallowSwingsNeverStartACapture) {
  WidthRun r = run_widths(repeat({20, 30, 40, 30}, 100));
  EXPECT_TRUE(r.captured.empty());
  for (int s : r.states) EXPECT_LE(s, 0);
}

TEST(GaitTransition, FirstFrameNeverChangesTheState) {
  for (int w : {0, 1, 50, 639, -640}) {
    GAIT_STEP s = gait_transition(fresh_track(), (int16_t)w);
    EXPECT_EQ(s.track.state, 0) << w;
    EXPECT_EQ(s.track.old_width, w);
  }
}

TEST(GaitTransition, ConstantWidthKeepsEveryState) {
  for (int state : {0, -1, -2, -4, 1, 2, 3, 4, -5, -6}) {
    GAIT_TRACK t{(int8_t)state, 25, 10, 40};
    GAIT_STEP s = gait_transition(t, 25);
    EXPECT_EQ(s.track.state, state);
    EXPECT_EQ(s.action, state > 0 ? GAIT_CAPTURE : GAIT_NONE);
  }
}

TEST(GaitTransition, UnknownStatesReturnToZero) {
  for (int state : {-3, 5, 100, -100}) {
    GAIT_TRACK t{(int8_t)state, 25, 10, 40};
    EXPECT_EQ(gait_transition(t, 30).track.state, 0);
  }
}

TEST(GaitTransition, ExtremesAreUpdatedBeforeTheTest) {
  /* In state -4 a new maximum raises max_width first: 30 after 20 with
   * max 40 is narrow (90 < 80 is false) — no capture. */
  GAIT_TRACK t{-4, 20, 10, 40};
  EXPECT_EQ(gait_transition(t, 30).track.state, -4);
  t = GAIT_TRACK{-4, 20, 10, 40};
  EXPECT_EQ(gait_transition(t, 26).track.state, 1); /* 78 < 80 */
  /* State 1 tracks only the maximum. */
  GAIT_STEP s = gait_transition(GAIT_TRACK{1, 20, 10, 40}, 5);
  EXPECT_EQ(s.track.min_width, 10);
  EXPECT_EQ(s.track.max_width, 40);
}

/* A run with one labelled box in the label image, as the segmentation
 * leaves it, following the original rules (every component is followed,
 * one component is the silhouette). */
struct CaptureFixture : ::testing::Test {
  WALK_RUN run;
  std::string settings = "people 0 parts 0 cycles 0 tracks 0"; /* the original rules */
  CONFIG config;                                               /* the settings' */
  void SetUp() override {
    memset(&run, 0, sizeof run);
    run.log = stderr;
    configure();
    run.seg.labels = create_GS16IMAGE(320, 240);
    run.seg.components = create_CCAOBJS(100);
    ASSERT_TRUE(run.seg.labels && run.seg.components);
    for (int y = 50; y <= 169; y++)
      for (int x = 100; x <= 139; x++) run.seg.labels->gs[y * 320 + x] = 1;
    run.seg.components->count = 1;
    run.seg.components->comps[0] = CONCOM{40 * 120, 120, 105, 100, 139, 50, 169};
    run.seg.largest = 0;
  }
  void TearDown() override { close_WALK_RUN(&run); }
  /* The run starts again, keeping to the settings as they are now. */
  void configure() {
    config = config_of_text(settings);
    run.config = config;
    free_FOLLOWER(&run.follower);
    start_FOLLOWER(&run.follower, &config.follow, stderr, 0, 0);
  }
  void gait_step() {
    WALK_STEP step;
    memset(&step, 0, sizeof step);
    step_FOLLOWER(&run.follower, &run.seg, &step);
    EXPECT_EQ(step.results, 0);
  }
};

TEST_F(CaptureFixture, FirstCaptureFrameFixesGeometryAndAnchor) {
  run.follower.one.capture.gait.state = 1; /* capturing, width unchanged */
  run.follower.one.capture.gait.old_width = 39;
  run.follower.one.capture.gait.min_width = 10;
  run.follower.one.capture.gait.max_width = 60;
  testing::internal::CaptureStderr();
  gait_step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " compos = (59, 74)\n");
  ASSERT_NE(run.follower.one.capture.silhouette, nullptr);
  ASSERT_NE(run.follower.one.capture.sum, nullptr);
  EXPECT_EQ(run.follower.one.capture.silhouette->w, 117);
  EXPECT_EQ(run.follower.one.capture.silhouette->h, 158);
  EXPECT_EQ(run.follower.one.capture.sum->w, 117);
  EXPECT_EQ(run.follower.one.capture.sum->h, 158);
  EXPECT_EQ(run.follower.one.capture.anchor_x, 59);
  EXPECT_EQ(run.follower.one.capture.anchor_y, 74);
  /* The box lands with its top-left corner at (39, 19). */
  const GS16IMAGE *s = run.follower.one.capture.silhouette;
  EXPECT_EQ(s->gs[19 * 117 + 39], 255);
  EXPECT_EQ(s->gs[18 * 117 + 39], 0);
  EXPECT_EQ(s->gs[19 * 117 + 38], 0);
  EXPECT_EQ(s->gs[(19 + 119) * 117 + 39 + 39], 255);
  EXPECT_EQ(s->gs[(19 + 120) * 117 + 39 + 39], 0);
  EXPECT_EQ(run.follower.one.capture.sum->gs[19 * 117 + 39], 255);

  /* A second frame adds into the signature; the anchor message is not repeated. */
  testing::internal::CaptureStderr();
  gait_step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(run.follower.one.capture.sum->gs[19 * 117 + 39], 510);
}

TEST_F(CaptureFixture, LongCaptureSaturatesInsteadOfWrapping) {
  run.follower.one.capture.gait.state = 1;
  run.follower.one.capture.gait.old_width = 39;
  run.follower.one.capture.gait.max_width = 60;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200; i++) gait_step();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.follower.one.capture.sum->gs[19 * 117 + 39], 32767);
}

TEST_F(CaptureFixture, BoxOfHeightZeroIsNotCapturedUntilItIsValid) {
  run.seg.components->comps[0] = CONCOM{40, 120, 60, 100, 139, 60, 60};
  run.follower.one.capture.gait.state = 1;
  run.follower.one.capture.gait.old_width = 39;
  run.follower.one.capture.gait.max_width = 60;
  testing::internal::CaptureStderr();
  gait_step();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.follower.one.capture.silhouette, nullptr);
  EXPECT_EQ(run.follower.one.capture.sum, nullptr);
  EXPECT_NE(err.find("create_image: passed w=117, h=0"), std::string::npos) << err;

  run.seg.components->comps[0] = CONCOM{40 * 120, 120, 105, 100, 139, 50, 169};
  testing::internal::CaptureStderr();
  gait_step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " compos = (59, 74)\n");
  ASSERT_NE(run.follower.one.capture.silhouette, nullptr);
}

TEST_F(CaptureFixture, FrameWithoutComponentsIsSkipped) {
  run.follower.one.capture.gait.state = -4;
  run.follower.one.capture.gait.old_width = 10;
  run.follower.one.capture.gait.max_width = 60;
  run.seg.components->count = 0;
  run.seg.largest = -1;
  gait_step();
  EXPECT_EQ(run.follower.one.capture.gait.state, -4);
  EXPECT_EQ(run.follower.one.capture.gait.old_width, 10);
  EXPECT_EQ(run.follower.one.capture.silhouette, nullptr);
}

/* The frame that ends the cycle hands over the shaped signature with its
 * anchor in the signature's own coordinates; the frame itself is not
 * captured, and the detector goes on without capturing. */
TEST_F(CaptureFixture, TheCycleEndsWithTheShapedSignature) {
  run.follower.one.capture.gait = GAIT_TRACK{1, 39, 10, 60};
  testing::internal::CaptureStderr();
  gait_step();
  gait_step();
  testing::internal::GetCapturedStderr();
  ASSERT_NE(run.follower.one.capture.sum, nullptr);
  EXPECT_EQ(run.follower.one.capture.sum->gs[19 * 117 + 39], 510);

  run.follower.one.capture.gait =
      GAIT_TRACK{4, 10, 10, 60}; /* rising from 10 to 39, below 2/3 of 60 */
  WALK_STEP step;
  memset(&step, 0, sizeof step);
  step_FOLLOWER(&run.follower, &run.seg, &step);
  EXPECT_EQ(run.follower.one.capture.gait.state, GAIT_AFTER_RISING);
  ASSERT_EQ(step.results, 1);
  ASSERT_NE(step.result[0].signature.image, nullptr) << step.result[0].why_not;
  EXPECT_EQ(step.result[0].why_not, nullptr);
  EXPECT_EQ(step.result[0].signature.image->w, 256);
  EXPECT_EQ(step.result[0].signature.image->h, 256);
  /* The sum's positive box is the captured box (39..78 x 19..138): the
   * anchor (59, 74) lands at (20 * 256 / 40, 55 * 256 / 120). */
  EXPECT_EQ(step.result[0].signature.anchor_x, 128);
  EXPECT_EQ(step.result[0].signature.anchor_y, 117);
  EXPECT_EQ(run.follower.one.capture.sum->gs[19 * 117 + 39], 510); /* not captured again */
  EXPECT_EQ(run.follower.cycles, 1);
  free_SIGNATURE(&step.result[0].signature);
}

/* A cycle whose silhouettes never landed (nothing captured) gives no
 * signature, and says why. */
TEST_F(CaptureFixture, ACycleWithoutSilhouettesSaysWhy) {
  run.follower.one.capture.gait = GAIT_TRACK{4, 10, 10, 60};
  WALK_STEP step;
  memset(&step, 0, sizeof step);
  step_FOLLOWER(&run.follower, &run.seg, &step);
  ASSERT_EQ(step.results, 1);
  EXPECT_EQ(step.result[0].signature.image, nullptr);
  EXPECT_STREQ(step.result[0].why_not, "the gait cycle gave an empty signature");
}

/* With "people 1" the detector follows only what can be a person, and only
 * once the background has settled: a speck, a component as wide as the
 * frame, or a frame where a third of the pixels move leave the detector as
 * it was; a person-sized walker in a settled frame moves it on. */
TEST_F(CaptureFixture, TheDetectorFollowsPeopleNotTheFrame) {
  settings += " people 1";
  configure();
  Mask motion(create_BIT32IMAGE(320, 240));
  run.seg.motion_mask = motion.get();
  struct Case {
    const char *what;
    CONCOM c;
    int moving_rows; /* rows of the motion mask set */
    bool followed;
  } cases[] = {
      {"a walker", CONCOM{40 * 120, 120, 105, 100, 139, 50, 169}, 10, true},
      {"a speck", CONCOM{30, 120, 105, 118, 123, 103, 107}, 10, false},
      {"the whole frame", CONCOM{320 * 200, 160, 120, 0, 319, 20, 219}, 10, false},
      {"a walker in an unsettled frame", CONCOM{40 * 120, 120, 105, 100, 139, 50, 169}, 81, false},
  };
  for (const Case &c : cases) {
    memset(motion->bits, 0, (size_t)motion->l * motion->h * 4);
    memset(motion->bits, 0xFF, (size_t)motion->l * c.moving_rows * 4);
    run.seg.components->comps[0] = c.c;
    run.follower.one.capture.gait = GAIT_TRACK{GAIT_WAIT_CHANGE, 20, 10000, -1};
    gait_step();
    EXPECT_EQ(run.follower.one.capture.gait.old_width, c.followed ? c.c.right - c.c.left : 20)
        << c.what;
  }
  run.seg.motion_mask = nullptr;
}

/* With "cycles 1" every whole cycle of a walker is kept (the frame that
 * ends one starts the next), a cycle in which the walker was cut by the
 * frame's edge is dropped, and the result comes when the walker has left:
 * the average of the cycles kept. */
TEST_F(CaptureFixture, EveryWholeCycleIsKeptAndAveragedWhenTheWalkerLeaves) {
  settings += " cycles 1 morphradius 4";
  configure();
  WALK_STEP step;
  auto frame = [&](int width_from_old) {
    /* the detector sees the box's width against the last one */
    memset(&step, 0, sizeof step);
    run.follower.one.capture.gait.old_width = (int16_t)width_from_old;
    step_FOLLOWER(&run.follower, &run.seg, &step);
  };
  testing::internal::CaptureStderr();
  run.follower.one.capture.gait = GAIT_TRACK{GAIT_CAPTURE_1, 39, 10, 60};
  for (int i = 0; i < 3; i++) frame(39); /* three frames of the first cycle */
  run.follower.one.capture.gait.state = GAIT_CAPTURE_4;
  frame(10); /* a clear minimum: the first cycle ends, this frame starts the second */
  EXPECT_EQ(step.results, 0);
  EXPECT_EQ(run.follower.one.capture.cycles, 1);
  EXPECT_EQ(run.follower.one.capture.gait.state, GAIT_CAPTURE_1);
  frame(39); /* the second cycle: two frames */
  run.follower.one.capture.gait.state = GAIT_CAPTURE_4;
  frame(10);
  EXPECT_EQ(run.follower.one.capture.cycles, 2);
  /* A third cycle cut by the edge is not kept. */
  run.seg.components->comps[0].left = 2;
  frame(39);
  run.follower.one.capture.gait.state = GAIT_CAPTURE_4;
  frame(10);
  EXPECT_EQ(run.follower.one.capture.cycles, 2);
  run.seg.components->comps[0].left = 100;
  testing::internal::GetCapturedStderr();
  /* The walker leaves: nine frames without it, then the tenth gives the result. */
  run.seg.largest = -1;
  for (int i = 0; i < 9; i++) {
    frame(39);
    ASSERT_EQ(step.results, 0) << i;
  }
  frame(39);
  ASSERT_EQ(step.results, 1);
  ASSERT_NE(step.result[0].signature.image, nullptr) << step.result[0].why_not;
  /* Cycle one held the box in three frames (255 x 3), cycle two in two (the
   * frame that ended cycle one and one more): the average is 2.5 frames'
   * worth, truncated, where the box was in every frame. */
  int top = 0;
  for (int i = 0; i < 256 * 256; i++)
    top = std::max<int>(top, step.result[0].signature.image->gs[i]);
  EXPECT_EQ(top, (3 * 255 + 2 * 255) / 2);
  free_SIGNATURE(&step.result[0].signature);
  /* A file gives one result: nothing more is captured. */
  run.seg.largest = 0;
  run.follower.one.capture.gait = GAIT_TRACK{GAIT_CAPTURE_1, 39, 10, 60};
  frame(39);
  EXPECT_EQ(run.follower.one.capture.silhouette, nullptr);
}

/* ---- the step distance ---- */

/* A step's sum where the walker was: fifteen frames of 255. (A single
 * frame's difference, 255 squared, is below the distance's unit.) */
constexpr int16_t kStep = 15 * 255;

/* A 60 x 80 image holding boxes {x0, y0, x1, y1} (inclusive) at value v. */
GS16IMAGE *boxes_image(std::initializer_list<std::array<int, 4>> boxes, int16_t v) {
  GS16IMAGE *im = create_GS16IMAGE(60, 80);
  for (const auto &b : boxes)
    for (int y = b[1]; y <= b[3]; y++)
      for (int x = b[0]; x <= b[2]; x++) im->gs[y * 60 + x] = (int16_t)(im->gs[y * 60 + x] + v);
  return im;
}

/* The distance between two sums shaped as signatures at anchor (30, 40). */
long shaped_distance(const GS16IMAGE *a, const GS16IMAGE *b) {
  CAPTURE ca{}, cb{};
  ca.anchor_x = cb.anchor_x = 30;
  ca.anchor_y = cb.anchor_y = 40;
  ca.sum = const_cast<GS16IMAGE *>(a);
  cb.sum = const_cast<GS16IMAGE *>(b);
  SIGNATURE sa, sb;
  EXPECT_EQ(shape_signature(&ca, &sa), nullptr);
  EXPECT_EQ(shape_signature(&cb, &sb), nullptr);
  const AVDB_ITEM ia = {sa.image, (int16_t)sa.anchor_x, (int16_t)sa.anchor_y, {}, 0, 0, 0};
  const AVDB_ITEM ib = {sb.image, (int16_t)sb.anchor_x, (int16_t)sb.anchor_y, {}, 0, 0, 0};
  const long d = test_AVDB_distance(&ia, &ib);
  free_SIGNATURE(&sa);
  free_SIGNATURE(&sb);
  return d;
}

/* How far the two steps of the first whole cycle kept lie apart: its first
 * half (kept at the middle of the cycle) against the rest, each shaped as a
 * signature and compared as signatures are; 0 when not measured. */
TEST(StepDistance, TheTwoHalvesOfTheFirstKeptCycle) {
  const std::array<int, 4> body = {20, 10, 39, 69}, leg = {40, 50, 49, 69};
  struct Case {
    const char *what;
    std::vector<std::array<int, 4>> second; /* the second step's boxes */
    bool half;                              /* the first half was kept */
    int cut;                                /* the walker touched the frame's edge */
    bool measured;
  } cases[] = {
      {"steps alike", {body}, true, 0, false},
      {"a leg out in the second step", {body, leg}, true, 0, true},
      {"no half kept", {body, leg}, false, 0, false},
      {"a cut cycle is not kept", {body, leg}, true, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    GS16IMAGE *first = boxes_image({body}, kStep);
    GS16IMAGE *second = create_GS16IMAGE(60, 80);
    for (const auto &b : c.second) {
      GS16IMAGE *one = boxes_image({b}, kStep);
      addsat_GS16IMAGE(second, one);
      free_GS16IMAGE(one);
    }
    const long want = c.measured ? shaped_distance(first, second) : 0;
    if (c.measured) {
      ASSERT_GT(want, 0);
    }

    CAPTURE cap{};
    cap.anchor_x = 30;
    cap.anchor_y = 40;
    cap.sum = create_GS16IMAGE(60, 80);
    cap.silhouette = create_GS16IMAGE(60, 80);
    addsat_GS16IMAGE(cap.sum, first);
    if (c.half) half_cycle_CAPTURE(&cap);
    addsat_GS16IMAGE(cap.sum, second);
    cap.cut = c.cut;
    end_cycle_CAPTURE(&cap);
    EXPECT_EQ(cap.step_distance, want);

    /* A later cycle, its steps alike, leaves the first one's measure. */
    addsat_GS16IMAGE(cap.sum, first);
    half_cycle_CAPTURE(&cap);
    addsat_GS16IMAGE(cap.sum, first);
    end_cycle_CAPTURE(&cap);
    if (c.measured) {
      EXPECT_EQ(cap.step_distance, want);
    }

    /* The average of the cycles carries it. */
    SIGNATURE sig;
    ASSERT_EQ(shape_cycles(&cap, &sig), nullptr);
    EXPECT_EQ(sig.step_distance, cap.step_distance);
    free_SIGNATURE(&sig);
    free_CAPTURE(&cap);
    EXPECT_EQ(cap.step_distance, 0);
    free_GS16IMAGE(first);
    free_GS16IMAGE(second);
  }
}

/* With a crop share, samples below that share of the sum's largest stay
 * out of the crop: a piece seen in one frame of sixty leaves the signature
 * (image and anchor) as the walker's alone gives it; without one, every
 * positive sample counts and the piece stretches the box. */
TEST(Shaping, TheCropShareLeavesFaintPiecesOut) {
  const std::array<int, 4> body = {20, 30, 39, 75}, stray = {45, 2, 50, 6};
  GS16IMAGE *alone = boxes_image({body}, 60 * 255);
  GS16IMAGE *with_stray = boxes_image({body}, 60 * 255);
  GS16IMAGE *piece = boxes_image({stray}, 255);
  addsat_GS16IMAGE(with_stray, piece);
  const auto shaped = [](GS16IMAGE *sum, int crop_percent) {
    CAPTURE cap{};
    cap.anchor_x = 30;
    cap.anchor_y = 40;
    cap.sum = sum;
    cap.rules.crop_percent = crop_percent;
    SIGNATURE sig;
    EXPECT_EQ(shape_signature(&cap, &sig), nullptr);
    return sig;
  };
  SIGNATURE want = shaped(alone, 0), strong = shaped(with_stray, 2), every = shaped(with_stray, 0);
  ASSERT_NE(want.image, nullptr);
  ASSERT_NE(strong.image, nullptr);
  ASSERT_NE(every.image, nullptr);
  EXPECT_EQ(std::vector<int16_t>(strong.image->gs, strong.image->gs + 256 * 256),
            std::vector<int16_t>(want.image->gs, want.image->gs + 256 * 256));
  EXPECT_EQ(strong.anchor_x, want.anchor_x);
  EXPECT_EQ(strong.anchor_y, want.anchor_y);
  /* The anchor (30, 40) in the body's box 20..39 x 30..75, and in the box
   * the piece stretches to 20..50 x 2..75. */
  EXPECT_EQ(want.anchor_x, 10 * 256 / 20);
  EXPECT_EQ(want.anchor_y, 10 * 256 / 46);
  EXPECT_EQ(every.anchor_x, 10 * 256 / 31);
  EXPECT_EQ(every.anchor_y, 38 * 256 / 74);
  for (SIGNATURE *sig : {&want, &strong, &every}) free_SIGNATURE(sig);
  for (GS16IMAGE *im : {alone, with_stray, piece}) free_GS16IMAGE(im);
}

/* With keep_aspect the sum is cut to a box of three columns for four rows
 * before it is resampled: a walker narrower than that keeps their
 * proportions, the anchor's column in the middle as far as the walker fits
 * (one nearer an edge moves the other way), and a sum wider than that takes
 * rows below it instead; without it, the walker's own box fills the
 * signature. Each case: the body's box, the anchor, and where the body's
 * columns and rows and the anchor land among the 256. */
TEST(Shaping, TheKeptAspectKeepsTheWalkersProportions) {
  const struct {
    const char *what;
    std::array<int, 4> body; /* x0, y0, x1, y1 */
    int anchor_x, keep_aspect;
    int left, right, bottom; /* the body's first and last columns, its last row */
    int anchor_at_x, anchor_at_y;
  } cases[] = {
      /* 20 x 48: a box of 36 columns, the anchor's column 30 on its 18th */
      {"narrow, centred",
       {20, 30, 39, 77},
       30,
       1,
       8 * 256 / 36,
       28 * 256 / 36 - 1,
       255,
       18 * 256 / 36,
       10 * 256 / 48},
      /* the anchor on the body's first column: the body as far left as it goes */
      {"narrow, anchor at an edge",
       {20, 30, 39, 77},
       20,
       1,
       16 * 256 / 36,
       255,
       255,
       16 * 256 / 36,
       10 * 256 / 48},
      /* 60 x 40: 60 columns, 80 rows, the body in the upper half */
      {"wide", {0, 30, 59, 69}, 30, 1, 0, 255, 40 * 256 / 80 - 1, 30 * 256 / 60, 10 * 256 / 80},
      {"narrow, stretched", {20, 30, 39, 77}, 30, 0, 0, 255, 255, 10 * 256 / 20, 10 * 256 / 48},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    GS16IMAGE *sum = boxes_image({c.body}, 25 * 255);
    CAPTURE cap{};
    cap.anchor_x = (int16_t)c.anchor_x;
    cap.anchor_y = 40;
    cap.sum = sum;
    cap.rules.keep_aspect = c.keep_aspect;
    SIGNATURE sig;
    ASSERT_EQ(shape_signature(&cap, &sig), nullptr);
    int left = -1, right = -1, bottom = -1;
    for (int y = 0; y < 256; y++)
      for (int x = 0; x < 256; x++)
        if (sig.image->gs[y * 256 + x] > 0) {
          if (left < 0 || x < left) left = x;
          right = std::max(right, x);
          bottom = y;
        }
    EXPECT_NEAR(left, c.left, 1);
    EXPECT_NEAR(right, c.right, 1);
    EXPECT_NEAR(bottom, c.bottom, 1);
    EXPECT_EQ(sig.anchor_x, c.anchor_at_x);
    EXPECT_EQ(sig.anchor_y, c.anchor_at_y);
    free_SIGNATURE(&sig);
    free_GS16IMAGE(sum);
  }
}

}  // namespace
