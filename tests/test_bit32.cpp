/* Tests of the bit-packed masks: row layout, the conversions to and from
 * greyscale, AND and OR, the colour threshold, and the disc dilation and
 * erosion. (Drawing on a surface is the window's: test_image_draw.cpp.)
 *
 * The morphology is checked against two plain references kept here: the word
 * method (two shifted words for every offset of the disc, neighbours carried
 * in from the adjacent words of the same row) and the pixel rule itself (rows
 * of 32*l pixels, positions outside a row count as 0). A randomised test runs
 * all three over many sizes, densities and radii.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bit32.h"
#include "testutil.h"

namespace {

Mask new_mask(int w, int h) {
  Mask m(create_BIT32IMAGE((uint16_t)w, (uint16_t)h));
  if (!m) ADD_FAILURE() << "create_BIT32IMAGE(" << w << ", " << h << ") failed";
  return m;
}

/* x runs over the whole row of 32*l positions, padding included. */
bool bit(const BIT32IMAGE *m, int x, int y) {
  return (m->bits[(size_t)y * m->l + (x >> 5)] >> (x & 31)) & 1u;
}

void put_bit(BIT32IMAGE *m, int x, int y, bool on) {
  uint32_t &word = m->bits[(size_t)y * m->l + (x >> 5)];
  uint32_t b = 1u << (x & 31);
  word = on ? (word | b) : (word & ~b);
}

std::vector<uint32_t> words_of(const BIT32IMAGE *m) {
  return std::vector<uint32_t>(m->bits, m->bits + (size_t)m->l * m->h);
}

std::vector<uint32_t> row_words(const BIT32IMAGE *m, int y) {
  return std::vector<uint32_t>(m->bits + (size_t)y * m->l, m->bits + (size_t)(y + 1) * m->l);
}

Mask clone(const BIT32IMAGE *m) {
  Mask c = new_mask(m->w, m->h);
  memcpy(c->bits, m->bits, sizeof(uint32_t) * m->l * m->h);
  return c;
}

/* Every bit of every word (padding included) set with probability p. */
void fill_random(BIT32IMAGE *m, std::mt19937 &rng, double p) {
  std::bernoulli_distribution on(p);
  for (size_t i = 0; i < (size_t)m->l * m->h; i++) {
    uint32_t word = 0;
    for (int b = 0; b < 32; b++) word |= (uint32_t)on(rng) << b;
    m->bits[i] = word;
  }
}

void fill_words(BIT32IMAGE *m, std::mt19937 &rng) {
  for (size_t i = 0; i < (size_t)m->l * m->h; i++) m->bits[i] = (uint32_t)rng();
}

/* Number of set positions in row y, padding included. */
int row_count(const BIT32IMAGE *m, int y) {
  int n = 0;
  for (int x = 0; x < 32 * m->l; x++) n += bit(m, x, y);
  return n;
}

/* ---- references for the morphology ---- */

bool in_disc(int dx, int dy, int r) { return dx * dx + dy * dy <= r * r; }

/* The pixel rule, position by position. Writes rows r .. h-r-1 only. */
void pixel_morph(BIT32IMAGE *res, const BIT32IMAGE *A, int r, bool dilate) {
  int h = res->h, width = 32 * res->l;
  if (r >= h - r) return;
  for (int y = r; y < h - r; y++) {
    for (int x = 0; x < width; x++) {
      bool any = false, all = true;
      for (int dy = -r; dy <= r; dy++) {
        for (int dx = -r; dx <= r; dx++) {
          if (!in_disc(dx, dy, r)) continue;
          int sx = x + dx;
          bool v = sx >= 0 && sx < width && bit(A, sx, y + dy);
          any = any || v;
          all = all && v;
        }
      }
      put_bit(res, x, y, dilate ? any : all);
    }
  }
}

/* The word method as plainly as it can be written. */
void word_morph(BIT32IMAGE *res, const BIT32IMAGE *A, int r, bool dilate) {
  int h = res->h, l = res->l;
  if (r >= h - r) return;
  for (int y = r; y < h - r; y++) {
    for (int i = 0; i < l; i++) {
      uint32_t acc = dilate ? 0u : ~0u;
      for (int dy = -r; dy <= r; dy++) {
        const uint32_t *row = A->bits + (size_t)(y + dy) * A->l;
        uint32_t c = row[i];
        uint32_t p = i > 0 ? row[i - 1] : 0;
        uint32_t n = i < l - 1 ? row[i + 1] : 0;
        acc = dilate ? (acc | c) : (acc & c);
        for (int dx = 1; dx <= r; dx++) {
          if (!in_disc(dx, dy, r)) continue;
          uint32_t from_left = (c << dx) | (p >> (32 - dx));
          uint32_t from_right = (c >> dx) | (n << (32 - dx));
          if (dilate) {
            acc |= from_left | from_right;
          } else {
            acc &= from_left;
            acc &= from_right;
          }
        }
      }
      res->bits[(size_t)y * l + i] = acc;
    }
  }
}

using MorphFn = void (*)(BIT32IMAGE *, const BIT32IMAGE *, int);

struct MorphOp {
  const char *name;
  MorphFn fn;
  bool dilate;
};
constexpr MorphOp kOps[] = {{"dilate", dilate_BIT32IMAGE, true},
                            {"erode", erode_BIT32IMAGE, false}};

/* ---- layout and conversions ---- */

TEST(Bit32Layout, WordsPerRowAndWidth100Padding) {
  struct {
    int w, l;
  } const cases[] = {{1, 1}, {31, 1}, {32, 1}, {33, 2}, {100, 4}, {640, 20}, {65535, 2048}};
  for (auto c : cases) {
    Mask m = new_mask(c.w, 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->l, c.l) << "w=" << c.w;
  }

  /* a 100-wide all-foreground image: pixels 96..99 are bits 0..3 of word 3 */
  Gs g(create_GS16IMAGE(100, 2));
  ASSERT_TRUE(g);
  for (int i = 0; i < 200; i++) g->gs[i] = 1;
  Mask m(GS16IMAGE_to_BIT32IMAGE(g.get()));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->l, 4);
  EXPECT_EQ(words_of(m.get()), (std::vector<uint32_t>{~0u, ~0u, ~0u, 0xFu, ~0u, ~0u, ~0u, 0xFu}));
}

TEST(Bit32Convert, GreyToMaskSetsOnlyPositiveValues) {
  Gs g(create_GS16IMAGE(40, 2));
  ASSERT_TRUE(g);
  struct {
    int x, y;
    int16_t v;
    bool set;
  } const cases[] = {{0, 0, 1, true},    {1, 0, 0, false},     {2, 0, -5, false},
                     {31, 0, 255, true}, {32, 0, 32767, true}, {33, 0, -32768, false},
                     {39, 1, 1, true},   {0, 1, 2, true},      {38, 1, -1, false}};
  for (auto c : cases) g->gs[c.y * 40 + c.x] = c.v;
  Mask m(GS16IMAGE_to_BIT32IMAGE(g.get()));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->w, 40);
  EXPECT_EQ(m->h, 2);
  for (auto c : cases)
    EXPECT_EQ(bit(m.get(), c.x, c.y), c.set) << c.x << "," << c.y << " v=" << c.v;
  EXPECT_EQ(row_count(m.get(), 0), 3);
  EXPECT_EQ(row_count(m.get(), 1), 2); /* padding bits 40..63 stay clear */
}

TEST(Bit32Convert, MaskToGreyIgnoresPadding) {
  std::mt19937 rng(7);
  for (int w : {1, 31, 32, 33, 64, 100}) {
    Mask m = new_mask(w, 3);
    ASSERT_TRUE(m);
    fill_random(m.get(), rng, 0.5);
    for (int y = 0; y < 3; y++) {
      for (int x = w; x < 32 * m->l; x++) put_bit(m.get(), x, y, true);
    }
    Gs g(BIT32IMAGE_to_GS16IMAGE(m.get()));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->w, w);
    ASSERT_EQ(g->h, 3);
    for (int y = 0; y < 3; y++) {
      for (int x = 0; x < w; x++) {
        ASSERT_EQ(g->gs[y * w + x], bit(m.get(), x, y) ? 255 : 0)
            << "w=" << w << " " << x << "," << y;
      }
    }
    /* and back: the same pixels, padding clear */
    Mask back(GS16IMAGE_to_BIT32IMAGE(g.get()));
    ASSERT_TRUE(back);
    for (int y = 0; y < 3; y++) {
      for (int x = 0; x < 32 * m->l; x++) {
        ASSERT_EQ(bit(back.get(), x, y), x < w && bit(m.get(), x, y)) << "w=" << w << " " << x;
      }
    }
  }
}

/* Into an image the caller keeps: every sample written (a sentinel left
 * anywhere would show), the same picture as a new image; an image of another
 * size, or none, is refused and left as it was. */
TEST(Bit32Convert, IntoAnImageOfTheSameSize) {
  std::mt19937 rng(11);
  Mask m = new_mask(70, 5);
  ASSERT_TRUE(m);
  fill_random(m.get(), rng, 0.5);
  Gs fresh(BIT32IMAGE_to_GS16IMAGE(m.get()));
  Gs kept(create_GS16IMAGE(70, 5));
  ASSERT_TRUE(fresh && kept);
  std::fill(kept->gs, kept->gs + 70 * 5, (int16_t)-7);
  ASSERT_TRUE(BIT32IMAGE_to_GS16IMAGE_in(kept.get(), m.get()));
  EXPECT_TRUE(std::equal(kept->gs, kept->gs + 70 * 5, fresh->gs));

  struct Case {
    const char *what;
    uint16_t w, h;
    bool no_image, no_mask;
  };
  const Case refused[] = {{"narrower", 69, 5, false, false},
                          {"shorter", 70, 4, false, false},
                          {"no image", 70, 5, true, false},
                          {"no mask", 70, 5, false, true}};
  for (const Case &c : refused) {
    Gs other(create_GS16IMAGE(c.w, c.h));
    ASSERT_TRUE(other);
    std::fill(other->gs, other->gs + (size_t)c.w * c.h, (int16_t)-7);
    EXPECT_FALSE(BIT32IMAGE_to_GS16IMAGE_in(c.no_image ? nullptr : other.get(),
                                            c.no_mask ? nullptr : m.get()))
        << c.what;
    EXPECT_TRUE(std::all_of(other->gs, other->gs + (size_t)c.w * c.h, [](int16_t v) {
      return v == -7;
    })) << c.what;
  }
}

TEST(Bit32Convert, MissingOrEmptySourcesGiveNothing) {
  EXPECT_EQ(GS16IMAGE_to_BIT32IMAGE(nullptr), nullptr);
  EXPECT_EQ(BIT32IMAGE_to_GS16IMAGE(nullptr), nullptr);
  GS16IMAGE no_samples{nullptr, 4, 4};
  EXPECT_EQ(GS16IMAGE_to_BIT32IMAGE(&no_samples), nullptr);
  BIT32IMAGE no_bits{nullptr, 4, 4, 1};
  EXPECT_EQ(BIT32IMAGE_to_GS16IMAGE(&no_bits), nullptr);

  /* a zero-sized source is refused by the mask's creation, with its message */
  int16_t sample = 1;
  GS16IMAGE empty{&sample, 0, 3};
  testing::internal::CaptureStderr();
  BIT32IMAGE *m = GS16IMAGE_to_BIT32IMAGE(&empty);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(m, nullptr);
  free_BIT32IMAGE(m);
  EXPECT_EQ(err, "create_image: passed w=0, h=3\n");
}

/* ---- AND, OR ---- */

TEST(Bit32Logic, WordByWordIncludingPaddingAndInPlace) {
  /* 40 x 2: two words a row, the second with 24 padding bits */
  const std::vector<uint32_t> a = {0xF0F0F0F0u, 0xFFFFFF0Fu, 0x12345678u, 0x80000001u};
  const std::vector<uint32_t> b = {0xFF00FF00u, 0xF00000FFu, 0xFFFF0000u, 0x00000001u};
  struct {
    const char *name;
    void (*fn)(BIT32IMAGE *, const BIT32IMAGE *, const BIT32IMAGE *);
    uint32_t (*word)(uint32_t, uint32_t);
  } const ops[] = {{"and", and_BIT32IMAGE, [](uint32_t x, uint32_t y) { return x & y; }},
                   {"or", or_BIT32IMAGE, [](uint32_t x, uint32_t y) { return x | y; }}};
  for (auto op : ops) {
    Mask A = new_mask(40, 2), B = new_mask(40, 2), R = new_mask(40, 2);
    ASSERT_TRUE(A && B && R);
    memcpy(A->bits, a.data(), 16);
    memcpy(B->bits, b.data(), 16);
    std::vector<uint32_t> want(4);
    for (int i = 0; i < 4; i++) want[i] = op.word(a[i], b[i]);

    op.fn(R.get(), A.get(), B.get());
    EXPECT_EQ(words_of(R.get()), want) << op.name;
    op.fn(A.get(), A.get(), B.get()); /* into a source */
    EXPECT_EQ(words_of(A.get()), want) << op.name << " in place";
  }
}

TEST(Bit32Logic, MissingImageLeavesResultAlone) {
  Mask A = new_mask(40, 2), R = new_mask(40, 2);
  ASSERT_TRUE(A && R);
  for (int i = 0; i < 4; i++) R->bits[i] = 0xA5A5A5A5u;
  BIT32IMAGE no_bits{nullptr, 40, 2, 2};
  for (auto fn : {and_BIT32IMAGE, or_BIT32IMAGE}) {
    fn(R.get(), A.get(), nullptr);
    fn(R.get(), nullptr, A.get());
    fn(R.get(), &no_bits, A.get());
    fn(nullptr, A.get(), A.get());
    fn(&no_bits, A.get(), A.get());
    EXPECT_EQ(words_of(R.get()), std::vector<uint32_t>(4, 0xA5A5A5A5u));
  }
}

/* ---- colour threshold ---- */

TEST(Bit32Threshold, SumReachingThresholdSetsOthersClearPaddingKept) {
  const int w = 40, h = 2, cT = 200;
  Bgr A(create_BGR16IMAGE(w, h));
  ASSERT_TRUE(A);
  auto px = [&](int x, int y, int16_t b, int16_t g, int16_t r) {
    int16_t *p = A->bgr + (y * w + x) * 3;
    p[0] = b, p[1] = g, p[2] = r;
  };
  struct {
    int x, y;
    int16_t b, g, r;
    bool set;
  } const cases[] = {
      {0, 0, 100, 50, 50, true},    /* exactly cT */
      {1, 0, 100, 50, 49, false},   /* one below */
      {31, 0, 0, 0, 201, true},     /* last bit of a word */
      {32, 0, 300, -50, -49, true}, /* negative channels count */
      {33, 0, -1000, 1000, 199, false},
      {39, 1, 16320, 16320, 16320, true}, /* summed in 32 bits: 48960 */
      {38, 1, 32767, 32767, 32767, true},
  };
  for (auto c : cases) px(c.x, c.y, c.b, c.g, c.r);

  for (uint32_t before : {0u, ~0u}) {
    Mask R = new_mask(w, h);
    ASSERT_TRUE(R);
    for (int i = 0; i < R->l * h; i++) R->bits[i] = before;
    threshold_BGR16IMAGE2BITS(R.get(), A.get(), cT);
    for (auto c : cases) EXPECT_EQ(bit(R.get(), c.x, c.y), c.set) << c.x << "," << c.y;
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < 32 * R->l; x++) {
        bool listed = false;
        for (auto c : cases) listed = listed || (c.x == x && c.y == y);
        if (listed) continue;
        /* unlisted pixels sum to 0 < cT; padding keeps what it held */
        EXPECT_EQ(bit(R.get(), x, y), x >= w && before) << x << "," << y;
      }
    }
  }

  /* a 16-bit sum would wrap negative here */
  Mask R = new_mask(w, h);
  ASSERT_TRUE(R);
  threshold_BGR16IMAGE2BITS(R.get(), A.get(), 40000);
  EXPECT_TRUE(bit(R.get(), 39, 1));
  EXPECT_TRUE(bit(R.get(), 38, 1));
  EXPECT_EQ(row_count(R.get(), 0) + row_count(R.get(), 1), 2);
}

TEST(Bit32Threshold, MissingImageDoesNothing) {
  Bgr A(create_BGR16IMAGE(8, 1));
  Mask R = new_mask(8, 1);
  ASSERT_TRUE(A && R);
  R->bits[0] = 0x5Au;
  threshold_BGR16IMAGE2BITS(R.get(), nullptr, 0);
  BGR16IMAGE no_samples{nullptr, 8, 1};
  threshold_BGR16IMAGE2BITS(R.get(), &no_samples, 0);
  threshold_BGR16IMAGE2BITS(nullptr, A.get(), 0);
  EXPECT_EQ(R->bits[0], 0x5Au);
}

/* ---- morphology: named cases ---- */

/* A source mask and a destination pre-filled with a pattern, so that rows the
 * morphology must not write can be told apart. */
class Bit32Morph : public testing::Test {
 protected:
  Mask src, dst;
  std::vector<uint32_t> pattern;

  void make(int w, int h) {
    src = new_mask(w, h);
    dst = new_mask(w, h);
    ASSERT_TRUE(src && dst);
    std::mt19937 rng(w * 1000 + h);
    fill_words(dst.get(), rng);
    pattern = words_of(dst.get());
  }
  void expect_untouched(int y) const {
    EXPECT_EQ(row_words(dst.get(), y), std::vector<uint32_t>(pattern.begin() + y * dst->l,
                                                             pattern.begin() + (y + 1) * dst->l))
        << "row " << y << " was written";
  }
  /* Set positions of row y, padding included. */
  std::vector<int> set_in_row(int y) const {
    std::vector<int> xs;
    for (int x = 0; x < 32 * dst->l; x++) {
      if (bit(dst.get(), x, y)) xs.push_back(x);
    }
    return xs;
  }
};

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int x = from; x <= to; x++) v.push_back(x);
  return v;
}

TEST_F(Bit32Morph, RadiusZeroCopiesEveryRowWithPadding) {
  make(100, 7);
  std::mt19937 rng(11);
  fill_random(src.get(), rng, 0.5);
  for (auto op : kOps) {
    op.fn(dst.get(), src.get(), 0);
    EXPECT_EQ(words_of(dst.get()), words_of(src.get())) << op.name;
  }
}

TEST_F(Bit32Morph, RadiusOneDilatesAPointIntoAPlus) {
  make(100, 11);
  put_bit(src.get(), 50, 5, true);
  dilate_BIT32IMAGE(dst.get(), src.get(), 1);
  EXPECT_EQ(set_in_row(4), std::vector<int>{50});
  EXPECT_EQ(set_in_row(5), (std::vector<int>{49, 50, 51}));
  EXPECT_EQ(set_in_row(6), std::vector<int>{50});
  for (int y = 1; y < 10; y++) {
    if (y < 4 || y > 6) {
      EXPECT_TRUE(set_in_row(y).empty()) << y;
    }
  }
}

TEST_F(Bit32Morph, RadiusFourDilatesAPointIntoThe49PixelDisc) {
  make(100, 21);
  put_bit(src.get(), 50, 10, true);
  dilate_BIT32IMAGE(dst.get(), src.get(), 4);
  const int half[] = {0, 2, 3, 3, 4, 3, 3, 2, 0}; /* widths 1,5,7,7,9,7,7,5,1 */
  int total = 0;
  for (int y = 4; y < 17; y++) {
    int dy = y - 10;
    std::vector<int> want =
        dy >= -4 && dy <= 4 ? range(50 - half[dy + 4], 50 + half[dy + 4]) : std::vector<int>{};
    EXPECT_EQ(set_in_row(y), want) << "row " << y;
    total += (int)set_in_row(y).size();
  }
  EXPECT_EQ(total, 49);
}

TEST_F(Bit32Morph, CarriesCrossWordBoundaries) {
  /* Dilation of one pixel, and erosion of a full mask with one hole, at the
   * last bit of a word and the first bit of the next. */
  for (int x : {31, 32}) {
    for (auto op : kOps) {
      make(100, 9);
      for (size_t i = 0; i < (size_t)src->l * src->h; i++) src->bits[i] = op.dilate ? 0u : ~0u;
      put_bit(src.get(), x, 4, op.dilate);
      op.fn(dst.get(), src.get(), 2);
      std::vector<int> changed; /* positions of row 4 that differ from the plain result */
      for (int p = 0; p < 128; p++) {
        bool plain = op.dilate ? false : (p >= 2 && p < 126);
        if (bit(dst.get(), p, 4) != plain) changed.push_back(p);
      }
      EXPECT_EQ(changed, range(x - 2, x + 2)) << op.name << " x=" << x;
    }
  }
}

TEST_F(Bit32Morph, DilationSetsPaddingThatErosionThenReads) {
  make(100, 30);
  for (int y = 0; y < 30; y++) {
    for (int x = 92; x < 100; x++) put_bit(src.get(), x, y, true);
  }
  dilate_BIT32IMAGE(dst.get(), src.get(), 4);
  EXPECT_EQ(set_in_row(15), range(88, 103)); /* 100..103 are padding bits */

  Mask closed = new_mask(100, 30);
  ASSERT_TRUE(closed);
  erode_BIT32IMAGE(closed.get(), dst.get(), 4);
  std::vector<int> xs;
  for (int x = 0; x < 128; x++) {
    if (bit(closed.get(), x, 15)) xs.push_back(x);
  }
  /* pixel 99 survives only because the padding 100..103 was read as set */
  EXPECT_EQ(xs, range(92, 99));
}

TEST_F(Bit32Morph, ErosionOfAFullMaskClearsBothEnds) {
  struct {
    int w;
    int last; /* last set position of a computed row */
  } const cases[] = {{100, 95}, {640, 635}};
  for (auto c : cases) {
    make(c.w, 12);
    for (int y = 0; y < 12; y++) {
      for (int x = 0; x < c.w; x++) put_bit(src.get(), x, y, true);
    }
    erode_BIT32IMAGE(dst.get(), src.get(), 4);
    for (int y = 0; y < 12; y++) {
      if (y < 4 || y >= 8) {
        expect_untouched(y);
      } else {
        EXPECT_EQ(set_in_row(y), range(4, c.last)) << "w=" << c.w << " row " << y;
      }
    }
  }
}

TEST_F(Bit32Morph, OnlyRowsFarEnoughFromTopAndBottomAreWritten) {
  struct {
    int r;
    int first, last; /* written rows; first > last: none */
  } const cases[] = {{5, 1, 0}, {4, 4, 5}, {0, 0, 9}, {1, 1, 8}, {31, 1, 0}};
  std::mt19937 rng(5);
  for (auto c : cases) {
    for (auto op : kOps) {
      make(100, 10);
      fill_random(src.get(), rng, 0.5);
      Mask want = clone(dst.get());
      pixel_morph(want.get(), src.get(), c.r, op.dilate);
      op.fn(dst.get(), src.get(), c.r);
      EXPECT_EQ(words_of(dst.get()), words_of(want.get())) << op.name << " r=" << c.r;
      for (int y = 0; y < 10; y++) {
        if (y < c.first || y > c.last) expect_untouched(y);
      }
    }
  }
}

TEST_F(Bit32Morph, OneWordRowsTakeNoNeighbourWords) {
  /* With l = 1 the words of the rows above and below sit right next to a
   * row's word in memory; none of them may be shifted into it. */
  struct {
    bool dilate;
    uint32_t rows[3];
    uint32_t middle; /* result for row 1 with radius 1 */
  } const cases[] = {
      {false, {~0u, ~0u, ~0u}, 0x7FFFFFFEu},               /* zeros come in at both ends */
      {true, {0x80000000u, 0u, 0x00000001u}, 0x80000001u}, /* vertical only */
      {true, {0x80000000u, 0x80000000u, 0u}, 0xC0000000u}, /* nothing wraps to bit 0 */
      {true, {0u, 0x00000001u, 0x00000001u}, 0x00000003u}, /* nothing wraps to bit 31 */
  };
  for (auto c : cases) {
    make(20, 3);
    memcpy(src->bits, c.rows, sizeof c.rows);
    (c.dilate ? dilate_BIT32IMAGE : erode_BIT32IMAGE)(dst.get(), src.get(), 1);
    EXPECT_EQ(dst->bits[1], c.middle) << (c.dilate ? "dilate" : "erode");
    expect_untouched(0);
    expect_untouched(2);
  }
}

TEST_F(Bit32Morph, RadiusOutsideItsDomainOrMissingImageWritesNothing) {
  make(100, 80);
  std::mt19937 rng(9);
  fill_random(src.get(), rng, 0.5);
  BIT32IMAGE no_bits{nullptr, 100, 80, 4};
  for (auto op : kOps) {
    for (int r : {-1, -128, 32, 127}) op.fn(dst.get(), src.get(), r);
    op.fn(dst.get(), nullptr, 2);
    op.fn(dst.get(), &no_bits, 2);
    op.fn(nullptr, src.get(), 2);
    op.fn(&no_bits, src.get(), 2);
    EXPECT_EQ(words_of(dst.get()), pattern) << op.name;
  }
}

/* ---- morphology: randomised against the references ---- */

TEST(Bit32MorphRandom, MatchesPixelRuleAndWordMethodBitForBit) {
  std::mt19937 rng(20240601);
  const int widths[] = {1, 20, 31, 32, 33, 100, 640};
  const double densities[] = {0.0, 0.02, 0.3, 0.5, 0.8, 0.98, 1.0};
  int compared = 0;
  for (int w : widths) {
    for (int trial = 0; trial < (w == 640 ? 32 : 64); trial++) {
      int r = trial % 32;
      /* heights from just too small for the radius to a few rows spare */
      int h = std::max(1, 2 * r - 1 + (int)(rng() % 8));
      double p = densities[rng() % std::size(densities)];
      Mask A = new_mask(w, h);
      ASSERT_TRUE(A);
      fill_random(A.get(), rng, p);
      for (auto op : kOps) {
        Mask got = new_mask(w, h);
        ASSERT_TRUE(got);
        fill_words(got.get(), rng);
        Mask by_pixel = clone(got.get()), by_word = clone(got.get());
        pixel_morph(by_pixel.get(), A.get(), r, op.dilate);
        word_morph(by_word.get(), A.get(), r, op.dilate);
        op.fn(got.get(), A.get(), r);
        ASSERT_EQ(words_of(by_word.get()), words_of(by_pixel.get()))
            << "word method, " << op.name << " w=" << w << " h=" << h << " r=" << r;
        ASSERT_EQ(words_of(got.get()), words_of(by_pixel.get()))
            << op.name << " w=" << w << " h=" << h << " r=" << r << " p=" << p;
        compared += r < h - r;
      }
    }
  }
  EXPECT_GT(compared, 500); /* most cases wrote rows */
}

/* Masks like the pipeline's: a few dense blobs in a large clear image, near
 * the middle, at the edges and at the corners, or nothing at all. Rows and
 * words far from every blob must come out clear, not as they were. */
TEST(Bit32MorphRandom, SparseBlobsMatchTheWordMethod) {
  std::mt19937 rng(7);
  const struct { int w, h; } sizes[] = {{33, 40}, {100, 64}, {200, 150}, {640, 120}};
  int compared = 0;
  for (const auto &size : sizes) {
    for (int trial = 0; trial < 24; trial++) {
      const int r = std::vector<int>{1, 2, 4, 9, 31}[trial % 5];
      if (r >= size.h - r) continue;
      Mask A = new_mask(size.w, size.h);
      ASSERT_TRUE(A);
      const int blobs = trial % 4; /* 0: an empty mask */
      for (int k = 0; k < blobs; k++) {
        const int bw = 1 + (int)(rng() % 40), bh = 1 + (int)(rng() % 40);
        const int x0 = (int)(rng() % size.w) - bw / 2, y0 = (int)(rng() % size.h) - bh / 2;
        std::bernoulli_distribution on(0.8);
        for (int y = std::max(0, y0); y < std::min(size.h, y0 + bh); y++)
          for (int x = std::max(0, x0); x < std::min(size.w, x0 + bw); x++)
            put_bit(A.get(), x, y, on(rng));
      }
      for (auto op : kOps) {
        Mask got = new_mask(size.w, size.h);
        ASSERT_TRUE(got);
        fill_words(got.get(), rng);
        Mask want = clone(got.get());
        word_morph(want.get(), A.get(), r, op.dilate);
        op.fn(got.get(), A.get(), r);
        ASSERT_EQ(words_of(got.get()), words_of(want.get()))
            << op.name << " " << size.w << "x" << size.h << " r=" << r << " blobs=" << blobs;
        compared++;
      }
    }
  }
  EXPECT_GT(compared, 150);
}

}  // namespace
