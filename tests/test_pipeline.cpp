/* The per-frame segmentation pipeline on small synthetic frames. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ambulo.h"

namespace {

constexpr int W = 96, H = 64;

/* A driver state with its working images, as after start-up. */
struct PipelineFixture : ::testing::Test {
  DRIVER_STATE st;
  void SetUp() override {
    init_DRIVER_STATE(&st);
    ASSERT_TRUE(create_working_images(&st, W, H));
    st.srcimg = create_BGR16IMAGE(W, H);
  }
  void TearDown() override { free_working_images(&st); }

  static void fill(BGR16IMAGE *img, int b, int g, int r) {
    for (int i = 0; i < img->w * img->h; i++) {
      img->bgr[3 * i] = (Sint16)b;
      img->bgr[3 * i + 1] = (Sint16)g;
      img->bgr[3 * i + 2] = (Sint16)r;
    }
  }
  static void fill_all(BGR16IMAGE *img, int v) { fill(img, v, v, v); }
  static bool bit(const BIT32IMAGE *m, int x, int y) {
    return (m->bits[y * m->l + (x >> 5)] >> (x & 31)) & 1;
  }
  static size_t words(const BIT32IMAGE *m) { return (size_t)m->l * m->h; }
};

TEST_F(PipelineFixture, FrameEqualToTheBackgroundChangesNothing) {
  fill(st.srcimg, 3000, 12000, 2000);
  memcpy(st.meanimg->bgr, st.srcimg->bgr, sizeof(Sint16) * W * H * 3);
  run_pipeline(&st);
  EXPECT_EQ(0, memcmp(st.meanimg->bgr, st.srcimg->bgr, sizeof(Sint16) * W * H * 3));
  fill_all(st.diffimg, 77);
  st.dimg = 2; /* the difference is made when its view is drawn */
  make_view_image(&st);
  for (int i = 0; i < W * H * 3; i++) ASSERT_EQ(st.diffimg->bgr[i], 0);
  EXPECT_EQ(st.ccares->count, 0);
}

/* With the frame equal to the background the difference is 0, and the
 * excess is minus the running mean difference after its update. */
TEST_F(PipelineFixture, MotionThresholdOnTheSquaredExcess) {
  struct Case {
    int mdiff;  /* running mean difference before the frame */
    bool moving;
  } cases[] = {
      {1057, true},   /* mean becomes 1048: 3 x 67 = 201 */
      {1056, false},  /* mean becomes 1047: 3 x 66 = 198 */
      {2016, true},   /* mean becomes 2000: 244 per channel */
      {0, false},
  };
  for (const auto &c : cases) {
    fill_all(st.srcimg, 5000);
    fill_all(st.meanimg, 5000);
    fill_all(st.mdiffimg, c.mdiff);
    run_pipeline(&st);
    EXPECT_EQ(bit(st.thrimg, 10, 10), c.moving) << c.mdiff;
    EXPECT_EQ(bit(st.thrimg, W - 1, H - 1), c.moving) << c.mdiff;
  }
  fill_all(st.srcimg, 5000);
  fill_all(st.meanimg, 5000);
  fill_all(st.mdiffimg, 2016);
  run_pipeline(&st);
  EXPECT_EQ(st.mdiffimg->bgr[0], 2000);
  st.dimg = 4; /* the squared excess is made when its view is drawn */
  make_view_image(&st);
  EXPECT_EQ(st.outimg->bgr[0], 244);
}

TEST_F(PipelineFixture, WithoutKeyingTheMotionMaskPassesStraightOn) {
  st.chroma = 0;
  st.mradius = 0;
  fill_all(st.meanimg, 0);
  fill(st.srcimg, 3000, 12000, 2000); /* backdrop green, moving everywhere */
  run_pipeline(&st);
  ASSERT_EQ(0, memcmp(st.minimg->bits, st.thrimg->bits, words(st.thrimg) * 4));
  EXPECT_TRUE(bit(st.minimg, 5, 5));
  for (size_t i = 0; i < words(st.keyimg); i++) ASSERT_EQ(st.keyimg->bits[i], 0u);
  st.dimg = 6; /* the keyed-frame view stays black */
  make_view_image(&st);
  for (int i = 0; i < W * H * 3; i++) ASSERT_EQ(st.rgbimg->bgr[i], 0);
  /* Radius 0: the closing and the opening copy the mask. */
  EXPECT_EQ(0, memcmp(st.dleimg2->bits, st.minimg->bits, words(st.minimg) * 4));
  EXPECT_EQ(st.ccares->count, 1);
}

TEST_F(PipelineFixture, KeyingRemovesTheBackdropButKeepsThePerson) {
  st.mradius = 0;
  fill_all(st.meanimg, 0);
  fill(st.srcimg, 3000, 12000, 2000); /* moving, but backdrop green */
  for (int y = 20; y < 40; y++)
    for (int x = 30; x < 50; x++) {
      Sint16 *p = &st.srcimg->bgr[3 * (y * W + x)];
      p[0] = 4000, p[1] = 5000, p[2] = 12000; /* reddish: moving and not keyed */
    }
  run_pipeline(&st);
  EXPECT_FALSE(bit(st.minimg, 5, 5));
  EXPECT_TRUE(bit(st.minimg, 30, 20));
  ASSERT_EQ(st.ccares->count, 1);
  const CONCOM &c = st.ccares->comps[st.largest];
  EXPECT_EQ(c.area, 400u);
  EXPECT_EQ(c.left, 30);
  EXPECT_EQ(c.right, 49);
  EXPECT_EQ(c.top, 20);
  EXPECT_EQ(c.bottom, 39);
}

TEST(LargestComponent, FirstOfEqualAreasAndNeverAnEmptyEntry) {
  CCAOBJS *cco = create_CCAOBJS(10);
  ASSERT_NE(cco, nullptr);
  struct Case {
    std::vector<Uint32> areas;
    int expected;
  } cases[] = {
      {{5, 9, 9, 2}, 1},
      {{9, 9}, 0},
      {{0, 0, 0}, 0},
      {{1, 2, 3}, 2},
      {{}, 0},
  };
  for (const auto &c : cases) {
    cco->count = (Uint16)c.areas.size();
    for (size_t i = 0; i < c.areas.size(); i++) cco->comps[i].area = c.areas[i];
    EXPECT_EQ(largest_component(cco), c.expected);
  }
  free_CCAOBJS(cco);
}

/* A person-sized block crossing a keyed backdrop: once it is in view, the
 * largest component's box holds it on every frame. */
TEST_F(PipelineFixture, LargestComponentFollowsAShapeAcrossTheBackdrop) {
  st.mradius = 2;
  fill(st.srcimg, 2000, 12000, 2500);
  memcpy(st.meanimg->bgr, st.srcimg->bgr, sizeof(Sint16) * W * H * 3);
  const int bw = 12, bh = 40, top = 12;
  int followed = 0;
  for (int frame = 0; frame < 80; frame++) {
    fill(st.srcimg, 2000 + (frame % 3) * 64, 12000, 2500);
    const int left = frame - bw;
    for (int y = top; y < top + bh; y++)
      for (int x = left; x < left + bw; x++) {
        if (x < 0 || x >= W) continue;
        Sint16 *p = &st.srcimg->bgr[3 * (y * W + x)];
        p[0] = 9000, p[1] = 6000, p[2] = 4000;
      }
    run_pipeline(&st);
    if (left < 4 || left + bw > W - 4) continue; /* entering or leaving */
    ASSERT_GT(st.ccares->count, 0) << frame;
    const CONCOM &c = st.ccares->comps[st.largest];
    EXPECT_LE(c.left, left) << frame;
    EXPECT_GE(c.right, left + bw - 1) << frame;
    EXPECT_LE(c.top, top) << frame;
    EXPECT_GE(c.bottom, top + bh - 1) << frame;
    followed++;
  }
  EXPECT_GT(followed, 50);
}

}  // namespace
