/* Colour images: creation, element-wise arithmetic with its 16-bit wrapping
 * and in-place use, the channel-sum threshold and the square-window dilation
 * and erosion. (Surfaces in and out are the window's: test_image_draw.cpp.) */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bgr16.h"
#include "bit32.h"
#include "gs16.h"
#include "testutil.h"

namespace {

/* A w x h colour image holding the given samples (the rest stay 0). */
Bgr make_bgr(uint16_t w, uint16_t h, const std::vector<int16_t> &values = {}) {
  // create_BGR16IMAGE hands back zeroed samples, which is why a short or empty list of values
  // still gives a defined image.
  Bgr img(create_BGR16IMAGE(w, h));
  EXPECT_NE(img, nullptr);
  // Three samples make a pixel, so a 2 x 1 image takes at most 6 values; the copy below goes by
  // the length of values, not by the image's size.
  EXPECT_LE(values.size(), (size_t)w * h * 3);
  std::copy(values.begin(), values.end(), img->bgr);
  return img;
}

// The result is a copy, so a snapshot taken before an operation can be compared with the image
// after it. The length comes from the image's own w and h.
std::vector<int16_t> samples(const BGR16IMAGE *img) {
  return std::vector<int16_t>(img->bgr, img->bgr + (size_t)img->w * img->h * 3);
}

/* ---- creation ---------------------------------------------------------- */

/* n samples at p are zero; then each holds what is written into it. */
template <typename Sample>
void expect_zeroed_and_writable(Sample *p, size_t n, const std::string &what) {
  // The zero check has to come first, since the next loop overwrites the samples. An ASSERT here
  // leaves only this helper, so the caller must ask for the failure itself.
  for (size_t i = 0; i < n; i++) ASSERT_EQ(p[i], Sample{0}) << what << " sample " << i;
  // The multiplier is odd, so the low 16 bits differ for 65536 indices in a row: samples 0, 1, 2
  // get 0, 31153, -3230. Writing the whole buffer before reading any of it back shows samples that
  // share memory, which a write and read in one loop would miss.
  for (size_t i = 0; i < n; i++) p[i] = (Sample)(i * 2654435761u);
  for (size_t i = 0; i < n; i++) ASSERT_EQ(p[i], (Sample)(i * 2654435761u)) << what << " " << i;
}

/* Every record type, on both sides of the size (a megabyte) from which
 * buffers are mapped on huge pages: each comes zeroed, every sample can be
 * written and read back, and a second image made after the first is freed
 * comes zeroed again. */
TEST(CreateImage, BuffersComeZeroedAndHoldEverySample) {
  struct Case {
    const char *record;
    uint16_t w, h;
  };
  // At 2 bytes a sample, gs16 1024 x 512 is exactly 1048576 bytes, the size named above, and bgr16
  // 17 x 3 is 306. The bit32 widths 33 and 8200 are not multiples of 32, so their rows do not fill
  // a whole number of 32-bit words.
  const Case cases[] = {
      {"bgr16", 17, 3},     {"bgr16", 640, 480}, {"bgr16", 1000, 349},  {"gs16", 1024, 512},
      {"gs16", 1031, 1021}, {"hsv16", 400, 450}, {"bit32", 8200, 1030}, {"bit32", 33, 2},
  };
  for (const Case &c : cases) {
    const std::string record = c.record;
    const std::string what = record + " " + std::to_string(c.w) + "x" + std::to_string(c.h);
    const size_t pixels = (size_t)c.w * c.h;
    // The image of the first round is freed at the end of its branch with the pattern still in it,
    // so memory handed out again without clearing shows up as nonzero samples in the second round.
    for (int round = 0; round < 2; round++) {
      if (record == "bgr16") {
        Bgr img(create_BGR16IMAGE(c.w, c.h));
        ASSERT_TRUE(img) << what;
        expect_zeroed_and_writable(img->bgr, 3 * pixels, what);
      } else if (record == "gs16") {
        Gs img(create_GS16IMAGE(c.w, c.h));
        ASSERT_TRUE(img) << what;
        expect_zeroed_and_writable(img->gs, pixels, what);
      } else if (record == "hsv16") {
        Hsv img(create_HSV16IMAGE(c.w, c.h));
        ASSERT_TRUE(img) << what;
        expect_zeroed_and_writable(img->hsv, 3 * pixels, what);
      } else {
        Mask img(create_BIT32IMAGE(c.w, c.h));
        ASSERT_TRUE(img) << what;
        // The element count of a row is l, not w, so the check reaches the end of the last row's
        // storage.
        expect_zeroed_and_writable(img->bits, (size_t)img->l * c.h, what);
      }
      // Stops at the first bad buffer; without this the loop would go on after a failed ASSERT in
      // the helper.
      if (HasFatalFailure()) return;
    }
  }
}

/* ---- element-wise arithmetic ------------------------------------------- */

using Binary = void (*)(BGR16IMAGE *, const BGR16IMAGE *, const BGR16IMAGE *);

// The wanted value is the exact result cut to its low 16 bits, not clamped: -32768 - 1 is -32769,
// which becomes 32767. The pair is put into one channel at a time, so each channel is seen to work
// by itself.
TEST(ElementwiseBGR16, BinaryOperationsWrapToSixteenBits) {
  struct Case {
    const char *name;
    Binary op;
    int16_t a, b, want;
  };
  static constexpr Case cases[] = {
      {"sub", sub_BGR16IMAGE, 0, 16320, -16320},
      {"sub", sub_BGR16IMAGE, -32768, 1, 32767},
      {"sub", sub_BGR16IMAGE, 32767, -1, -32768},
      {"sub", sub_BGR16IMAGE, 16320, 16320, 0},
      {"abssub", abssub_BGR16IMAGE, 3, 10, 7},
      {"abssub", abssub_BGR16IMAGE, 10, 3, 7},
      {"abssub", abssub_BGR16IMAGE, 0, 16320, 16320},
      {"abssub", abssub_BGR16IMAGE, -16320, 16320, 32640},
      {"abssub", abssub_BGR16IMAGE, -32768, 32767, -1}, /* 65535, low 16 bits */
      {"abssub", abssub_BGR16IMAGE, 32767, -1, -32768}, /* 32768 */
      {"min", min_BGR16IMAGE, -5, 3, -5},
      {"min", min_BGR16IMAGE, 3, -5, -5},
      {"min", min_BGR16IMAGE, 32767, -32768, -32768},
      {"min", min_BGR16IMAGE, 7, 7, 7},
  };
  for (const Case &c : cases) {
    for (int k = 0; k < 3; k++) {
      // 99 is no case's wanted value, so a channel left unwritten fails.
      Bgr a = make_bgr(1, 1), b = make_bgr(1, 1), res = make_bgr(1, 1, {99, 99, 99});
      a->bgr[k] = c.a;
      b->bgr[k] = c.b;
      c.op(res.get(), a.get(), b.get());
      EXPECT_EQ(res->bgr[k], c.want) << c.name << "(" << c.a << ", " << c.b << ") channel " << k;
    }
  }
}

// The square is taken in full, shifted right by 14 and cut to 16 bits, so 16384 stands for one and
// squares to itself. 127 * 127 = 16129 is below 16384 and gives 0. 23171 squared gives 32769 after
// the shift, which wraps to -32767, and -32768 gives 65536, which wraps to 0.
TEST(ElementwiseBGR16, SquareShiftsBackToTheScale) {
  struct Case {
    int16_t v, want;
  };
  static constexpr Case cases[] = {
      {-100, 0},       {0, 0},         {127, 0},       {128, 1},        {16383, 16382},
      {-16383, 16382}, {16384, 16384}, {23170, 32766}, {23171, -32767}, {-32768, 0},
  };
  for (const Case &c : cases) {
    Bgr a = make_bgr(1, 1, {c.v, c.v, c.v}), res = make_bgr(1, 1);
    sqr_BGR16IMAGE(res.get(), a.get());
    EXPECT_EQ(samples(res.get()), (std::vector<int16_t>{c.want, c.want, c.want})) << c.v;
  }
}

// The first image is both the old state and the destination: state = (state * cR + a * cA) >> cS,
// cut to 16 bits. With 254, 2 and 8 the weights add up to 256 = 2^8, which is why a state equal to
// the source stays put. The first case gives 16320 * 2 = 32640, and 32640 >> 8 = 127.
TEST(ElementwiseBGR16, RunningAverage) {
  struct Case {
    int16_t state, a;
    int32_t cR, cA, cS;
    int16_t want;
  };
  static constexpr Case cases[] = {
      {0, 16320, 254, 2, 8, 127},       /* first step of the background estimate */
      {127, 16320, 254, 2, 8, 253},     /* (127*254 + 32640) >> 8 */
      {16320, 16320, 254, 2, 8, 16320}, /* a settled estimate stays */
      {-1, 0, 1, 0, 1, -1},             /* rounds toward minus infinity */
      {-3, 0, 1, 0, 1, -2},
      {16320, 0, 256, 0, 0, -16384}, /* 4177920 keeps only its low 16 bits */
      {1000, -1000, 3, 2, 0, 1000},
  };
  for (const Case &c : cases) {
    Bgr res = make_bgr(1, 1, {c.state, c.state, c.state}), a = make_bgr(1, 1, {c.a, c.a, c.a});
    iir_BGR16IMAGE(res.get(), a.get(), c.cR, c.cA, c.cS);
    EXPECT_EQ(samples(res.get()), (std::vector<int16_t>{c.want, c.want, c.want}))
        << c.state << "*" << c.cR << " + " << c.a << "*" << c.cA << " >> " << c.cS;
  }
}

/* Each operation on an odd-sized random image against a plain loop, with the
 * destination apart from, equal to the first and equal to the second source:
 * every vector and tail path of the passes, and in-place use, must agree. */
class ElementwiseAgainstPlain : public testing::Test {
 protected:
  // 37 * 11 * 3 = 1221 samples leave 5 over after blocks of 8, 16 or 32, so a vector pass of those
  // widths must also run its tail.
  static constexpr uint16_t kW = 37, kH = 11;
  Bgr a = make_bgr(kW, kH), b = make_bgr(kW, kH);

  // The seed is fixed, so a failing sample index can be reproduced with the same standard library.
  void SetUp() override {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (size_t i = 0; i < (size_t)kW * kH * 3; i++) {
      a->bgr[i] = (int16_t)any(rng);
      // Samples 0, 5, 10 and so on are equal in both images; two independent random values would
      // rarely meet, and sub and abssub must give 0 there.
      b->bgr[i] = (int16_t)(i % 5 ? any(rng) : a->bgr[i]); /* some equal pairs */
    }
  }

  /* Runs op with each aliasing and compares with plain(a, b) per value. */
  void check(const char *name,
             const std::function<void(BGR16IMAGE *, BGR16IMAGE *, BGR16IMAGE *)> &op,
             int32_t (*plain)(int32_t, int32_t)) {
    // The wanted values are worked out from a and b, which are not handed to op. The copy only
    // gives the vector its size; the next loop replaces every value.
    std::vector<int16_t> want(a->bgr, a->bgr + (size_t)kW * kH * 3);
    for (size_t i = 0; i < want.size(); i++) want[i] = (int16_t)plain(a->bgr[i], b->bgr[i]);
    for (int alias = 0; alias < 3; alias++) {
      // Fresh copies for each round, because an in-place run overwrites one of its sources.
      Bgr ca = make_bgr(kW, kH, samples(a.get())), cb = make_bgr(kW, kH, samples(b.get()));
      Bgr out = make_bgr(kW, kH);
      // Alias 0 writes to a separate image, 1 over the first source, 2 over the second. In place,
      // a pass must read a sample before it stores the result there.
      BGR16IMAGE *res = alias == 0 ? out.get() : alias == 1 ? ca.get() : cb.get();
      op(res, ca.get(), cb.get());
      EXPECT_EQ(samples(res), want) << name << " alias " << alias;
    }
  }
};

TEST_F(ElementwiseAgainstPlain, AllPassesInAndOutOfPlace) {
  check("sub", sub_BGR16IMAGE, [](int32_t x, int32_t y) { return x - y; });
  check("abssub", abssub_BGR16IMAGE, [](int32_t x, int32_t y) { return std::abs(x - y); });
  check("min", min_BGR16IMAGE, [](int32_t x, int32_t y) { return std::min(x, y); });
  // sqr has one source, so the wrapper drops the second. Alias 2 is then simply another separate
  // destination.
  check(
      "sqr", [](BGR16IMAGE *r, BGR16IMAGE *x, BGR16IMAGE *) { sqr_BGR16IMAGE(r, x); },
      [](int32_t x, int32_t) { return (x * x) >> 14; });
}

// check() does not fit here, as the destination is also an input. In the self run state and source
// are the same buffer, giving (x * 257) >> 8, so both reads of a sample must come before its
// write. The weights add up to more than 256, so large samples wrap: 32767 gives 32894, stored as
// -32642.
TEST_F(ElementwiseAgainstPlain, RunningAverageAlsoOnItself) {
  /* res is the state; a holds the start state, b the source. */
  auto plain = [](int32_t state, int32_t src) { return (int16_t)((state * 254 + src * 3) >> 8); };
  Bgr res = make_bgr(kW, kH, samples(a.get()));
  iir_BGR16IMAGE(res.get(), b.get(), 254, 3, 8);
  Bgr self = make_bgr(kW, kH, samples(a.get()));
  iir_BGR16IMAGE(self.get(), self.get(), 254, 3, 8);
  for (size_t i = 0; i < (size_t)kW * kH * 3; i++) {
    ASSERT_EQ(res->bgr[i], plain(a->bgr[i], b->bgr[i])) << i;
    ASSERT_EQ(self->bgr[i], plain(a->bgr[i], a->bgr[i])) << i;
  }
}

/* The running average with other weights and shifts: weights at the ends of
 * 16 bits (two products of 2^30 wrap the 32-bit sum), negative ones, ones
 * beyond 16 bits, shifts of 0 and 31. */
TEST_F(ElementwiseAgainstPlain, RunningAverageWithAnyWeights) {
  const struct {
    int32_t cR, cA, cS;
  } cases[] = {{254, 2, 8},     {-32768, -32768, 0}, {-32768, -32768, 31}, {32767, -32768, 5},
               {-1, 7, 1},      {65536, 3, 4},       {100000, -70000, 12}, {1, 1, 0},
               {0, -32768, 16}, {32767, 32767, 30}};
  // Random samples seldom hit -32768, so two are forced. With both weights -32768 the sum is 2^30
  // + 2^30 = 2^31, which wraps to -2^31: a shift of 31 then gives -1, where a wider sum would give
  // 1.
  a->bgr[0] = b->bgr[0] = -32768, a->bgr[9] = b->bgr[9] = -32768;
  for (const auto &c : cases) {
    Bgr res = make_bgr(kW, kH, samples(a.get()));
    iir_BGR16IMAGE(res.get(), b.get(), c.cR, c.cA, c.cS);
    for (size_t i = 0; i < (size_t)kW * kH * 3; i++) {
      // The reference works in unsigned arithmetic, where wrapping is defined; -32768 * 100000
      // alone leaves the signed 32-bit range. The cast back to signed before the shift keeps the
      // sign bit filling in from the left.
      const uint32_t sum =
          (uint32_t)a->bgr[i] * (uint32_t)c.cR + (uint32_t)b->bgr[i] * (uint32_t)c.cA;
      ASSERT_EQ(res->bgr[i], (int16_t)((int32_t)sum >> c.cS))
          << c.cR << " " << c.cA << " " << c.cS << " at " << i;
    }
  }
}

TEST(ElementwiseBGR16, CountComesFromTheDestination) {
  /* res is 2 x 1 over a buffer of 4 pixels: the last two must stay. */
  std::vector<int16_t> buf(12, 555);
  // The record borrows buf's memory and claims only its first 6 samples. The sources are 4 pixels
  // wide, so a pass that counted by them would run into the tail.
  BGR16IMAGE res = {buf.data(), 2, 1};
  Bgr a = make_bgr(4, 1, std::vector<int16_t>(12, 1000)), b = make_bgr(4, 1);
  const std::vector<int16_t> tail(6, 555);
  // buf is captured by reference, so each call sees what the latest operation left.
  auto check = [&](const char *name, int16_t want) {
    EXPECT_EQ(std::vector<int16_t>(buf.begin(), buf.begin() + 6), std::vector<int16_t>(6, want))
        << name;
    EXPECT_EQ(std::vector<int16_t>(buf.begin() + 6, buf.end()), tail) << name;
  };
  sub_BGR16IMAGE(&res, a.get(), b.get());
  check("sub", 1000);
  abssub_BGR16IMAGE(&res, b.get(), a.get());
  check("abssub", 1000);
  min_BGR16IMAGE(&res, b.get(), a.get());
  check("min", 0);
  // 1000 * 1000 >> 14 = 61.
  sqr_BGR16IMAGE(&res, a.get());
  check("sqr", 61);
  // Weight 0 drops the state, the 61 left by sqr, and weight 1 with shift 0 copies the source.
  iir_BGR16IMAGE(&res, a.get(), 0, 1, 0);
  check("iir", 1000);
  // 3 * 1000 reaches the threshold of 3000 exactly, which counts as reached.
  threshold_BGR16IMAGE(&res, a.get(), 3000);
  check("threshold", 255);
}

TEST(ElementwiseBGR16, MissingImagesChangeNothing) {
  Bgr a = make_bgr(2, 2, std::vector<int16_t>(12, 5)),
      res = make_bgr(2, 2, std::vector<int16_t>(12, 9));
  // An image can be missing in two ways: a null record, or a record with a size but no samples.
  // The second gets past a test of the record pointer alone.
  BGR16IMAGE hollow = {nullptr, 2, 2};
  const std::vector<int16_t> before = samples(res.get());
  // The casts give both list entries one type, which the braced list needs. The morphology calls
  // below use radius 0 because it leaves no unwritten band; on a 2 x 2 image radius 1 would write
  // nothing even with a good source.
  for (const BGR16IMAGE *src : {(const BGR16IMAGE *)nullptr, (const BGR16IMAGE *)&hollow}) {
    sub_BGR16IMAGE(res.get(), src, a.get());
    sub_BGR16IMAGE(res.get(), a.get(), src);
    abssub_BGR16IMAGE(res.get(), src, a.get());
    min_BGR16IMAGE(res.get(), a.get(), src);
    iir_BGR16IMAGE(res.get(), src, 1, 1, 0);
    sqr_BGR16IMAGE(res.get(), src);
    threshold_BGR16IMAGE(res.get(), src, 0);
    dilate_BGR16IMAGE(res.get(), src, 0);
    erode_BGR16IMAGE(res.get(), src, 0);
    EXPECT_EQ(samples(res.get()), before);
  }
  // There is no result to compare here: the calls have to return, and hollow must still have no
  // samples afterwards.
  for (BGR16IMAGE *dst : {(BGR16IMAGE *)nullptr, &hollow}) {
    sub_BGR16IMAGE(dst, a.get(), a.get());
    abssub_BGR16IMAGE(dst, a.get(), a.get());
    min_BGR16IMAGE(dst, a.get(), a.get());
    iir_BGR16IMAGE(dst, a.get(), 1, 1, 0);
    sqr_BGR16IMAGE(dst, a.get());
    threshold_BGR16IMAGE(dst, a.get(), 0);
    dilate_BGR16IMAGE(dst, a.get(), 0);
    erode_BGR16IMAGE(dst, a.get(), 0);
  }
  EXPECT_EQ(hollow.bgr, nullptr);
}

/* ---- threshold ---------------------------------------------------------- */

TEST(ThresholdBGR16, ChannelSumReachesTheThreshold) {
  struct Case {
    int16_t b, g, r;
    int32_t cT;
    int16_t want;
  };
  static constexpr Case cases[] = {
      {10, 20, 30, 60, 255},
      {10, 20, 30, 59, 255},
      {10, 20, 30, 61, 0},
      {16320, 16320, 16320, 48960, 255}, /* the sum needs more than 16 bits */
      {16320, 16320, 16320, 48961, 0},
      {-10, 5, 0, -5, 255},
      {-10, 5, 0, -4, 0},
      {0, 0, 0, 0, 255},
      {-32768, -32768, -32768, -98304, 255},
      {0, 0, 0, 1, 0},
  };
  for (const Case &c : cases) {
    // The second pixel is black, so it shows that each pixel is judged by its own sum. The
    // starting values 1 to 6 are neither 0 nor 255, so an unwritten sample fails.
    Bgr a = make_bgr(2, 1, {c.b, c.g, c.r, 0, 0, 0}), res = make_bgr(2, 1, {1, 2, 3, 4, 5, 6});
    threshold_BGR16IMAGE(res.get(), a.get(), c.cT);
    // A black pixel sums to 0 and so passes thresholds of 0 and below: with cT -5 it becomes 255,
    // with cT 60 it becomes 0.
    const int16_t zero = 0 >= c.cT ? 255 : 0;
    EXPECT_EQ(samples(res.get()), (std::vector<int16_t>{c.want, c.want, c.want, zero, zero, zero}))
        << c.b << "+" << c.g << "+" << c.r << " >= " << c.cT;
  }
}

/* ---- square-window morphology ------------------------------------------- */

constexpr int16_t kSentinel = 77;

/* A mask image from text rows: '#' 255, '.' 0, '-' -7, 's' the sentinel,
 * in the given channels (others 0, or the sentinel when c is 's'). */
Bgr from_picture(const std::vector<std::string> &rows,
                 std::initializer_list<int> channels = {0, 1, 2}) {
  // The width is read from the first row, so there must be at least one row and the others must be
  // as long.
  const uint16_t w = (uint16_t)rows[0].size(), h = (uint16_t)rows.size();
  Bgr img = make_bgr(w, h);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const char ch = rows[y][x];
      const int16_t v = ch == '#' ? 255 : ch == '-' ? -7 : ch == 's' ? kSentinel : 0;
      for (int c : channels) img->bgr[((size_t)y * w + x) * 3 + c] = v;
    }
  }
  return img;
}

// Dilation and erosion write only 0 and 255 in these tests, so a sample that still holds 77 was
// left alone.
Bgr sentinel_image(uint16_t w, uint16_t h) {
  return make_bgr(w, h, std::vector<int16_t>((size_t)w * h * 3, kSentinel));
}

/* Draws a mask channel as text, one character a pixel: '#' 255, '.' 0, 's'
 * the untouched sentinel, '?' anything else. */
std::vector<std::string> picture(const BGR16IMAGE *img, int c) {
  // One channel is drawn at a time. A value outside the expected three becomes '?', which matches
  // no wanted picture.
  std::vector<std::string> rows;
  for (int y = 0; y < img->h; y++) {
    std::string row;
    for (int x = 0; x < img->w; x++) {
      const int16_t v = img->bgr[((size_t)y * img->w + x) * 3 + c];
      row += v == 255 ? '#' : v == 0 ? '.' : v == kSentinel ? 's' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

using Morph = void (*)(BGR16IMAGE *, const BGR16IMAGE *, int);

// With radius 0 the window is the pixel itself, which lays bare the two tests: dilation sets a
// sample above 0, erosion one that is not 0. Hence -3 gives 0 when dilated but 255 when eroded.
TEST(MorphBGR16, ZeroRadiusRewritesEveryValueAsAMask) {
  struct Case {
    int16_t v, dilated, eroded;
  };
  static constexpr Case cases[] = {
      {5, 255, 255},     {0, 0, 0},        {-3, 0, 255},  {255, 255, 255},
      {32767, 255, 255}, {-32768, 0, 255}, {1, 255, 255},
  };
  for (const Case &c : cases) {
    // The zero sits in the green channel of the first pixel and the red of the second, so mixing
    // up neighbouring samples shows.
    Bgr a = make_bgr(2, 1, {c.v, 0, c.v, c.v, c.v, 0});
    Bgr d = sentinel_image(2, 1), e = sentinel_image(2, 1);
    dilate_BGR16IMAGE(d.get(), a.get(), 0);
    erode_BGR16IMAGE(e.get(), a.get(), 0);
    EXPECT_EQ(samples(d.get()),
              (std::vector<int16_t>{c.dilated, 0, c.dilated, c.dilated, c.dilated, 0}))
        << c.v;
    EXPECT_EQ(samples(e.get()),
              (std::vector<int16_t>{c.eroded, 0, c.eroded, c.eroded, c.eroded, 0}))
        << c.v;
  }
}

// The window is 2r + 1 on a side, and only pixels whose whole window lies inside the image are
// written. A band r wide keeps its old values, though it is still read as source.
TEST(MorphBGR16, SquareWindowsKeepTheBandUnwritten) {
  struct Case {
    const char *name;
    Morph op;
    int r;
    std::vector<std::string> src, want;
  };
  // In the corner case the source pixel (0, 0) lies in the band, yet sets (1, 1), whose window
  // spans 0 to 2. In the hole case the -7 at the right edge is not 0 and clears nothing. Radius 5
  // needs 11 pixels: with 11 rows and columns only (5, 5) is written, with 10 of either nothing
  // is.
  const Case cases[] = {
      {"dilate one pixel, r 1",
       dilate_BGR16IMAGE,
       1,
       {".......", ".......", ".......", "...#...", ".......", ".......", "......."},
       {"sssssss", "s.....s", "s.###.s", "s.###.s", "s.###.s", "s.....s", "sssssss"}},
      {"dilate one pixel, r 2",
       dilate_BGR16IMAGE,
       2,
       {"...........", "...........", "...........", "...........", "...........", ".....#.....",
        "...........", "...........", "...........", "...........", "..........."},
       {"sssssssssss", "sssssssssss", "ss.......ss", "ss.#####.ss", "ss.#####.ss", "ss.#####.ss",
        "ss.#####.ss", "ss.#####.ss", "ss.......ss", "sssssssssss", "sssssssssss"}},
      {"dilate ignores negatives",
       dilate_BGR16IMAGE,
       1,
       {"-----", "-----", "-----", "-----", "-----"},
       {"sssss", "s...s", "s...s", "s...s", "sssss"}},
      {"dilate corner of the window",
       dilate_BGR16IMAGE,
       1,
       {"#....", ".....", ".....", ".....", "....."},
       {"sssss", "s#..s", "s...s", "s...s", "sssss"}},
      {"erode one hole, r 1",
       erode_BGR16IMAGE,
       1,
       {"#######", "######-", "#######", "###.###", "#######", "#######", "#######"},
       {"sssssss", "s#####s", "s#...#s", "s#...#s", "s#...#s", "s#####s", "sssssss"}},
      {"erode corner of the window",
       erode_BGR16IMAGE,
       1,
       {"#####", "#####", "#####", "#####", "####."},
       {"sssss", "s###s", "s###s", "s##.s", "sssss"}},
      {"r 5 on 11 rows writes the middle only",
       dilate_BGR16IMAGE,
       5,
       {"...........", "...........", "...........", "...........", "...........", "...........",
        "...........", "...........", "...........", "...........", "#.........."},
       {"sssssssssss", "sssssssssss", "sssssssssss", "sssssssssss", "sssssssssss", "sssss#sssss",
        "sssssssssss", "sssssssssss", "sssssssssss", "sssssssssss", "sssssssssss"}},
      {"r 5 on 10 rows writes nothing", dilate_BGR16IMAGE, 5,
       std::vector<std::string>(10, "############"), std::vector<std::string>(10, "ssssssssssss")},
      {"r 5 on 10 columns writes nothing", erode_BGR16IMAGE, 5,
       std::vector<std::string>(12, ".........."), std::vector<std::string>(12, "ssssssssss")},
      {"negative r writes nothing",
       dilate_BGR16IMAGE,
       -1,
       {"#####", "#####", "#####"},
       {"sssss", "sssss", "sssss"}},
  };
  for (const Case &c : cases) {
    // The source picture goes into all three channels, so the same wanted picture holds for each.
    Bgr a = from_picture(c.src);
    Bgr res = sentinel_image(a->w, a->h);
    c.op(res.get(), a.get(), c.r);
    for (int ch = 0; ch < 3; ch++)
      EXPECT_EQ(picture(res.get(), ch), c.want) << c.name << " channel " << ch;
  }
}

TEST(MorphBGR16, ChannelsAreIndependent) {
  Bgr a = from_picture({".....", ".....", "..#..", ".....", "....."}, {1});
  Bgr res = sentinel_image(5, 5);
  dilate_BGR16IMAGE(res.get(), a.get(), 1);
  const std::vector<std::string> empty = {"sssss", "s...s", "s...s", "s...s", "sssss"};
  EXPECT_EQ(picture(res.get(), 0), empty);
  EXPECT_EQ(picture(res.get(), 1),
            (std::vector<std::string>{"sssss", "s###s", "s###s", "s###s", "sssss"}));
  EXPECT_EQ(picture(res.get(), 2), empty);

  // The hole at (3, 4) is in the unwritten last row, but it lies in the windows of (2, 3) and (3,
  // 3), which become 0.
  Bgr full = from_picture({"#####", "#####", "#####", "#####", "###.#"}, {2});
  // res is used again without a reset: erosion rewrites the whole inside, and the band still holds
  // the sentinel from the start.
  erode_BGR16IMAGE(res.get(), full.get(), 1);
  EXPECT_EQ(picture(res.get(), 0), empty) << "blue is 0 everywhere";
  EXPECT_EQ(picture(res.get(), 2),
            (std::vector<std::string>{"sssss", "s###s", "s###s", "s#..s", "sssss"}));
}

TEST(MorphBGR16, SourceUsesItsOwnWidth) {
  /* A 6-wide source under a 4-wide destination: destination pixel (x, y)
   * looks at source pixel (x, y) of the 6-wide rows. */
  Bgr a = from_picture({"......", "......", "......", "...#..", "......"});
  // The band follows the destination, so column 3 stays unwritten though the source goes on to
  // column 5. The set pixel is number 3 * 6 + 3 = 21 in the source; stepping by the destination's
  // width of 4 would reach only pixels 0 to 19 and miss it.
  Bgr res = sentinel_image(4, 5);
  dilate_BGR16IMAGE(res.get(), a.get(), 1);
  EXPECT_EQ(picture(res.get(), 0),
            (std::vector<std::string>{"ssss", "s..s", "s.#s", "s.#s", "ssss"}));
}

}  // namespace
