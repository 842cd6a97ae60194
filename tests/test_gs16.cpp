/* Tests of the greyscale unit: pixel-by-pixel arithmetic and thresholds,
 * disc dilation and erosion, rectangle copy and isolation with their
 * clipping and messages, and the plain PGM writer. (Surfaces in and out are
 * the window's: test_image_draw.cpp.) */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gs16.h"
#include "testutil.h"

namespace {

// Copies the image row by row into a vector, so that one EXPECT_EQ compares all samples and prints
// both sides on a mismatch. The image and its gs must not be null.
std::vector<int16_t> samples(const GS16IMAGE *img) {
  return std::vector<int16_t>(img->gs, img->gs + img->w * img->h);
}

// Samples are stored row after row, w to a row, so (1, 2) in an image 5 wide is index 11. Nothing
// checks the range; callers must stay inside the image.
int16_t at(const GS16IMAGE *img, int x, int y) { return img->gs[y * img->w + x]; }

/* ---- pixel by pixel ---- */

using Op = std::function<void(GS16IMAGE *res, const GS16IMAGE *A, const GS16IMAGE *B)>;

// One row of the table below. res gives the starting contents of the destination and, by its
// length, the width of all the images. An empty a or b means that a null pointer is passed. want
// must be as long as res.
struct PixelCase {
  const char *name;
  Op op;
  std::vector<int16_t> res, a, b, want;
};

// Expected values show the exact integer behaviour. For lsh by 15, 3 becomes 98304, whose low 16
// bits read as -32768. For iir with 3, 1, 2, the destination -7 and source 0 give -21 >> 2 = -6,
// where division would give -5. For abssub, -32768 against 32767 differs by 65535, which is stored
// as -1.
TEST(Gs16Pixel, OperationsOnSamples) {
  const PixelCase cases[] = {
      {"clear", [](auto r, auto, auto) { clear_GS16IMAGE(r); }, {5, -5, 32767}, {}, {}, {0, 0, 0}},
      {"lsh 2", [](auto r, auto, auto) { lsh_GS16IMAGE(r, 2); }, {1, -1, 3}, {}, {}, {4, -4, 12}},
      {"lsh wraps",
       [](auto r, auto, auto) { lsh_GS16IMAGE(r, 15); },
       {1, 3, 0},
       {},
       {},
       {-32768, -32768, 0}},
      {"sub", sub_GS16IMAGE, {9, 9, 9}, {0, -32768, 100}, {16320, 1, -100}, {-16320, 32767, 200}},
      {"abssub",
       abssub_GS16IMAGE,
       {9, 9, 9, 9},
       {-32768, 5, 3, -7},
       {32767, 9, 3, 7},
       {-1, 4, 0, 14}},
      {"min", min_GS16IMAGE, {9, 9, 9}, {-5, 7, 32767}, {3, -7, -32768}, {-5, -7, -32768}},
      {"iir rounds toward minus infinity",
       [](auto r, auto a, auto) { iir_GS16IMAGE(r, a, 3, 1, 2); },
       {-1, 5, -7, 0},
       {0, 1, 0, -1},
       {},
       {-1, 4, -6, -1}},
      {"iir as plain addition wraps",
       [](auto r, auto a, auto) { iir_GS16IMAGE(r, a, 1, 1, 0); },
       {32767, 1, -32768},
       {1, 2, -1},
       {},
       {-32768, 3, 32767}},
      /* 32767 * 65538 + 2 = 2^31: the 32-bit sum wraps to -2^31 before the shift */
      {"iir wraps in 32 bits",
       [](auto r, auto a, auto) { iir_GS16IMAGE(r, a, 65538, 1, 16); },
       {32767},
       {2},
       {},
       {-32768}},
      {"addsat",
       [](auto r, auto a, auto) { addsat_GS16IMAGE(r, a); },
       {32000, -32000, 100, 32767, -32768, 255},
       {1000, -1000, -50, 0, 0, 255},
       {},
       {32767, -32768, 50, 32767, -32768, 510}},
      {"threshold cT 0",
       [](auto r, auto a, auto) { threshold_GS16IMAGE(r, a, 0); },
       {9, 9, 9, 9},
       {0, -1, 1, -32768},
       {},
       {255, 0, 255, 0}},
      {"threshold cT 5",
       [](auto r, auto a, auto) { threshold_GS16IMAGE(r, a, 5); },
       {9, 9, 9},
       {4, 5, 6},
       {},
       {0, 255, 255}},
      {"threshold cT above 16 bits",
       [](auto r, auto a, auto) { threshold_GS16IMAGE(r, a, 40000); },
       {9},
       {32767},
       {},
       {0}},
      {"threshold cT below 16 bits",
       [](auto r, auto a, auto) { threshold_GS16IMAGE(r, a, -40000); },
       {9},
       {-32768},
       {},
       {255}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int n = (int)c.res.size();
    Gs res = gs_image(n, 1, c.res);
    // Only operations that ignore a source may leave it empty: given a null source, the two-image
    // ones would leave res unchanged and the comparison with want would fail.
    Gs a = c.a.empty() ? nullptr : gs_image(n, 1, c.a);
    Gs b = c.b.empty() ? nullptr : gs_image(n, 1, c.b);
    c.op(res.get(), a.get(), b.get());
    EXPECT_EQ(samples(res.get()), c.want);
  }
}

// Each step works on the result of the step before, so the order matters: 10 - 1 = 9, then 9 + 9 =
// 18, then 18 is below 20 and gives 0. The last sample goes 30, 27, 54, 255.
TEST(Gs16Pixel, DestinationMayBeASource) {
  Gs a = gs_image(3, 1, {10, -20, 30});
  Gs b = gs_image(3, 1, {1, 2, 3});
  sub_GS16IMAGE(a.get(), a.get(), b.get());
  EXPECT_EQ(samples(a.get()), (std::vector<int16_t>{9, -22, 27}));
  addsat_GS16IMAGE(a.get(), a.get());
  EXPECT_EQ(samples(a.get()), (std::vector<int16_t>{18, -44, 54}));
  threshold_GS16IMAGE(a.get(), a.get(), 20);
  EXPECT_EQ(samples(a.get()), (std::vector<int16_t>{0, 0, 255}));
}

TEST(Gs16Pixel, CountComesFromTheDestination) {
  /* A longer source: only res->w * res->h samples are read and written. */
  Gs a = gs_image(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  Gs res = gs_image(3, 1, 0);
  addsat_GS16IMAGE(res.get(), a.get());
  EXPECT_EQ(samples(res.get()), (std::vector<int16_t>{1, 2, 3}));
}

// A record can be missing in two ways: a null pointer, or a record with sizes but null samples.
// Both must be ignored without a message, unlike in the rectangle functions, which report them.
TEST(Gs16Pixel, MissingRecordsChangeNothingSilently) {
  Gs res = gs_image(2, 1, {7, 7});
  Gs a = gs_image(2, 1, {1, 1});
  GS16IMAGE hollow = {nullptr, 2, 1};
  Bgr c(create_BGR16IMAGE(2, 1));
  BGR16IMAGE hollow_c = {nullptr, 2, 1};
  testing::internal::CaptureStderr();
  // The missing record takes the first source position in some calls and the second in others, so
  // a check on just one of them would be caught. The sevens in res show that no call got as far as
  // writing.
  for (const GS16IMAGE *m : {(const GS16IMAGE *)nullptr, (const GS16IMAGE *)&hollow}) {
    sub_GS16IMAGE(res.get(), m, a.get());
    sub_GS16IMAGE(res.get(), a.get(), m);
    abssub_GS16IMAGE(res.get(), m, a.get());
    min_GS16IMAGE(res.get(), a.get(), m);
    iir_GS16IMAGE(res.get(), m, 1, 1, 0);
    addsat_GS16IMAGE(res.get(), m);
    threshold_GS16IMAGE(res.get(), m, 0);
  }
  BGR16IMAGE_TO_GS16IMAGE(res.get(), nullptr);
  BGR16IMAGE_TO_GS16IMAGE(res.get(), &hollow_c);
  threshold_BGR16IMAGE2GS(res.get(), &hollow_c, 0);
  // From here the destination is the missing one, also with a valid colour source.
  clear_GS16IMAGE(&hollow);
  clear_GS16IMAGE(nullptr);
  lsh_GS16IMAGE(&hollow, 1);
  BGR16IMAGE_TO_GS16IMAGE(&hollow, c.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(samples(res.get()), (std::vector<int16_t>{7, 7}));
}

// The magnitude is the sum of the three squares shifted right by 14. A single 128 gives 16384 >>
// 14 = 1, while 127 gives 16129 >> 14 = 0. Three times 16320 gives 48768, which is stored as 48768
// - 65536 = -16768.
TEST(Gs16Pixel, ColourMagnitudeAndChannelSumThreshold) {
  struct Case {
    int16_t b, g, r;
    int16_t magnitude;
  };
  const Case cases[] = {
      {16320, 16320, 16320, -16768}, /* 48768 wraps when stored */
      {16320, 0, 0, 16256},
      {128, 0, 0, 1},
      {127, 0, 0, 0},
      {0, -128, 0, 1},
      /* 3 * 2^30 leaves the signed 32-bit range: wraps to -2^30, >> 14 = -65536 */
      {-32768, -32768, -32768, 0},
      {0, 64, 64, 0},
  };
  const int n = sizeof cases / sizeof cases[0];
  Bgr c(create_BGR16IMAGE(n, 1));
  for (int i = 0; i < n; i++) {
    c->bgr[3 * i] = cases[i].b;
    c->bgr[3 * i + 1] = cases[i].g;
    c->bgr[3 * i + 2] = cases[i].r;
  }
  Gs res = gs_image(n, 1);
  BGR16IMAGE_TO_GS16IMAGE(res.get(), c.get());
  for (int i = 0; i < n; i++) EXPECT_EQ(res->gs[i], cases[i].magnitude) << "pixel " << i;

  /* Channel sums: 48960, 16320, 128, 127, -128, -98304, 128 */
  for (int32_t cT : {-98304, -128, 127, 128, 129, 16320, 48960, 48961}) {
    // The thresholds sit on and beside the actual sums: 128 still passes at cT 128 but not at 129,
    // and 48960 passes at 48960 but not at 48961. The same res is reused, so each round must
    // overwrite both the 255s and the 0s of the last.
    threshold_BGR16IMAGE2GS(res.get(), c.get(), cT);
    for (int i = 0; i < n; i++) {
      // The sum needs 32 bits: three times -32768 is -98304, which must compare as that number and
      // not wrap to a 16-bit one.
      const int32_t sum = (int32_t)cases[i].b + cases[i].g + cases[i].r;
      EXPECT_EQ(res->gs[i], sum >= cT ? 255 : 0) << "cT " << cT << " pixel " << i;
    }
  }
}

/* ---- disc morphology ---- */

TEST(Gs16Morph, RadiusZeroIsAPointwiseTest) {
  // With radius 0 there is no frame and each pixel depends on itself alone. The sample -1
  // separates the two tests: dilation looks for values above 0 and gives 0, erosion looks for
  // values other than 0 and gives 255.
  Gs a = gs_image(4, 1, {0, 1, -1, 300});
  Gs res = gs_image(4, 1, 7);
  dilate_GS16IMAGE(res.get(), a.get(), 0);
  EXPECT_EQ(samples(res.get()), (std::vector<int16_t>{0, 255, 0, 255}));
  erode_GS16IMAGE(res.get(), a.get(), 0);
  EXPECT_EQ(samples(res.get()), (std::vector<int16_t>{0, 255, 255, 255}));
}

/* The disc of radius r: offsets with sx*sx + sy*sy <= r*r. */
bool in_disc(int sx, int sy, int r) { return sx * sx + sy * sy <= r * r; }

// The single pixel is at (6, 6). At radius 4 only columns and rows 4 to 8 are written while the
// disc spans 2 to 10, so the frame cuts it off; up to radius 3 it fits whole.
TEST(Gs16Morph, SinglePixelGrowsIntoADisc) {
  const int n = 13, c = 6;
  for (int r = 1; r <= 4; r++) {
    SCOPED_TRACE("radius " + std::to_string(r));
    Gs a = gs_image(n, n);
    a->gs[c * n + c] = 255;
    Gs res = gs_image(n, n, 7);
    dilate_GS16IMAGE(res.get(), a.get(), (int16_t)r);
    int count = 0;
    for (int y = 0; y < n; y++) {
      for (int x = 0; x < n; x++) {
        // Pixels closer than r to an edge have a disc that would leave the image, so they are not
        // written and keep the 7. At radius 2 those are columns and rows 0, 1, 11 and 12.
        const bool frame = x < r || y < r || x >= n - r || y >= n - r;
        const int16_t want = frame ? 7 : (in_disc(x - c, y - c, r) ? 255 : 0);
        EXPECT_EQ(at(res.get(), x, y), want) << x << "," << y;
        count += at(res.get(), x, y) == 255;
      }
    }
    if (r == 1) {
      EXPECT_EQ(count, 5); /* a plus of five */
    } else if (r == 2) {
      EXPECT_EQ(count, 13);
    }
  }
}

// The zero in the middle spreads to a disc of zeros. The -4 at (1, 1) lies within the disc of a
// written pixel at each radius, for example (3, 3) at radius 3 with 4 + 4 <= 9, so treating it as
// background would add zeros there and fail.
TEST(Gs16Morph, ErosionShrinksByTheDiscAndKeepsTheFrame) {
  const int n = 11, c = 5;
  for (int r = 1; r <= 3; r++) {
    SCOPED_TRACE("radius " + std::to_string(r));
    Gs a = gs_image(n, n, 255);
    a->gs[c * n + c] = 0;
    a->gs[1 * n + 1] = -4; /* negative counts as foreground */
    Gs res = gs_image(n, n, 7);
    erode_GS16IMAGE(res.get(), a.get(), (int16_t)r);
    for (int y = 0; y < n; y++) {
      for (int x = 0; x < n; x++) {
        const bool frame = x < r || y < r || x >= n - r || y >= n - r;
        const int16_t want = frame ? 7 : (in_disc(x - c, y - c, r) ? 0 : 255);
        EXPECT_EQ(at(res.get(), x, y), want) << x << "," << y;
      }
    }
  }
}

// The loops cover only the 3 x 3 interior, since the frame of radius 1 keeps its 7.
TEST(Gs16Morph, NegativeSamplesAreBackgroundForDilation) {
  Gs a = gs_image(5, 5, -255);
  Gs res = gs_image(5, 5, 7);
  dilate_GS16IMAGE(res.get(), a.get(), 1);
  for (int y = 1; y < 4; y++)
    for (int x = 1; x < 4; x++) EXPECT_EQ(at(res.get(), x, y), 0);
}

// A radius r leaves w - 2r columns and h - 2r rows to write. For 10 x 10 and radius 5 that is
// none, so the whole destination must keep its 7.
TEST(Gs16Morph, TooLargeRadiusOrMissingRecordsWriteNothing) {
  Gs a = gs_image(10, 10, 255);
  Gs res = gs_image(10, 10, 7);
  dilate_GS16IMAGE(res.get(), a.get(), 5);
  erode_GS16IMAGE(res.get(), a.get(), 5);
  /* 10 wide but 11 high still leaves no column */
  Gs tall_a = gs_image(10, 11, 255);
  Gs tall = gs_image(10, 11, 7);
  dilate_GS16IMAGE(tall.get(), tall_a.get(), 5);
  /* a negative radius has no disc */
  dilate_GS16IMAGE(res.get(), a.get(), -1);
  dilate_GS16IMAGE(res.get(), nullptr, 1);
  erode_GS16IMAGE(nullptr, a.get(), 1);
  EXPECT_EQ(samples(res.get()), std::vector<int16_t>(100, 7));
  EXPECT_EQ(samples(tall.get()), std::vector<int16_t>(110, 7));
}

/* ---- rectangles ---- */

TEST(Gs16Rect, CopyWithNegativeSourceStart) {
  // Source columns -2 to 1 go to destination columns 0 to 3. Columns -2 and -1 do not exist, so
  // their targets keep -9, and source column 0 lands at 2: clipping must not shift the rest to the
  // left.
  Gs src = gs_image(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  Gs dst = gs_image(5, 2, -9);
  copy_GS16IMAGE(src.get(), -2, 0, 1, 0, dst.get(), 0, 0);
  EXPECT_EQ(samples(dst.get()), (std::vector<int16_t>{-9, -9, 1, 2, -9, -9, -9, -9, -9, -9}));
}

/* Per-pixel reference of the rectangle walk, written from the definition. */
void reference_copy(const GS16IMAGE *src, int x1, int y1, int x2, int y2, GS16IMAGE *dst, int dx1,
                    int dy1) {
  // Both corners are inclusive. The loops visit each coordinate, also those outside the images,
  // and the sums are plain int, so this is only fit for small coordinates; the extreme ones are
  // tested against fixed results instead.
  for (int sy = y1; sy <= y2; sy++) {
    for (int sx = x1; sx <= x2; sx++) {
      const int dx = dx1 + sx - x1, dy = dy1 + sy - y1;
      if (sx >= 0 && sy >= 0 && dx >= 0 && dy >= 0 && sx < src->w && sy < src->h && dx < dst->w &&
          dy < dst->h)
        dst->gs[dy * dst->w + dx] = src->gs[sy * src->w + sx];
    }
  }
}

TEST(Gs16Rect, CopyClipsPixelByPixel) {
  // The fixed seed makes a failing round repeatable with the same library. Source samples lie in 0
  // to 999 and the destinations start at -1, so a pixel that was wrongly copied or left out shows
  // up.
  std::mt19937 rng(7);
  std::vector<int16_t> v(6 * 5);
  for (auto &s : v) s = (int16_t)(rng() % 1000);
  Gs src = gs_image(6, 5, v);
  // The range goes past both sides of the 6 x 5 source and the 7 x 4 destination, so rectangles
  // that are partly or wholly outside occur too.
  std::uniform_int_distribution<int> coord(-8, 12);
  for (int t = 0; t < 400; t++) {
    int x1 = coord(rng), x2 = coord(rng), y1 = coord(rng), y2 = coord(rng);
    // Reversed corners are refused with a message, so they are sorted first to reach the copying.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const int dx1 = coord(rng), dy1 = coord(rng);
    Gs got = gs_image(7, 4, -1), want = gs_image(7, 4, -1);
    copy_GS16IMAGE(src.get(), x1, y1, x2, y2, got.get(), dx1, dy1);
    reference_copy(src.get(), x1, y1, x2, y2, want.get(), dx1, dy1);
    ASSERT_EQ(samples(got.get()), samples(want.get()))
        << "rect " << x1 << "," << y1 << "-" << x2 << "," << y2 << " to " << dx1 << "," << dy1;
  }
}

TEST(Gs16Rect, ExtremeCoordinatesDoNotOverflow) {
  Gs src = gs_image(3, 2, {1, 2, 3, 4, 5, 6});
  Gs dst = gs_image(3, 2);
  // Start and target are both INT_MIN, so the offset is 0 and each source pixel keeps its place.
  // The width, INT_MAX - INT_MIN + 1, does not fit in an int, nor does a plain negation of
  // INT_MIN.
  copy_GS16IMAGE(src.get(), INT_MIN, INT_MIN, INT_MAX, INT_MAX, dst.get(), INT_MIN, INT_MIN);
  EXPECT_EQ(samples(dst.get()), samples(src.get()));
  Gs far = gs_image(3, 2, -1);
  // Here the target column INT_MAX plus 2 would overflow; a wrapped result must not end up inside
  // the image.
  copy_GS16IMAGE(src.get(), 0, 0, 2, 1, far.get(), INT_MAX, INT_MIN);
  EXPECT_EQ(samples(far.get()), std::vector<int16_t>(6, -1));
}

TEST(Gs16Rect, IsolateWritesTheWholeClippedRectangle) {
  /* labels 1, 2 and 0 in a 4 x 3 source */
  Gs src = gs_image(4, 3, {1, 2, 0, 2, 2, 1, 0, 0, 0, 2, 2, 1});
  Gs dst = gs_image(4, 3, 9);
  /* columns 1..4 of rows 0..1 to (0, 1): column 4 lies outside the source */
  isolate_GS16IMAGE(src.get(), 1, 0, 4, 1, 2, dst.get(), 0, 1);
  // Row 0 of the rectangle holds 2, 0, 2 and becomes 255, 0, 255; row 1 holds 1, 0, 0 and becomes
  // zeros. Pixels without the label are thus set to 0, not skipped, while the 9 in the last column
  // stays because its source column was clipped.
  EXPECT_EQ(samples(dst.get()), (std::vector<int16_t>{9, 9, 9, 9, 255, 0, 255, 9, 0, 0, 0, 9}));
}

// In their low 8 bits -1 and 255 are equal, so a comparison of bytes would mark both.
TEST(Gs16Rect, IsolateComparesAs16BitNumbers) {
  Gs src = gs_image(3, 1, {-1, 255, 0});
  Gs dst = gs_image(3, 1, 9);
  isolate_GS16IMAGE(src.get(), 0, 0, 2, 0, -1, dst.get(), 0, 0);
  EXPECT_EQ(samples(dst.get()), (std::vector<int16_t>{255, 0, 0}));
}

TEST(Gs16Rect, MessagesInOrderAndNothingChanged) {
  Gs src = gs_image(2, 2, {1, 1, 1, 1});
  Gs dst = gs_image(2, 2, 5);
  GS16IMAGE hollow = {nullptr, 2, 2};
  // Some rows have several faults at once to fix the order of the checks: src first, then dst,
  // then the corners. Only the first fault is reported.
  struct Case {
    const GS16IMAGE *src;
    GS16IMAGE *dst;
    int x1, y1, x2, y2;
    const char *what;
  };
  const Case cases[] = {
      {nullptr, nullptr, 1, 1, 0, 0, "passed NULL src\n"},
      {&hollow, dst.get(), 0, 0, 1, 1, "passed NULL src\n"},
      {src.get(), nullptr, 1, 1, 0, 0, "passed NULL dst\n"},
      {src.get(), &hollow, 0, 0, 1, 1, "passed NULL dst\n"},
      {src.get(), dst.get(), 1, 0, 0, 1, "passed invalid src xy coords\n"},
      {src.get(), dst.get(), 0, 1, 1, 0, "passed invalid src xy coords\n"},
  };
  for (const auto &c : cases) {
    // Each call is captured by itself, because the two functions must give the same text after
    // their own name.
    testing::internal::CaptureStderr();
    copy_GS16IMAGE(c.src, c.x1, c.y1, c.x2, c.y2, c.dst, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("copy_GS16IMAGE: ") + c.what);
    testing::internal::CaptureStderr();
    isolate_GS16IMAGE(c.src, c.x1, c.y1, c.x2, c.y2, 1, c.dst, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("isolate_GS16IMAGE: ") + c.what);
  }
  EXPECT_EQ(samples(dst.get()), std::vector<int16_t>(4, 5));
}

/* ---- PGM output ---- */

TEST(Gs16Save, PlainPgmBytes) {
  TempDir dir;
  // The shift applies to the samples as they are written but not to the maximum in the header:
  // with rshift 1, 300 is written as 150 under a header of 300, and -3 becomes -2. Each sample is
  // followed by a space, also the last in a row. The middle case has a maximum of 0.
  struct Case {
    int w, h;
    std::vector<int16_t> v;
    int8_t rshift;
    const char *want;
  };
  const Case cases[] = {
      {2, 2, {0, 5, -3, 300}, 1, "P2\n2 2\n300\n0 2 \n-2 150 \n"},
      {1, 2, {-3, 0}, 0, "P2\n1 2\n0\n-3 \n0 \n"},
      {3, 1, {-32768, 32767, 1}, 0, "P2\n3 1\n32767\n-32768 32767 1 \n"},
  };
  for (const auto &c : cases) {
    Gs img = gs_image(c.w, c.h, c.v);
    save_GS16IMAGE(img.get(), (dir / "out.pgm").c_str(), c.rshift);
    EXPECT_EQ(read_file(dir / "out.pgm"), c.want);
  }
}

TEST(Gs16Save, SizesAreUnsigned) {
  TempDir dir;
  // 40000 does not fit in a signed 16-bit number and would print as -25536. The 14 characters
  // compared are the header and the first sample.
  Gs img = gs_image(40000, 1);
  save_GS16IMAGE(img.get(), (dir / "wide.pgm").c_str(), 0);
  EXPECT_EQ(read_file(dir / "wide.pgm").substr(0, 14), "P2\n40000 1\n0\n0");
}

TEST(Gs16Save, OpensExactlyTheGivenPath) {
  TempDir dir;
  const std::string name = "~ $HOME `x` *.pgm";
  Gs img = gs_image(1, 1, {4});
  {
    // A relative name puts the tilde first in the path, where a shell would expand it. The file
    // must appear under the literal name, with the blanks, dollar sign, backquotes and asterisk
    // unchanged.
    ChdirGuard cd(dir.path);
    save_GS16IMAGE(img.get(), name.c_str(), 0);
  }
  EXPECT_EQ(read_file(dir / name), "P2\n1 1\n4\n4 \n");
}

// The texts after the colon are the system's error messages, so this expects a Linux system with
// English messages.
TEST(Gs16Save, FailuresAreReported) {
  TempDir dir;
  Gs img = gs_image(2, 2, {1, 2, 3, 4});
  testing::internal::CaptureStderr();
  save_GS16IMAGE(img.get(), (dir / "no/such/dir.pgm").c_str(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "save_GS16IMAGE: open failed: No such file or directory\n");

  testing::internal::CaptureStderr();
  // This device opens normally and fails on writing with a full disk error. So small an output may
  // stay in a buffer until it is flushed or closed, so an error at that point has to be noticed as
  // well.
  save_GS16IMAGE(img.get(), "/dev/full", 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "save_GS16IMAGE: write failed: No space left on device\n");

  /* a missing image writes nothing and creates no file */
  GS16IMAGE hollow = {nullptr, 2, 2};
  testing::internal::CaptureStderr();
  save_GS16IMAGE(nullptr, (dir / "a.pgm").c_str(), 0);
  save_GS16IMAGE(&hollow, (dir / "a.pgm").c_str(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(file_exists(dir / "a.pgm"));
}

}  // namespace
