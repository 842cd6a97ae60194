/* The kernel sets against plain references written straight from the
 * formulas: the vectorised channel-sum threshold, the running average, the
 * labelling's background skip, the unpacking of RGB24 frames and the grid
 * match's strip of squared differences. (The
 * keying and the colour sweep, checked with the pipeline's own windows and
 * weights, are in test_fused_pipeline.cpp.) */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pixel_kernels.h"
#include "testutil.h"

namespace {

/* Every kernel set this processor runs. */
std::vector<const PIXEL_KERNELS *> kernel_sets() {
  int n = 0;
  const PIXEL_KERNELS *const *sets = pixel_kernel_sets(&n);
  return std::vector<const PIXEL_KERNELS *>(sets, sets + n);
}

TEST(KernelSets, PlainFirstBestLastAndTheBestIsWhatTheProgramTakes) {
  const std::vector<const PIXEL_KERNELS *> sets = kernel_sets();
  ASSERT_FALSE(sets.empty());
  EXPECT_STREQ(sets.front()->name, "plain");
  EXPECT_EQ(sets.back(), pixel_kernels());
  for (const PIXEL_KERNELS *k : sets) {
    EXPECT_TRUE(k->key_pixels && k->threshold_row && k->iir_samples && k->difference_samples &&
                k->motion_words && k->first_nonzero && k->rgb24_samples && k->strip_distances)
        << k->name;
  }
#if defined(__x86_64__)
  ASSERT_GE(sets.size(), 2u); /* SSE2 is part of x86-64 */
  EXPECT_STREQ(sets[1]->name, "sse2");
  const bool avx2 = __builtin_cpu_supports("avx2") && !getenv("AMBULO_NO_AVX2");
  EXPECT_EQ(sets.size(), avx2 ? 3u : 2u);
#endif
}

/* ---- channel-sum threshold ----------------------------------------------- */

/* Each path, row by row, and the image operation, against the pixel rule. */
TEST(FastThreshold, EveryPathMatchesThePixelByPixelRule) {
  using Row = void (*)(uint32_t *, const int16_t *, int, int32_t);
  struct Path {
    std::string name;
    Row row;
  };
  std::vector<Path> paths = {{"best", threshold_BGR16ROW2BITS}, {"image", nullptr}};
  for (const PIXEL_KERNELS *k : kernel_sets()) paths.push_back({k->name, k->threshold_row});
  std::mt19937 rng(3);
  const struct {
    int w, h, lo, hi;
    int32_t cT;
  } cases[] = {
      {640, 4, 0, 16320, 200},       /* the pipeline's motion threshold */
      {640, 4, 0, 130, 200},         /* sums either side of it, in the vector range */
      {100, 5, 0, 200, 10},          /* partial last word, near-black pixels */
      {96, 3, -10922, 10922, 0},     /* the widest range summed in 16 bits */
      {64, 3, -32768, 32767, 100},   /* sums beyond 16 bits */
      {33, 2, 0, 16320, -40000},     /* every pixel set */
      {70, 2, 0, 16320, 40000},      /* none set */
      {32, 2, -20000, 20000, 32767}, /* bounds at the 16-bit limits */
      {32, 2, -20000, 20000, -32767},
  };
  for (const auto &c : cases) {
    BGR16IMAGE *a = create_BGR16IMAGE(c.w, c.h);
    BIT32IMAGE *m = create_BIT32IMAGE(c.w, c.h);
    std::uniform_int_distribution<int> v(c.lo, c.hi);
    for (int i = 0; i < 3 * c.w * c.h; i++) a->bgr[i] = (int16_t)v(rng);
    a->bgr[0] = a->bgr[1] = a->bgr[2] = 0; /* a tie with cT = 0 */
    for (const auto &path : paths) {
      for (int i = 0; i < m->l * m->h; i++) m->bits[i] = 0xA5A5A5A5u; /* padding is kept */
      if (path.row) {
        for (int y = 0; y < c.h; y++) path.row(m->bits + y * m->l, a->bgr + 3 * y * c.w, c.w, c.cT);
      } else {
        threshold_BGR16IMAGE2BITS(m, a, c.cT);
      }
      for (int y = 0; y < c.h; y++) {
        for (int x = 0; x < m->l * 32; x++) {
          const bool bit = (m->bits[y * m->l + (x >> 5)] >> (x & 31)) & 1;
          if (x >= c.w) {
            ASSERT_EQ(bit, (bool)((0xA5A5A5A5u >> (x & 31)) & 1))
                << path.name << " padding x " << x;
            continue;
          }
          const int16_t *p = a->bgr + 3 * (y * c.w + x);
          ASSERT_EQ(bit, (int32_t)p[0] + p[1] + p[2] >= c.cT)
              << path.name << " w " << c.w << " cT " << c.cT << " at " << x << "," << y;
        }
      }
    }
    free_BGR16IMAGE(a);
    free_BIT32IMAGE(m);
  }
}

/* The running average of every set against the plain one, with the
 * pipeline's weights and with weights too wide for 16-bit lanes. */
TEST(FastAverage, EverySetMatchesThePlainLoop) {
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> v(-32768, 32767);
  const struct {
    int32_t cR, cA, cS;
  } cases[] = {{254, 2, 8}, {254, 3, 8}, {1, 1, 0}, {-7, 9, 3}, {70000, -3, 12}, {3, 1 << 20, 31}};
  for (const auto &c : cases)
    for (size_t n : {1u, 7u, 8u, 9u, 100u}) {
      std::vector<int16_t> a(n), r0(n);
      for (size_t i = 0; i < n; i++) a[i] = (int16_t)v(rng), r0[i] = (int16_t)v(rng);
      std::vector<int16_t> want = r0;
      kernel_sets().front()->iir_samples(want.data(), a.data(), n, c.cR, c.cA, c.cS);
      for (size_t i = 0; i < n; i++) {
        const int32_t t =
            (int32_t)((uint32_t)r0[i] * (uint32_t)c.cR + (uint32_t)a[i] * (uint32_t)c.cA);
        ASSERT_EQ(want[i], (int16_t)(t >> c.cS)) << "plain, sample " << i;
      }
      for (const PIXEL_KERNELS *k : kernel_sets()) {
        std::vector<int16_t> got = r0;
        k->iir_samples(got.data(), a.data(), n, c.cR, c.cA, c.cS);
        ASSERT_EQ(got, want) << k->name << " cR " << c.cR << " cA " << c.cA << " n " << n;
      }
    }
}

/* The background skip of the labelling: the first non-zero sample at every
 * position of runs of every length, and none. */
TEST(FastSkip, EverySetFindsTheFirstNonZeroSample) {
  for (const PIXEL_KERNELS *k : kernel_sets())
    for (size_t n : {0u, 1u, 3u, 4u, 15u, 16u, 17u, 40u}) {
      std::vector<int16_t> p(n, 0);
      ASSERT_EQ(k->first_nonzero(p.data(), n), n) << k->name;
      for (size_t at = 0; at < n; at++) {
        std::fill(p.begin(), p.end(), 0);
        p[at] = at % 2 ? -1 : 255;
        if (at + 1 < n) p[at + 1] = 7;
        ASSERT_EQ(k->first_nonzero(p.data(), n), at) << k->name << " n " << n;
      }
    }
}

/* Packed RGB24 into the 14-bit scale: runs of every length up to 70 pixels,
 * each in a buffer of exactly its size (the sanitizers catch a read past
 * it), every byte value in every channel. */
TEST(FastRgb24, EverySetMatchesTheShiftedBytes) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const PIXEL_KERNELS *k : kernel_sets())
    for (size_t n = 0; n <= 70; n++) {
      std::vector<uint8_t> rgb(3 * n);
      for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (uint8_t)(n == 70 ? i % 256 : byte(rng));
      std::vector<int16_t> bgr(3 * n, -1);
      k->rgb24_samples(rgb.data(), bgr.data(), n);
      for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++)
          ASSERT_EQ(bgr[3 * i + c], rgb[3 * i + 2 - c] << 6)
              << k->name << " n " << n << " pixel " << i << " channel " << c;
    }
}

/* The grid match's strip: every set against the squared differences
 * summed straight from the formula, on rows of random bytes, of the
 * extremes (0 against 255, the largest sums) and of one row, each row read
 * two bytes either side of its 64 and no further (68-byte rows end to end:
 * the sanitizers catch a read past the last). */
TEST(FastStrip, EverySetMatchesTheSquaredDifferences) {
  constexpr int kStride = 68, kRows = 8;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int pattern = 0; pattern < 3; pattern++) {
    const int rows = pattern == 2 ? 1 : kRows;
    std::vector<uint8_t> a((size_t)kStride * rows), b((size_t)kStride * rows);
    for (size_t i = 0; i < a.size(); i++) {
      a[i] = (uint8_t)(pattern == 1 ? 0 : byte(rng));
      b[i] = (uint8_t)(pattern == 1 ? 255 : byte(rng));
    }
    int32_t want[5];
    for (int dx = -2; dx <= 2; dx++) {
      long s = 0;
      for (int r = 0; r < rows; r++)
        for (int x = 0; x < 64; x++) {
          const long d = (long)a[(size_t)r * kStride + 2 + x] - b[(size_t)r * kStride + 2 + x - dx];
          s += d * d;
        }
      want[dx + 2] = (int32_t)s;
    }
    for (const PIXEL_KERNELS *k : kernel_sets()) {
      int32_t got[5] = {-1, -1, -1, -1, -1};
      k->strip_distances(a.data() + 2, b.data() + 2, kStride, rows, got);
      for (int i = 0; i < 5; i++) EXPECT_EQ(got[i], want[i]) << k->name << " pattern " << pattern << " shift " << i - 2;
    }
  }
}

}  // namespace
