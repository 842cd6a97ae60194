/* Tests of the edge operators: Sobel gradients with their scaling by 256 and
 * 16-bit wrap, interior-only writes, and non-maximum suppression with its
 * eight direction sectors, comparison against entry values and messages. */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gs16.h"
#include "testutil.h"

namespace {

// Samples lie row by row, so (x, y) is y * w + x. The returned reference lets tests both set and
// read a sample; nothing checks the range, so callers must keep x and y inside the image.
int16_t &at(GS16IMAGE *img, int x, int y) { return img->gs[y * img->w + x]; }

// Copies the samples out, so a snapshot taken before an in-place operation keeps the old values.
std::vector<int16_t> samples(const GS16IMAGE *img) {
  return std::vector<int16_t>(img->gs, img->gs + img->w * img->h);
}

// Sobel results lie within -128 to 128 after scaling, so -999 left in an output shows that the
// sample was not written.
constexpr int16_t MARK = -999; /* a value no operation here writes */

/* ---- Sobel ---- */

TEST(Sobel, ScalingBy256RoundsAwayFromZero) {
  /* Only NE set: gx = gy = NE, so both outputs show the scaling of one g. */
  const struct {
    // The magnitude is divided by 256 and any remainder moves the result away from zero: 257 gives
    // 2, -257 gives -2, and even 1 gives 1.
    int16_t g, scaled;
  } cases[] = {{0, 0},     {1, 1},     {255, 1},     {256, 1},       {257, 2}, {-1, -1}, {-256, -1},
               {-257, -2}, {-255, -1}, {32767, 128}, {-32768, -128}, {512, 2}, {513, 3}};
  for (const auto &c : cases) {
    Gs src = gs_image(3, 3), dx = gs_image(3, 3, MARK), dy = gs_image(3, 3, MARK);
    at(src.get(), 2, 0) = c.g;
    sobel_GS16IMAGE(src.get(), dx.get(), dy.get());
    EXPECT_EQ(at(dx.get(), 1, 1), c.scaled) << "g " << c.g;
    EXPECT_EQ(at(dy.get(), 1, 1), c.scaled) << "g " << c.g;
  }
}

TEST(Sobel, DirectionsAndOnlyTheCentreOfThreeByThree) {
  /* right columns brighter: gx = 1024 -> 4; upper row brighter: gy positive */
  Gs src = gs_image(3, 3, 256), dx = gs_image(3, 3, MARK), dy = gs_image(3, 3, MARK);
  // With only the left column dark, gx is (1 + 2 + 1) * 256 = 1024, while the upper and lower rows
  // both weigh 768 and cancel in gy.
  for (int y = 0; y < 3; y++) at(src.get(), 0, y) = 0;
  sobel_GS16IMAGE(src.get(), dx.get(), dy.get());
  // Index 4 is the centre, 1 * 3 + 1. Comparing all nine samples also proves that the eight border
  // ones keep MARK.
  std::vector<int16_t> want(9, MARK);
  want[4] = 4;
  EXPECT_EQ(samples(dx.get()), want);
  want[4] = 0;
  EXPECT_EQ(samples(dy.get()), want);

  Gs top = gs_image(3, 3);
  for (int x = 0; x < 3; x++) at(top.get(), x, 0) = 256;
  sobel_GS16IMAGE(top.get(), dx.get(), dy.get());
  EXPECT_EQ(at(dx.get(), 1, 1), 0);
  EXPECT_EQ(at(dy.get(), 1, 1), 4);
}

// The sum 4 * 16320 = 65280 does not fit in 16 signed bits and becomes 65280 - 65536 = -256.
// Without the wrap the result would be 255, with the opposite sign.
TEST(Sobel, SumsWrapAt16BitsBeforeScaling) {
  /* a step 0 -> 16320: gx = 65280, held as -256, scaled to -1 */
  Gs src = gs_image(3, 3, 16320), dx = gs_image(3, 3), dy = gs_image(3, 3);
  for (int y = 0; y < 3; y++) at(src.get(), 0, y) = 0;
  sobel_GS16IMAGE(src.get(), dx.get(), dy.get());
  EXPECT_EQ(at(dx.get(), 1, 1), -1);
}

TEST(Sobel, AgreesWithTheKernelOverTheInterior) {
  const int w = 9, h = 7;
  std::mt19937 rng(5);
  Gs src = gs_image(w, h), dx = gs_image(w, h, MARK), dy = gs_image(w, h, MARK);
  // The subtraction is done in unsigned arithmetic and may wrap; the cast brings back the negative
  // value, so samples run from -10000 to 9999. Sums can then reach nearly 80000 in magnitude,
  // enough to exercise the 16-bit wrap.
  for (int i = 0; i < w * h; i++) src->gs[i] = (int16_t)(rng() % 20000 - 10000);
  sobel_GS16IMAGE(src.get(), dx.get(), dy.get());
  auto s = [&](int x, int y) { return (int)at(src.get(), x, y); };
  auto scale = [](int g) {
    // The wrap has to come before the scaling, as in the operator. Afterwards g is a plain int
    // again, so negating -32768 on the next line cannot overflow.
    g = (int16_t)g;
    return g > 0 ? (g + 255) / 256 : -((-g + 255) / 256);
  };
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      int wx = MARK, wy = MARK;
      if (!border) {
        wx = scale(s(x + 1, y - 1) + 2 * s(x + 1, y) + s(x + 1, y + 1) - s(x - 1, y - 1) -
                   2 * s(x - 1, y) - s(x - 1, y + 1));
        wy = scale(s(x - 1, y - 1) + 2 * s(x, y - 1) + s(x + 1, y - 1) - s(x - 1, y + 1) -
                   2 * s(x, y + 1) - s(x + 1, y + 1));
      }
      EXPECT_EQ(at(dx.get(), x, y), wx) << x << "," << y;
      EXPECT_EQ(at(dy.get(), x, y), wy) << x << "," << y;
    }
  }
}

TEST(Sobel, NarrowImagesWriteNothing) {
  // A width or height below 3 leaves no pixel with neighbours on both sides. The first element
  // names std::pair so that the list's type can be deduced; the bare braces after it convert to
  // that type.
  for (auto [w, h] : {std::pair{2, 5}, {5, 2}, {1, 1}, {2, 2}}) {
    Gs src = gs_image(w, h, 100), dx = gs_image(w, h, MARK), dy = gs_image(w, h, MARK);
    sobel_GS16IMAGE(src.get(), dx.get(), dy.get());
    EXPECT_EQ(samples(dx.get()), std::vector<int16_t>(w * h, MARK)) << w << " x " << h;
    EXPECT_EQ(samples(dy.get()), std::vector<int16_t>(w * h, MARK)) << w << " x " << h;
  }
}

TEST(Sobel, MessagesInOrder) {
  Gs a = gs_image(3, 3, 1), b = gs_image(3, 3, MARK);
  // The image itself exists but its sample pointer is null, which must be reported just like a
  // null image.
  GS16IMAGE hollow = {nullptr, 3, 3};
  const struct {
    const GS16IMAGE *src;
    GS16IMAGE *dx, *dy;
    const char *msg;
  } cases[] = {
      {nullptr, nullptr, nullptr, "sobel_GS16IMAGE: passed NULL src\n"},
      {&hollow, b.get(), b.get(), "sobel_GS16IMAGE: passed NULL src\n"},
      {a.get(), nullptr, nullptr, "sobel_GS16IMAGE: passed NULL dx\n"},
      {a.get(), &hollow, b.get(), "sobel_GS16IMAGE: passed NULL dx\n"},
      {a.get(), b.get(), nullptr, "sobel_GS16IMAGE: passed NULL dy\n"},
      {a.get(), b.get(), &hollow, "sobel_GS16IMAGE: passed NULL dy\n"},
  };
  // Arguments are checked in the order src, dx, dy. The whole captured text is compared, so a call
  // with several bad arguments must report the first one and nothing more.
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    sobel_GS16IMAGE(c.src, c.dx, c.dy);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.msg);
  }
  EXPECT_EQ(samples(b.get()), std::vector<int16_t>(9, MARK));
}

/* ---- non-maximum suppression ---- */

/* A 3 x 3 gradient pair whose centre is (X, Y) and whose eight neighbours
 * are all `others`, except the one at offset (ox, oy), which is `chosen`. */
struct Pair {
  Gs dx, dy;
};

// The neighbour is written after the centre, so (ox, oy) must not be (0, 0), or it would replace X
// and Y. Both components get the same value: a neighbour of 1000 has squared magnitude 2000000.
Pair centre_case(int X, int Y, int ox, int oy, int chosen, int others) {
  Pair p{gs_image(3, 3, (int16_t)others), gs_image(3, 3, (int16_t)others)};
  at(p.dx.get(), 1, 1) = (int16_t)X;
  at(p.dy.get(), 1, 1) = (int16_t)Y;
  at(p.dx.get(), 1 + ox, 1 + oy) = (int16_t)chosen;
  at(p.dy.get(), 1 + ox, 1 + oy) = (int16_t)chosen;
  return p;
}

// Positive Y selects the row below. The sector cases bracket the limit between axis and diagonal:
// 97 to 256 still selects the vertical neighbour, 98 to 256 the diagonal one.
TEST(Nms, ComparesWithTheOneNeighbourTheGradientPointsTo) {
  const struct {
    int X, Y, ox, oy;
  } cases[] = {
      {10, 1, 1, 0},   {-10, 1, -1, 0},    {10, -3, 1, 0},  /* mostly horizontal */
      {3, 10, 0, 1},   {1, -10, 0, -1},    {97, 256, 0, 1}, /* mostly vertical */
      {10, 10, 1, 1},  {-10, -10, -1, -1}, {10, -10, 1, -1}, {-10, 10, -1, 1},
      {98, 256, 1, 1}, {256, 98, 1, 1},    {256, -97, 1, 0}, /* sector edges */
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("X " + std::to_string(c.X) + " Y " + std::to_string(c.Y));
    /* the pointed-to neighbour is weaker, every other one much stronger: kept */
    Pair kept = centre_case(c.X, c.Y, c.ox, c.oy, 1, 1000);
    // For (10, 1) the centre's squared magnitude is 101 against 2 at the right neighbour. Looking
    // at any other would find 2000000 and clear the centre.
    nms_GS16IMAGE(kept.dx.get(), kept.dy.get());
    EXPECT_EQ(at(kept.dx.get(), 1, 1), c.X);
    EXPECT_EQ(at(kept.dy.get(), 1, 1), c.Y);
    /* the pointed-to neighbour is stronger, every other one weaker: cleared */
    Pair cleared = centre_case(c.X, c.Y, c.ox, c.oy, 1000, 1);
    nms_GS16IMAGE(cleared.dx.get(), cleared.dy.get());
    EXPECT_EQ(at(cleared.dx.get(), 1, 1), 0);
    EXPECT_EQ(at(cleared.dy.get(), 1, 1), 0);
    /* the border is never written */
    EXPECT_EQ(at(cleared.dx.get(), 1 + c.ox, 1 + c.oy), 1000);
  }
}

TEST(Nms, EqualMagnitudeSurvivesAxisGradientsAreCleared) {
  Pair eq = centre_case(10, 10, 1, 1, 10, 0);
  nms_GS16IMAGE(eq.dx.get(), eq.dy.get());
  EXPECT_EQ(at(eq.dx.get(), 1, 1), 10);

  // A gradient with a zero component is cleared even though every neighbour here is zero, so no
  // comparison could have caused it.
  for (auto [X, Y] : {std::pair{3, 0}, {0, 3}, {-32768, 0}}) {
    Pair p = centre_case(X, Y, 1, 0, 0, 0);
    nms_GS16IMAGE(p.dx.get(), p.dy.get());
    EXPECT_EQ(at(p.dx.get(), 1, 1), 0);
    EXPECT_EQ(at(p.dy.get(), 1, 1), 0);
  }
}

TEST(Nms, LargestGradientsDoNotOverflowTheMagnitude) {
  /* (-32768, -32768) has a squared magnitude of 2^31 */
  Pair p = centre_case(-32768, -32768, -1, -1, 1, 1);
  // 2^31 is one more than a signed 32-bit int holds. Wrapped to a negative number it would lose to
  // the neighbour's 2, and the pixel would be cleared.
  nms_GS16IMAGE(p.dx.get(), p.dy.get());
  EXPECT_EQ(at(p.dx.get(), 1, 1), -32768);
  EXPECT_EQ(at(p.dy.get(), 1, 1), -32768);
}

TEST(Nms, ComparesAgainstTheGradientsAsTheyWereOnEntry) {
  /* Gradients pointing left: (1,1) loses to the border pixel (0,1); (2,1)
   * is weaker than (1,1) as it was on entry and must be cleared too, even
   * though (1,1) itself is cleared. */
  Gs dx = gs_image(4, 3), dy = gs_image(4, 3);
  // Squared magnitudes along the row are 2500, 26 and 17. Were (1,1) already zeroed when (2,1) is
  // compared, 17 would beat 0 and survive. The dy of -1 keeps both pixels from being cleared
  // merely as axis gradients.
  at(dx.get(), 0, 1) = -50;
  at(dx.get(), 1, 1) = -5;
  at(dy.get(), 1, 1) = -1;
  at(dx.get(), 2, 1) = -4;
  at(dy.get(), 2, 1) = -1;
  nms_GS16IMAGE(dx.get(), dy.get());
  EXPECT_EQ(at(dx.get(), 1, 1), 0);
  EXPECT_EQ(at(dx.get(), 2, 1), 0);
  EXPECT_EQ(at(dy.get(), 2, 1), 0);
}

TEST(Nms, ResultIsOldValueOrZeroAndZeroWithDy) {
  const int w = 24, h = 18;
  std::mt19937 rng(9);
  Gs src = gs_image(w, h), dx = gs_image(w, h, MARK), dy = gs_image(w, h, MARK);
  for (int i = 0; i < w * h; i++) src->gs[i] = (int16_t)(rng() % 4 == 0 ? rng() % 16320 : 0);
  sobel_GS16IMAGE(src.get(), dx.get(), dy.get());
  // Suppression overwrites dx and dy in place, so the old values must be copied first.
  const std::vector<int16_t> old_x = samples(dx.get()), old_y = samples(dy.get());
  // The border still holds MARK in both images, a squared magnitude of 1996002. Interior ones are
  // at most 2 * 128 * 128 = 32768, so a pixel pointing at the border is cleared.
  nms_GS16IMAGE(dx.get(), dy.get());
  int kept = 0, cleared = 0;
  for (int i = 0; i < w * h; i++) {
    const int x = i % w, y = i / w;
    if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
      ASSERT_EQ(dx->gs[i], MARK);
      ASSERT_EQ(dy->gs[i], MARK);
      continue;
    }
    const bool was_kept = dx->gs[i] == old_x[i] && dy->gs[i] == old_y[i];
    const bool was_cleared = dx->gs[i] == 0 && dy->gs[i] == 0;
    ASSERT_TRUE(was_kept || was_cleared) << x << "," << y;
    ASSERT_EQ(dx->gs[i] == 0, dy->gs[i] == 0) << x << "," << y;
    // Pixels with a zero component are left out of the counts, since they end as zero whatever
    // their neighbours hold.
    if (old_x[i] != 0 && old_y[i] != 0) (dx->gs[i] != 0 ? kept : cleared)++;
  }
  /* the random picture must exercise both outcomes */
  EXPECT_GT(kept, 0);
  EXPECT_GT(cleared, 0);
}

TEST(Nms, MessagesInOrder) {
  Gs a = gs_image(3, 3, 5);
  GS16IMAGE hollow = {nullptr, 3, 3};
  const struct {
    GS16IMAGE *dx, *dy;
    const char *msg;
  } cases[] = {
      {nullptr, nullptr, "nms_GS16IMAGE: passed NULL dx\n"},
      {&hollow, a.get(), "nms_GS16IMAGE: passed NULL dx\n"},
      {a.get(), nullptr, "nsm_GS16IMAGE: passed NULL dy\n"},
      {a.get(), &hollow, "nsm_GS16IMAGE: passed NULL dy\n"},
  };
  for (const auto &c : cases) {
    // Capture has to start before the call, and reading the text ends it, so each case sees only
    // its own message.
    testing::internal::CaptureStderr();
    nms_GS16IMAGE(c.dx, c.dy);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.msg);
  }
  EXPECT_EQ(samples(a.get()), std::vector<int16_t>(9, 5));
}

}  // namespace
