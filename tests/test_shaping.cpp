/* Tests of signature shaping: the bounding box of the positive samples, the
 * crop to it, and the resampling to 256 x 256, checked case by case and
 * against a direct implementation of the index mapping for every size from 1
 * to 600 on both axes. */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gs16.h"
#include "testutil.h"

namespace {

int16_t &at(GS16IMAGE *img, int x, int y) { return img->gs[y * img->w + x]; }

/* ---- bounding box and crop ---- */

TEST(Bounds, BoxOfPositiveSamplesOnly) {
  Gs img = gs_image(40, 30);
  at(img.get(), 10, 20) = 1;
  at(img.get(), 30, 25) = 255;
  at(img.get(), 5, 5) = -100;    /* negative: never counts */
  at(img.get(), 35, 2) = -32768; /* so is this */
  int sx = -7, sy = -7, ex = -7, ey = -7;
  EXPECT_EQ(bounds_GS16IMAGE(img.get(), &sx, &sy, &ex, &ey), 1);
  EXPECT_EQ(sx, 10);
  EXPECT_EQ(sy, 20);
  EXPECT_EQ(ex, 30);
  EXPECT_EQ(ey, 25);
}

TEST(Bounds, NothingPositiveLeavesTheOutputsAlone) {
  Gs img = gs_image(5, 4, -3);
  at(img.get(), 2, 2) = 0;
  int sx = -7, sy = -7, ex = -7, ey = -7;
  EXPECT_EQ(bounds_GS16IMAGE(img.get(), &sx, &sy, &ex, &ey), 0);
  EXPECT_EQ(bounds_GS16IMAGE(nullptr, &sx, &sy, &ex, &ey), 0);
  EXPECT_EQ(sx, -7);
  EXPECT_EQ(sy, -7);
  EXPECT_EQ(ex, -7);
  EXPECT_EQ(ey, -7);
}

TEST(Bounds, CornersOfTheImage) {
  Gs img = gs_image(7, 3);
  at(img.get(), 6, 0) = 1;
  at(img.get(), 0, 2) = 1;
  int sx, sy, ex, ey;
  ASSERT_EQ(bounds_GS16IMAGE(img.get(), &sx, &sy, &ex, &ey), 1);
  EXPECT_EQ(std::vector<int>({sx, sy, ex, ey}), std::vector<int>({0, 0, 6, 2}));
}

/* The strong box leaves out samples below the share of the largest: a
 * sum's faint stray pieces. */
TEST(Bounds, StrongBoxLeavesFaintSamplesOut) {
  Gs img = gs_image(40, 30);
  at(img.get(), 10, 10) = 1000;
  at(img.get(), 20, 15) = 500;
  at(img.get(), 2, 28) = 19;  /* below 2 % of 1000 */
  at(img.get(), 39, 0) = 20;  /* exactly 2 % */
  at(img.get(), 0, 0) = -900; /* negative: never */
  const struct {
    int percent;
    std::vector<int> box; /* sx, sy, ex, ey */
  } cases[] = {
      {0, {2, 0, 39, 28}},     /* every positive sample, as bounds_GS16IMAGE */
      {1, {2, 0, 39, 28}},     /* 10 and more */
      {2, {10, 0, 39, 15}},    /* 20 and more */
      {3, {10, 10, 20, 15}},   /* 30 and more */
      {50, {10, 10, 20, 15}},  /* 500 and more */
      {51, {10, 10, 10, 10}},  /* the largest alone */
      {100, {10, 10, 10, 10}}, /* ... up to 100 % */
      {400, {10, 10, 10, 10}}, /* and beyond it */
  };
  for (const auto &c : cases) {
    int sx = -7, sy = -7, ex = -7, ey = -7;
    ASSERT_EQ(strong_bounds_GS16IMAGE(img.get(), c.percent, &sx, &sy, &ex, &ey), 1) << c.percent;
    EXPECT_EQ(std::vector<int>({sx, sy, ex, ey}), c.box) << c.percent << " %";
  }
  int sx = -7, sy = -7, ex = -7, ey = -7;
  EXPECT_EQ(bounds_GS16IMAGE(img.get(), &sx, &sy, &ex, &ey), 1);
  EXPECT_EQ(std::vector<int>({sx, sy, ex, ey}), std::vector<int>({2, 0, 39, 28}));

  Gs none = gs_image(5, 4, -3);
  EXPECT_EQ(strong_bounds_GS16IMAGE(none.get(), 2, &sx, &sy, &ex, &ey), 0);
  EXPECT_EQ(strong_bounds_GS16IMAGE(nullptr, 2, &sx, &sy, &ex, &ey), 0);
  /* However large the share, the least sample it asks for is computed
   * without overflow: any share of 100 % and more is the largest alone. */
  Gs loud = gs_image(40, 30);
  at(loud.get(), 10, 10) = 32767;
  at(loud.get(), 2, 28) = 5;
  for (int percent : {100, 65536, 650000, 2147483647}) {
    ASSERT_EQ(strong_bounds_GS16IMAGE(loud.get(), percent, &sx, &sy, &ex, &ey), 1) << percent;
    EXPECT_EQ(std::vector<int>({sx, sy, ex, ey}), std::vector<int>({10, 10, 10, 10})) << percent;
  }
  Gs tiny = gs_image(3, 3);
  at(tiny.get(), 1, 2) = 1; /* 2 % of 1 rounds up to 1: the sample stays */
  ASSERT_EQ(strong_bounds_GS16IMAGE(tiny.get(), 2, &sx, &sy, &ex, &ey), 1);
  EXPECT_EQ(std::vector<int>({sx, sy, ex, ey}), std::vector<int>({1, 2, 1, 2}));
}

TEST(Autocrop, SingleSampleThenNormalise) {
  Gs sig = gs_image(640, 480);
  at(sig.get(), 100, 50) = 510;
  Gs crop(autocrop_GS16IMAGE(sig.get()));
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->w, 1);
  EXPECT_EQ(crop->h, 1);
  EXPECT_EQ(crop->gs[0], 510);
  Gs norm(normalise_GS16IMAGE(crop.get()));
  ASSERT_TRUE(norm);
  EXPECT_EQ(norm->w, 256);
  EXPECT_EQ(norm->h, 256);
  EXPECT_TRUE(std::all_of(norm->gs, norm->gs + 65536, [](int16_t v) { return v == 510; }));
}

TEST(Autocrop, BoxWithNegativeSamplesInsideAndOutside) {
  Gs sig = gs_image(40, 30);
  at(sig.get(), 10, 20) = 255;
  at(sig.get(), 30, 25) = 510;
  at(sig.get(), 5, 5) = -9;    /* outside the box */
  at(sig.get(), 15, 22) = -40; /* inside: copied as it is */
  at(sig.get(), 12, 23) = 7;
  Gs crop(autocrop_GS16IMAGE(sig.get()));
  ASSERT_TRUE(crop);
  ASSERT_EQ(crop->w, 21);
  ASSERT_EQ(crop->h, 6);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 21; x++)
      EXPECT_EQ(at(crop.get(), x, y), at(sig.get(), x + 10, y + 20)) << x << "," << y;
  EXPECT_EQ(at(crop.get(), 5, 2), -40);

  /* the negative sample becomes 0 once normalised: 21 columns stretch, the
   * column 5 covers destinations 61..73, row 2 covers 86..127 */
  Gs norm(normalise_GS16IMAGE(crop.get()));
  ASSERT_TRUE(norm);
  EXPECT_EQ(at(norm.get(), 61, 86), 0);
  EXPECT_EQ(at(norm.get(), 73, 127), 0);
  EXPECT_EQ(at(norm.get(), 0, 0), 255);
  EXPECT_EQ(at(norm.get(), 255, 255), 510);
}

TEST(Autocrop, AllZeroGivesNoneSilently) {
  Gs sig = gs_image(64, 48);
  at(sig.get(), 3, 3) = -1;
  testing::internal::CaptureStderr();
  Gs crop(autocrop_GS16IMAGE(sig.get()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(crop, nullptr);

  /* chained as the driver does: normalise reports the missing crop */
  testing::internal::CaptureStderr();
  Gs norm(normalise_GS16IMAGE(crop.get()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "normalise_GS16IMAGE: passed NULL src\n");
  EXPECT_EQ(norm, nullptr);
}

TEST(Autocrop, MissingSource) {
  GS16IMAGE hollow = {nullptr, 4, 4};
  for (const GS16IMAGE *src : {(const GS16IMAGE *)nullptr, (const GS16IMAGE *)&hollow}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(autocrop_GS16IMAGE(src), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "autocrop_GS16IMAGE: passed NULL src\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(normalise_GS16IMAGE(src), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "normalise_GS16IMAGE: passed NULL src\n");
  }
}

/* ---- normalise, case by case ---- */

TEST(Normalise, StretchThreeByTwo) {
  Gs src = gs_image(3, 2);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) at(src.get(), x, y) = (int16_t)(10 * y + x + 1);
  Gs norm(normalise_GS16IMAGE(src.get()));
  ASSERT_TRUE(norm);
  for (int y = 0; y < 256; y++) {
    const int sy = y <= 127 ? 0 : 1;
    for (int x = 0; x < 256; x++) {
      const int sx = x <= 85 ? 0 : (x <= 170 ? 1 : 2);
      ASSERT_EQ(at(norm.get(), x, y), 10 * sy + sx + 1) << x << "," << y;
    }
  }
}

TEST(Normalise, Shrink512WideTakesTheMaximumOfPairs) {
  Gs src = gs_image(512, 1);
  for (int x = 0; x < 512; x++) at(src.get(), x, 0) = (int16_t)(x % 3 == 0 ? x : -x);
  Gs norm(normalise_GS16IMAGE(src.get()));
  ASSERT_TRUE(norm);
  for (int d = 0; d < 256; d++) {
    const int16_t want =
        std::max({(int16_t)0, at(src.get(), 2 * d, 0), at(src.get(), 2 * d + 1, 0)});
    ASSERT_EQ(at(norm.get(), d, 0), want) << d;
    ASSERT_EQ(at(norm.get(), d, 255), want) << d; /* one row stretched over all */
  }
}

TEST(Normalise, Shrink257HighMergesOnlyTheFirstTwoRows) {
  Gs src = gs_image(1, 257);
  for (int y = 0; y < 257; y++) at(src.get(), 0, y) = (int16_t)(1000 - y);
  Gs norm(normalise_GS16IMAGE(src.get()));
  ASSERT_TRUE(norm);
  EXPECT_EQ(at(norm.get(), 0, 0), 1000); /* max of rows 0 and 1 */
  for (int d = 1; d < 256; d++) ASSERT_EQ(at(norm.get(), 100, d), 1000 - (d + 1)) << d;
}

TEST(Normalise, SameSizeCopiesAndRaisesNegativesToZero) {
  Gs src = gs_image(256, 256);
  std::mt19937 rng(3);
  for (int i = 0; i < 65536; i++) src->gs[i] = (int16_t)rng();
  Gs norm(normalise_GS16IMAGE(src.get()));
  ASSERT_TRUE(norm);
  for (int i = 0; i < 65536; i++) ASSERT_EQ(norm->gs[i], std::max<int16_t>(src->gs[i], 0)) << i;
}

TEST(Normalise, OneByOneNegative) {
  Gs src = gs_image(1, 1, -5);
  Gs norm(normalise_GS16IMAGE(src.get()));
  ASSERT_TRUE(norm);
  EXPECT_TRUE(std::all_of(norm->gs, norm->gs + 65536, [](int16_t v) { return v == 0; }));
}

/* ---- normalise against the index mapping ---- */

/* Pairs (source index, destination index) of one axis of size n, taken
 * straight from the mapping: floor(d*n/256) when stretching, floor(s*256/n)
 * when shrinking. */
std::vector<std::pair<int, int>> axis_pairs(int n) {
  std::vector<std::pair<int, int>> pairs;
  if (n <= 256) {
    for (int d = 0; d < 256; d++) pairs.push_back({d * n / 256, d});
  } else {
    for (int s = 0; s < n; s++) pairs.push_back({s, s * 256 / n});
  }
  return pairs;
}

std::vector<int16_t> reference_normalise(const GS16IMAGE *src) {
  std::vector<int16_t> out(65536, 0);
  const auto rows = axis_pairs(src->h), cols = axis_pairs(src->w);
  for (const auto &[sy, dy] : rows)
    for (const auto &[sx, dx] : cols)
      out[dy * 256 + dx] = std::max(out[dy * 256 + dx], src->gs[sy * src->w + sx]);
  return out;
}

void expect_matches_reference(int w, int h, std::mt19937 &rng) {
  Gs src = gs_image(w, h);
  for (int i = 0; i < w * h; i++) src->gs[i] = (int16_t)rng();
  Gs norm(normalise_GS16IMAGE(src.get()));
  ASSERT_TRUE(norm);
  ASSERT_EQ(norm->w, 256);
  ASSERT_EQ(norm->h, 256);
  const std::vector<int16_t> want = reference_normalise(src.get());
  ASSERT_TRUE(std::equal(want.begin(), want.end(), norm->gs)) << w << " x " << h;
}

TEST(Normalise, AgreesWithTheIndexMappingForEverySize) {
  std::mt19937 rng(11);
  for (int n = 1; n <= 600; n++) {
    expect_matches_reference(n, 3, rng);
    expect_matches_reference(3, n, rng);
  }
}

TEST(Normalise, AgreesWithTheIndexMappingWhenBothAxesShrink) {
  std::mt19937 rng(12);
  const int sizes[][2] = {{257, 257}, {300, 600}, {600, 300}, {511, 257}, {1, 600},
                          {600, 1},   {256, 257}, {257, 256}, {640, 480}};
  for (const auto &s : sizes) expect_matches_reference(s[0], s[1], rng);
}

}  // namespace
