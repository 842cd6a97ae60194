/* The per-frame segmentation pipeline on small synthetic frames. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "segmentation.h"
#include "settings.h"
#include "testutil.h"

namespace {

constexpr int W = 96, H = 64;

/* A segmentation with its images, as after start-up, and a frame. */
struct PipelineFixture : ::testing::Test {
  SEGMENTATION seg;
  CONFIG config = default_CONFIG(); /* what each test sets of it, over the defaults */
  Bgr frame{create_BGR16IMAGE(W, H)};
  void SetUp() override {
    ASSERT_EQ(create_SEGMENTATION(&seg, W, H), 0);
    ASSERT_NE(frame, nullptr);
  }
  void TearDown() override { free_SEGMENTATION(&seg); }
  void segment() {
    const CONFIG &c = config;
    ASSERT_EQ(segment_frame(&seg, frame.get(), &c.segment), 0);
  }
  void make_view(int view) {
    const CONFIG &c = config;
    make_view_image(&seg, frame.get(), view, &c.segment);
  }

  static void fill(BGR16IMAGE *img, int b, int g, int r) {
    for (int i = 0; i < img->w * img->h; i++) {
      img->bgr[3 * i] = (int16_t)b;
      img->bgr[3 * i + 1] = (int16_t)g;
      img->bgr[3 * i + 2] = (int16_t)r;
    }
  }
  static void fill_all(BGR16IMAGE *img, int v) { fill(img, v, v, v); }
  static bool bit(const BIT32IMAGE *m, int x, int y) {
    return (m->bits[y * m->l + (x >> 5)] >> (x & 31)) & 1;
  }
  static size_t words(const BIT32IMAGE *m) { return (size_t)m->l * m->h; }

  /* The frame's pixels x0..x1, y0..y1 (inclusive; what lies outside the
   * frame is left out) in one colour. */
  void paint(int x0, int x1, int y0, int y1, int b, int g, int r) {
    for (int y = std::max(y0, 0); y <= std::min(y1, H - 1); y++)
      for (int x = std::max(x0, 0); x <= std::min(x1, W - 1); x++) {
        int16_t *p = &frame->bgr[3 * (y * W + x)];
        p[0] = (int16_t)b, p[1] = (int16_t)g, p[2] = (int16_t)r;
      }
  }

  /* A mask as it was, to compare with the same mask after another run. */
  struct MaskCopy {
    std::vector<uint32_t> words;
    int l;
    bool at(int x, int y) const { return (words[y * l + (x >> 5)] >> (x & 31)) & 1; }
  };
  static MaskCopy copy_of(const BIT32IMAGE *m) {
    return {std::vector<uint32_t>(m->bits, m->bits + words(m)), m->l};
  }
};

TEST_F(PipelineFixture, FrameEqualToTheBackgroundChangesNothing) {
  fill(frame.get(), 3000, 12000, 2000);
  memcpy(seg.background->bgr, frame->bgr, sizeof(int16_t) * W * H * 3);
  segment();
  EXPECT_EQ(0, memcmp(seg.background->bgr, frame->bgr, sizeof(int16_t) * W * H * 3));
  fill_all(seg.difference, 77);
  make_view(VIEW_DIFFERENCE); /* the difference is made when its view is drawn */
  for (int i = 0; i < W * H * 3; i++) ASSERT_EQ(seg.difference->bgr[i], 0);
  EXPECT_EQ(seg.components->count, 0);
}

/* With the frame equal to the background the difference is 0, and the
 * excess is minus the running mean difference after its update; the
 * original threshold of 200. */
TEST_F(PipelineFixture, MotionThresholdOnTheSquaredExcess) {
  config.segment.motion_threshold = 200;
  config.segment.rising_only = 0; /* a fall below the mean squares like a rise */
  struct Case {
    int mdiff; /* running mean difference before the frame */
    bool moving;
  } cases[] = {
      {1057, true},  /* mean becomes 1048: 3 x 67 = 201 */
      {1056, false}, /* mean becomes 1047: 3 x 66 = 198 */
      {2016, true},  /* mean becomes 2000: 244 per channel */
      {0, false},
  };
  for (const auto &c : cases) {
    fill_all(frame.get(), 5000);
    fill_all(seg.background, 5000);
    fill_all(seg.mean_difference, c.mdiff);
    segment();
    EXPECT_EQ(bit(seg.motion_mask, 10, 10), c.moving) << c.mdiff;
    EXPECT_EQ(bit(seg.motion_mask, W - 1, H - 1), c.moving) << c.mdiff;
  }
  fill_all(frame.get(), 5000);
  fill_all(seg.background, 5000);
  fill_all(seg.mean_difference, 2016);
  segment();
  EXPECT_EQ(seg.mean_difference->bgr[0], 2000);
  make_view(VIEW_EXCESS); /* the squared excess is made when its view is drawn */
  EXPECT_EQ(seg.excess->bgr[0], 244);
}

/* By default only a difference that rose above its running mean moves: a
 * place where the difference has fallen below its mean (someone stood there
 * a while ago) is still, however far it fell; a rise of the same size moves.
 * "risingonly 0" squares both alike. */
TEST_F(PipelineFixture, AFallBelowTheMeanDifferenceIsNoMotion) {
  EXPECT_TRUE(config.segment.rising_only);
  struct Case {
    int frame, mdiff; /* the background is 5000 */
    int risingonly;
    bool moving;
  } cases[] = {
      {5000, 4000, 1, false},                      /* no difference, a high mean: a fall */
      {5000, 4000, 0, true},  {9000, 0, 1, true},  /* a rise from a still mean */
      {9000, 0, 0, true},     {5000, 0, 1, false}, /* nothing at all */
  };
  for (const auto &c : cases) {
    config.segment.rising_only = c.risingonly;
    fill_all(frame.get(), c.frame);
    fill_all(seg.background, 5000);
    fill_all(seg.mean_difference, c.mdiff);
    segment();
    EXPECT_EQ(bit(seg.motion_mask, 7, 7), c.moving)
        << "frame " << c.frame << " mean difference " << c.mdiff << " risingonly " << c.risingonly;
  }
  config.segment.rising_only = 1; /* and its view shows no excess for the fall */
  fill_all(frame.get(), 5000);
  fill_all(seg.background, 5000);
  fill_all(seg.mean_difference, 4000);
  segment();
  make_view(VIEW_EXCESS);
  EXPECT_EQ(seg.excess->bgr[0], 0);
}

TEST_F(PipelineFixture, WithoutKeyingTheMotionMaskPassesStraightOn) {
  config.segment.chroma_key = 0;
  config.segment.morph_radius_px = 0;
  fill_all(seg.background, 0);
  fill(frame.get(), 3000, 12000, 2000); /* backdrop green, moving everywhere */
  segment();
  ASSERT_EQ(0,
            memcmp(seg.foreground_mask->bits, seg.motion_mask->bits, words(seg.motion_mask) * 4));
  EXPECT_TRUE(bit(seg.foreground_mask, 5, 5));
  make_view(VIEW_KEYED); /* the keyed-frame view stays black */
  for (int i = 0; i < W * H * 3; i++) ASSERT_EQ(seg.keyed->bgr[i], 0);
  /* Radius 0: the closing and the opening copy the mask. */
  EXPECT_EQ(
      0, memcmp(seg.final_mask->bits, seg.foreground_mask->bits, words(seg.foreground_mask) * 4));
  EXPECT_EQ(seg.components->count, 1);
}

TEST_F(PipelineFixture, KeyingRemovesTheBackdropButKeepsThePerson) {
  config.segment.morph_radius_px = 0;
  fill_all(seg.background, 0);
  fill(frame.get(), 3000, 12000, 2000);     /* moving, but backdrop green */
  paint(30, 49, 20, 39, 4000, 5000, 12000); /* reddish: moving and not keyed */
  segment();
  EXPECT_FALSE(bit(seg.foreground_mask, 5, 5));
  EXPECT_TRUE(bit(seg.foreground_mask, 30, 20));
  ASSERT_EQ(seg.components->count, 1);
  const CONCOM &c = seg.components->comps[seg.largest];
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
    std::vector<uint32_t> areas;
    int expected;
  } cases[] = {
      {{5, 9, 9, 2}, 1}, {{9, 9}, 0}, {{0, 0, 0}, 0}, {{1, 2, 3}, 2}, {{}, 0},
  };
  for (const auto &c : cases) {
    cco->count = (uint16_t)c.areas.size();
    for (size_t i = 0; i < c.areas.size(); i++) cco->comps[i].area = c.areas[i];
    EXPECT_EQ(largest_component(cco), c.expected);
  }
  free_CCAOBJS(cco);
}

/* A person-sized block crossing a keyed backdrop: once it is in view, the
 * largest component's box holds it on every frame. */
TEST_F(PipelineFixture, LargestComponentFollowsAShapeAcrossTheBackdrop) {
  config.segment.morph_radius_px = 2;
  fill(frame.get(), 2000, 12000, 2500);
  memcpy(seg.background->bgr, frame->bgr, sizeof(int16_t) * W * H * 3);
  const int bw = 12, bh = 40, top = 12;
  int followed = 0;
  for (int n = 0; n < 80; n++) {
    fill(frame.get(), 2000 + (n % 3) * 64, 12000, 2500);
    const int left = n - bw;
    paint(left, left + bw - 1, top, top + bh - 1, 9000, 6000, 4000);
    segment();
    if (left < 4 || left + bw > W - 4) continue; /* entering or leaving */
    ASSERT_GT(seg.components->count, 0) << n;
    const CONCOM &c = seg.components->comps[seg.largest];
    EXPECT_LE(c.left, left) << n;
    EXPECT_GE(c.right, left + bw - 1) << n;
    EXPECT_LE(c.top, top) << n;
    EXPECT_GE(c.bottom, top + bh - 1) << n;
    followed++;
  }
  EXPECT_GT(followed, 50);
}

/* The opening takes off whatever is narrower than its disc. An arm on the
 * body comes back with "limbs"; a stroke of the same width apart from any
 * body does not, and the opened body stays as it was (its corners, which
 * the disc rounds off, come back too). */
TEST_F(PipelineFixture, AThinArmOnTheBodyComesBackAndAStrokeApartDoesNot) {
  config.segment.morph_radius_px = 3;
  config.segment.chroma_key = 0;
  auto final_with = [&](int limbs) {
    config.segment.limbs_px = limbs;
    fill_all(seg.background, 0);
    fill_all(seg.mean_difference, 0);
    fill_all(frame.get(), 0);
    paint(20, 35, 15, 44, 9000, 9000, 9000); /* the body */
    paint(36, 42, 25, 27, 9000, 9000, 9000); /* an arm, three pixels thick, on it */
    paint(70, 72, 20, 33, 9000, 9000, 9000); /* a stroke as thin, far from it */
    segment();
    return copy_of(seg.final_mask);
  };
  const MaskCopy opened = final_with(0), kept = final_with(8);
  struct Case {
    int x, y;
    bool opened, kept;
    const char *what;
  } cases[] = {
      {28, 30, true, true, "the body's middle"},
      {20, 15, false, true, "the body's corner, which the disc rounds off"},
      {41, 26, false, true, "the arm"},
      {42, 25, false, true, "the arm's tip"},
      {71, 26, false, false, "the stroke apart"},
      {45, 26, false, false, "beyond the arm"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(opened.at(c.x, c.y), c.opened) << c.what;
    EXPECT_EQ(kept.at(c.x, c.y), c.kept) << c.what;
  }
  for (size_t i = 0; i < opened.words.size(); i++) /* nothing of the opened mask is lost */
    ASSERT_EQ(opened.words[i] & ~kept.words[i], 0u) << "word " << i;
}

/* A frame with more blobs than the component table holds (the labelling
 * stops at its limit, every entry blank) has no component to follow: the
 * largest is none, not a blank entry of minus the frame's width. The next
 * frame with one blob is followed again. */
TEST_F(PipelineFixture, TooManyBlobsMeanNoComponentThisFrame) {
  config.segment.morph_radius_px = 0;
  config.segment.chroma_key = 0;
  fill_all(seg.background, 0);
  fill_all(frame.get(), 0);
  int blobs = 0;
  for (int y = 1; y + 2 < H; y += 4)
    for (int x = 1; x + 2 < W; x += 4, blobs++)
      for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++) {
          int16_t *p = &frame->bgr[3 * ((y + dy) * W + x + dx)];
          p[0] = p[1] = p[2] = 9000;
        }
  ASSERT_GE(blobs, 100);
  testing::internal::CaptureStderr();
  segment();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "cca_GS16IMAGE: too many objects!\n");
  EXPECT_EQ(seg.components->count, seg.components->max_count); /* as the labelling left it */
  EXPECT_EQ(seg.largest, -1);

  fill_all(frame.get(), 0);
  paint(30, 49, 20, 39, 12000, 12000, 12000);
  segment();
  ASSERT_EQ(seg.largest, 0);
  EXPECT_EQ(seg.components->comps[0].area, 400u);
}

/* A walker's shadow on the background (the background's own colour,
 * darker by a moderate factor) is no walker; a walker darker still, or of
 * another hue, is. "shadows 0" keeps every moving pixel. */
TEST_F(PipelineFixture, ShadowsOnTheBackgroundAreNotTheWalker) {
  struct Case {
    int b, g, r; /* the frame where the background was 8000, 9000, 10000 */
    bool shadow;
  } cases[] = {
      {6000, 6750, 7500, true},     /* 75 %, same hue */
      {4800, 5400, 6000, true},     /* 60 % */
      {4000, 4500, 5000, false},    /* 50 %: too dark for a shadow */
      {7800, 8775, 9750, false},    /* 97.5 %: not even moving */
      {6000, 6000, 8800, false},    /* darker, but another hue */
      {12000, 13500, 15000, false}, /* lighter */
  };
  config.segment.morph_radius_px = 0;
  config.segment.chroma_key = 0;
  for (const Case &c : cases)
    for (int shadows : {1, 0}) {
      config.segment.shadows = shadows;
      fill(seg.background, 8000, 9000, 10000);
      fill_all(seg.mean_difference, 0);
      fill(frame.get(), c.b, c.g, c.r);
      segment();
      const bool moving = bit(seg.motion_mask, 40, 30);
      EXPECT_EQ(bit(seg.foreground_mask, 40, 30), moving && !(shadows && c.shadow))
          << c.b << " " << c.g << " " << c.r << " shadows " << shadows;
      if (c.shadow) {
        EXPECT_TRUE(moving) << "a shadow case that does not move tests nothing";
      }
    }
}

/* A shadow falls on the floor, below the walker. Pixels of a shadow's
 * colour between the walker's own pixels above and below (grey clothes on
 * a pale wall) are kept with "shadowkeep"; a shadow with nothing of the
 * walker beneath it, or with the walker too far above or below, is not. */
TEST_F(PipelineFixture, ShadowColouredClothesBetweenBodyPartsAreKept) {
  config.segment.morph_radius_px = 0;
  config.segment.chroma_key = 0;
  constexpr int kGrey = 7200, kFloorShadow = 8400; /* 60 % and 70 % of the wall */
  auto foreground_with = [&](int keep) {
    config.segment.shadow_keep_percent = keep; /* reach: 64 rows x keep / 100 */
    fill_all(seg.background, 12000);
    fill_all(seg.mean_difference, 0);
    fill_all(frame.get(), 12000);
    /* a walker: head, grey shirt, legs, and its shadow on the floor */
    paint(10, 19, 4, 11, 5000, 7000, 11000);
    paint(10, 19, 12, 27, kGrey, kGrey, kGrey);
    paint(10, 19, 28, 45, 6000, 3000, 2000);
    paint(8, 21, 46, 49, kFloorShadow, kFloorShadow, kFloorShadow);
    /* a tall grey coat between a hat and boots far apart */
    paint(40, 45, 2, 5, 5000, 7000, 11000);
    paint(40, 45, 6, 45, kGrey, kGrey, kGrey);
    paint(40, 45, 46, 50, 6000, 3000, 2000);
    /* a grey patch with the walker only below it */
    paint(70, 75, 2, 9, kGrey, kGrey, kGrey);
    paint(70, 75, 10, 20, 6000, 3000, 2000);
    segment();
    return copy_of(seg.foreground_mask);
  };
  const MaskCopy off = foreground_with(0), on = foreground_with(25);
  struct Case {
    int x, y;
    bool off, on; /* in the foreground with "shadowkeep" 0 and 25 */
    const char *what;
  } cases[] = {
      {14, 8, true, true, "the head"},
      {14, 12, false, true, "the shirt's top row, the legs 16 rows below"},
      {14, 20, false, true, "the shirt"},
      {14, 27, false, true, "the shirt's bottom row, the head 16 rows above"},
      {14, 35, true, true, "the legs"},
      {14, 47, false, false, "the shadow below the feet"},
      {8, 47, false, false, "the shadow beside the feet"},
      {42, 20, false, false, "the coat near the hat, 26 rows above the boots"},
      {42, 25, false, false, "the coat's middle, far from both"},
      {42, 40, false, false, "the coat near the boots, 35 rows below the hat"},
      {72, 5, false, false, "grey with the walker only below it"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(off.at(c.x, c.y), c.off) << c.what;
    EXPECT_EQ(on.at(c.x, c.y), c.on) << c.what;
    EXPECT_TRUE(bit(seg.motion_mask, c.x, c.y)) << c.what << ": still, so it tests nothing";
  }
  for (size_t i = 0; i < off.words.size(); i++) /* nothing of the plain foreground is lost */
    ASSERT_EQ(off.words[i] & ~on.words[i], 0u) << "word " << i;
}

/* Dark clothes whose hue and relative saturation fall into the key's
 * windows are not backdrop when their channels lie close together; a lit
 * backdrop is keyed as before. "keyfloor 0" keys by the windows alone. */
TEST_F(PipelineFixture, TheKeyTakesOnlyColouredPixels) {
  struct Case {
    int b, g, r;
    bool keyed_with_floor, keyed_without;
  } cases[] = {
      {36 << 6, 200 << 6, 48 << 6, true, true},  /* backdrop green */
      {24 << 6, 120 << 6, 30 << 6, true, true},  /* backdrop in shade */
      {34 << 6, 58 << 6, 30 << 6, false, true},  /* dark green-grey cloth: chroma 28 */
      {44 << 6, 60 << 6, 34 << 6, false, true},  /* dark bluish-green: chroma 26 */
      {60 << 6, 52 << 6, 45 << 6, false, false}, /* bluish grey, outside the hue window */
  };
  config.segment.morph_radius_px = 0;
  for (const Case &c : cases)
    for (int floor : {1, 0}) {
      config.segment.key_floor = floor;
      fill_all(seg.background, 0);
      fill_all(seg.mean_difference, 0);
      fill(frame.get(), c.b, c.g, c.r);
      segment();
      ASSERT_TRUE(bit(seg.motion_mask, 10, 10));
      const bool keyed = !bit(seg.foreground_mask, 10, 10);
      EXPECT_EQ(keyed, floor ? c.keyed_with_floor : c.keyed_without)
          << c.b << " " << c.g << " " << c.r << " keyfloor " << floor;
      /* The keyed-frame view shows the same decision. */
      make_view(VIEW_KEYED);
      const int16_t *p = &seg.keyed->bgr[3 * (10 * W + 10)];
      EXPECT_EQ(p[0] == 0 && p[1] == 0 && p[2] == 0, keyed);
    }
}

/* A walker the mask split: the pieces stacked above or below the largest,
 * or beside it within its columns, join it; a piece far to the side, or a
 * speck, does not. */
TEST(WalkerParts, StackedPiecesJoinAndOthersDoNot) {
  Table t(create_CCAOBJS(10));
  const CONCOM body{6000, 105, 200, 90, 120, 150, 260};   /* x 90..120, y 150..260 */
  const CONCOM head{500, 104, 135, 96, 112, 126, 144};    /* 5 rows above */
  const CONCOM legs{2500, 100, 300, 80, 125, 270, 330};   /* 10 rows below */
  const CONCOM other{5000, 400, 200, 380, 420, 150, 260}; /* someone else */
  const CONCOM speck{40, 110, 100, 108, 113, 98, 102};    /* 48 rows above */
  const CONCOM foot{300, 122, 335, 110, 135, 331, 339};   /* below the legs, mostly within */
  const CONCOM pieces[] = {head, body, other, legs, speck, foot};
  t->count = 6;
  for (int i = 0; i < 6; i++) t->comps[i] = pieces[i];
  WALKER_PARTS p;
  join_walker_parts(t.get(), 1, &p);
  const uint8_t want[6] = {1, 1, 0, 1, 0, 1};
  for (int i = 0; i < 6; i++) EXPECT_EQ(p.member[i], want[i]) << "component " << i;
  EXPECT_EQ(p.parts, 4);
  EXPECT_EQ(p.whole.left, 80);
  EXPECT_EQ(p.whole.right, 135);
  EXPECT_EQ(p.whole.top, 126);
  EXPECT_EQ(p.whole.bottom, 339);
  EXPECT_EQ(p.whole.area, 9300u);
  /* The centre of mass of the whole, weighted by area. */
  EXPECT_EQ(p.whole.com_x, (104u * 500 + 105 * 6000 + 100 * 2500 + 122 * 300) / 9300);
  EXPECT_EQ(p.whole.com_y, (135u * 500 + 200 * 6000 + 300 * 2500 + 335 * 300) / 9300);

  /* Alone, a component is its own whole. */
  t->count = 1;
  t->comps[0] = body;
  join_walker_parts(t.get(), 0, &p);
  EXPECT_EQ(p.parts, 1);
  EXPECT_EQ(memcmp(&p.whole, &body, sizeof body), 0);
}

/* The default threshold, 100: an excess of 741 in every channel reaches it
 * (3 x 33 = 99 after the shift by 14 is not, 3 x 34 = 102 is: 740 and 752),
 * where the original 200 needs 1048. */
TEST_F(PipelineFixture, TheDefaultMotionThresholdIsMoreSensitive) {
  EXPECT_EQ(config.segment.motion_threshold, 100);
  config.segment.rising_only = 0; /* the excess below is a fall below the mean */
  struct Case {
    int excess;
    bool at_default, at_200;
  } cases[] = {{740, false, false}, {752, true, false}, {1048, true, true}};
  for (const Case &c : cases)
    for (int threshold : {100, 200}) {
      config.segment.motion_threshold = threshold;
      fill_all(frame.get(), 5000);
      fill_all(seg.background, 5000);
      /* the mean difference after its update: (254 m) >> 8 = excess */
      fill_all(seg.mean_difference, (c.excess * 256 + 253) / 254);
      segment();
      EXPECT_EQ(bit(seg.motion_mask, 3, 3), threshold == 100 ? c.at_default : c.at_200)
          << c.excess << " at " << threshold;
    }
}

}  // namespace
