/* The gait-cycle state machine and the signature capture. */
#include <gtest/gtest.h>

#include <vector>

#include "ambulo.h"

namespace {

GAIT_TRACK fresh_track() { return GAIT_TRACK{0, -1, 10000, -1}; }

struct WidthRun {
  std::vector<int> states;
  std::vector<int> captured; /* 1-based frame numbers */
  std::vector<int> ended;
};

WidthRun run_widths(const std::vector<int> &widths) {
  WidthRun r;
  GAIT_TRACK t = fresh_track();
  for (size_t i = 0; i < widths.size(); i++) {
    GAIT_STEP s = gait_transition(t, (Sint16)widths[i]);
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
  const std::vector<int> expected = {0,  -1, -1, -1, -4, -4, -4, 1,  1,  1,  2,  2,  2,
                                     3,  3,  3,  4,  4,  4,  -5, -5, -5, -6, -6, -6, -5};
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
    GAIT_STEP s = gait_transition(fresh_track(), (Sint16)w);
    EXPECT_EQ(s.track.state, 0) << w;
    EXPECT_EQ(s.track.old_width, w);
  }
}

TEST(GaitTransition, ConstantWidthKeepsEveryState) {
  for (int state : {0, -1, -2, -4, 1, 2, 3, 4, -5, -6}) {
    GAIT_TRACK t{(Sint8)state, 25, 10, 40};
    GAIT_STEP s = gait_transition(t, 25);
    EXPECT_EQ(s.track.state, state);
    EXPECT_EQ(s.action, state > 0 ? GAIT_CAPTURE : GAIT_NONE);
  }
}

TEST(GaitTransition, UnknownStatesReturnToZero) {
  for (int state : {-3, 5, 100, -100}) {
    GAIT_TRACK t{(Sint8)state, 25, 10, 40};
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

/* A driver state with one labelled box in the label image. */
struct CaptureFixture : ::testing::Test {
  DRIVER_STATE st;
  void SetUp() override {
    init_DRIVER_STATE(&st);
    st.gsimg = create_GS16IMAGE(320, 240);
    st.ccares = create_CCAOBJS(100);
    ASSERT_TRUE(st.gsimg && st.ccares);
    for (int y = 50; y <= 169; y++)
      for (int x = 100; x <= 139; x++) st.gsimg->gs[y * 320 + x] = 1;
    st.ccares->count = 1;
    st.ccares->comps[0] = CONCOM{40 * 120, 120, 105, 100, 139, 50, 169};
    st.largest = 0;
  }
  void TearDown() override { free_working_images(&st); }
};

TEST_F(CaptureFixture, FirstCaptureFrameFixesGeometryAndAnchor) {
  st.gait_cycle_state = 1; /* capturing, width unchanged */
  st.old_width = 39;
  st.min_width = 10;
  st.max_width = 60;
  testing::internal::CaptureStderr();
  gait_step(&st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " compos = (59, 74)\n");
  ASSERT_NE(st.sillimg, nullptr);
  ASSERT_NE(st.sigimg, nullptr);
  EXPECT_EQ(st.sillimg->w, 117);
  EXPECT_EQ(st.sillimg->h, 158);
  EXPECT_EQ(st.sigimg->w, 117);
  EXPECT_EQ(st.sigimg->h, 158);
  EXPECT_EQ(st.compos_x, 59);
  EXPECT_EQ(st.compos_y, 74);
  /* The box lands with its top-left corner at (39, 19). */
  const GS16IMAGE *s = st.sillimg;
  EXPECT_EQ(s->gs[19 * 117 + 39], 255);
  EXPECT_EQ(s->gs[18 * 117 + 39], 0);
  EXPECT_EQ(s->gs[19 * 117 + 38], 0);
  EXPECT_EQ(s->gs[(19 + 119) * 117 + 39 + 39], 255);
  EXPECT_EQ(s->gs[(19 + 120) * 117 + 39 + 39], 0);
  EXPECT_EQ(st.sigimg->gs[19 * 117 + 39], 255);

  /* A second frame adds into the signature; the anchor message is not repeated. */
  testing::internal::CaptureStderr();
  gait_step(&st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(st.sigimg->gs[19 * 117 + 39], 510);
}

TEST_F(CaptureFixture, LongCaptureSaturatesInsteadOfWrapping) {
  st.gait_cycle_state = 1;
  st.old_width = 39;
  st.max_width = 60;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200; i++) gait_step(&st);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(st.sigimg->gs[19 * 117 + 39], 32767);
}

TEST_F(CaptureFixture, BoxOfHeightZeroIsNotCapturedUntilItIsValid) {
  st.ccares->comps[0] = CONCOM{40, 120, 60, 100, 139, 60, 60};
  st.gait_cycle_state = 1;
  st.old_width = 39;
  st.max_width = 60;
  testing::internal::CaptureStderr();
  gait_step(&st);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(st.sillimg, nullptr);
  EXPECT_EQ(st.sigimg, nullptr);
  EXPECT_NE(err.find("create_image: passed w=117, h=0"), std::string::npos) << err;

  st.ccares->comps[0] = CONCOM{40 * 120, 120, 105, 100, 139, 50, 169};
  testing::internal::CaptureStderr();
  gait_step(&st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " compos = (59, 74)\n");
  ASSERT_NE(st.sillimg, nullptr);
}

TEST_F(CaptureFixture, FrameWithoutComponentsIsSkipped) {
  st.gait_cycle_state = -4;
  st.old_width = 10;
  st.max_width = 60;
  st.ccares->count = 0;
  gait_step(&st);
  EXPECT_EQ(st.gait_cycle_state, -4);
  EXPECT_EQ(st.old_width, 10);
  EXPECT_EQ(st.sillimg, nullptr);
}

}  // namespace
