/* The fast paths against plain references written straight from the
 * formulas: the division-free keying, the vectorised channel-sum threshold,
 * and the pipeline's one-sweep colour part against the separate image
 * operations on frames of a real walk. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ambulo.h"
#include "testutil.h"
#include "videowrapper.h"

namespace {

/* ---- keying -------------------------------------------------------------- */

struct Hsv {
  Sint32 h, s, v;
};

/* Saturation (v - m) * 32767 / v; 0 for a value of 0, which only pixels
 * with negative channels have. */
Sint32 plain_sat(Sint32 v, Sint32 m) { return v == 0 ? 0 : (v - m) * 32767 / v; }

/* Hue, saturation and value of one pixel with the divisions, as the
 * conversion defines them. */
Hsv plain_hsv(Sint32 b, Sint32 g, Sint32 r) {
  if (r > g && r > b) {
    const Sint32 m = g < b ? g : b;
    const Sint32 h = g < b ? 5461 * (g - b) / (r - g) + 32767 : 5461 * (g - b) / (r - b);
    return {h, plain_sat(r, m), r};
  }
  if (g > b) {
    const Sint32 m = r <= b ? r : b;
    return {5461 * (b - r) / (g - m) + 10922, plain_sat(g, m), g};
  }
  if (b > g) {
    const Sint32 m = r <= g ? r : g;
    return {5461 * (r - g) / (b - m) + 21845, plain_sat(b, m), b};
  }
  return {0, 0, b};
}

/* The bounds are taken as signed 16-bit, as the keying takes them. */
bool plain_keyed(Sint32 b, Sint32 g, Sint32 r, const Sint32 win[6]) {
  const Hsv t = plain_hsv(b, g, r);
  Sint32 w[6];
  for (int i = 0; i < 6; i++) w[i] = (Sint16)win[i];
  return w[0] <= t.h && t.h <= w[1] && w[2] <= t.s && t.s <= w[3] && w[4] <= t.v && t.v <= w[5];
}

/* Keys one pixel with chroma_key_BGR16IMAGE; true when it was blanked. */
bool keyed(Sint16 b, Sint16 g, Sint16 r, const Sint32 win[6]) {
  BGR16IMAGE *src = create_BGR16IMAGE(1, 1), *res = create_BGR16IMAGE(1, 1);
  src->bgr[0] = b, src->bgr[1] = g, src->bgr[2] = r;
  res->bgr[0] = res->bgr[1] = res->bgr[2] = 77;
  chroma_key_BGR16IMAGE(res, src, win[0], win[1], win[2], win[3], win[4], win[5]);
  const bool blank = res->bgr[0] == 0 && res->bgr[1] == 0 && res->bgr[2] == 0;
  EXPECT_TRUE(blank || (res->bgr[0] == b && res->bgr[1] == g && res->bgr[2] == r));
  free_BGR16IMAGE(src);
  free_BGR16IMAGE(res);
  return blank;
}

const Sint32 kAppWindows[6] = {10012, 16383, 13106, 32767, 1638, 26214};

/* A whole image of random pixels against the formula, for the application's
 * windows and random ones, with 14-bit channels and with positive 16-bit
 * ones (the keying's domain). */
TEST(FastKeying, RandomImagesMatchTheFormula) {
  std::mt19937 rng(7);
  constexpr int W = 256, H = 64;
  BGR16IMAGE *src = create_BGR16IMAGE(W, H), *res = create_BGR16IMAGE(W, H);
  for (int round = 0; round < 40; round++) {
    const int top = round % 2 ? 32767 : 16320;
    std::uniform_int_distribution<int> chan(0, top);
    for (int i = 0; i < 3 * W * H; i++) src->bgr[i] = (Sint16)chan(rng);
    Sint32 win[6];
    if (round < 4) {
      memcpy(win, kAppWindows, sizeof win);
    } else {
      std::uniform_int_distribution<int> bound(-1000, 33000);
      for (Sint32 &b : win) b = (Sint16)bound(rng);
      if (win[0] > win[1]) std::swap(win[0], win[1]);
      if (win[2] > win[3]) std::swap(win[2], win[3]);
      if (win[4] > win[5]) std::swap(win[4], win[5]);
    }
    chroma_key_BGR16IMAGE(res, src, win[0], win[1], win[2], win[3], win[4], win[5]);
    for (int p = 0; p < W * H; p++) {
      const Sint16 *s = src->bgr + 3 * p, *o = res->bgr + 3 * p;
      const bool want = plain_keyed(s[0], s[1], s[2], win);
      ASSERT_EQ(want ? 0 : s[0], o[0]) << "round " << round << " pixel " << p;
      ASSERT_EQ(want ? 0 : s[1], o[1]);
      ASSERT_EQ(want ? 0 : s[2], o[2]);
    }
  }
  free_BGR16IMAGE(src);
  free_BGR16IMAGE(res);
}

/* Windows that end exactly on a pixel's hue or saturation, or one short of
 * it: the cases where a truncated quotient and its bound tie. */
TEST(FastKeying, TiesAtEveryBound) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> chan(0, 16320);
  const struct {
    int dh0, dh1, ds0, ds1;
  } shifts[] = {{0, 0, 0, 0}, {1, 1, 0, 0},  {-1, -1, 0, 0}, {0, 0, 1, 1}, {0, 0, -1, -1},
                {1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0},   {0, 0, 0, -1}};
  for (int i = 0; i < 20000; i++) {
    const Sint16 b = (Sint16)chan(rng), g = (Sint16)chan(rng), r = (Sint16)chan(rng);
    const Hsv t = plain_hsv(b, g, r);
    for (const auto &sh : shifts) {
      const Sint32 win[6] = {t.h + sh.dh0, t.h + sh.dh1, t.s + sh.ds0, t.s + sh.ds1, 0, 32767};
      ASSERT_EQ(plain_keyed(b, g, r, win), keyed(b, g, r, win))
          << b << " " << g << " " << r << " hue " << t.h << " sat " << t.s;
    }
  }
}

/* Pixels outside the colour domain (negative channels, a value of 0 beside
 * negative channels) keep the keying's defined results: the quotients of
 * the formula, with saturation 0 where the value is 0. */
TEST(FastKeying, NegativeChannelsMatchTheFormula) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> chan(-32768, 32767), shift(-1, 1);
  for (int i = 0; i < 200000; i++) {
    const Sint16 b = (Sint16)chan(rng), g = (Sint16)chan(rng);
    const Sint16 r = (Sint16)(i % 5 == 0 ? 0 : i % 5 == 1 ? -(chan(rng) & 0x7FFF) : chan(rng));
    const Hsv t = plain_hsv(b, g, r);
    const Sint32 dh = shift(rng), ds = shift(rng);
    const bool fits = t.h + dh == (Sint16)(t.h + dh) && t.s + ds == (Sint16)(t.s + ds);
    const Sint32 win[6] = {fits ? t.h + dh : -32768,
                           fits ? t.h : 32767,
                           fits ? t.s : -32768,
                           fits ? t.s + ds : 32767,
                           -32768,
                           32767};
    ASSERT_EQ(plain_keyed(b, g, r, win), keyed(b, g, r, win)) << b << " " << g << " " << r;
  }
}

/* The ways of keying a run of pixels, eight at a time in the vector unit
 * (channels gathered sample by sample or by byte shuffles) and one at a
 * time, against the formula over the whole 16-bit range: runs of every
 * length modulo 8, keyed into another buffer and in place. */
using KeyPixels = void (*)(Sint16 *, const Sint16 *, size_t, const KEY_WINDOWS *);
const struct {
  const char *name;
  KeyPixels key;
} kKeyPaths[] = {{"best", key_BGR16PIXELS},
                 {"sse2", key_BGR16PIXELS_sse2},
                 {"avx2", key_BGR16PIXELS_avx2},
                 {"scalar", key_BGR16PIXELS_scalar}};

/* Keys n pixels of src every way and checks every pixel, and that the
 * keying in place gives the same. */
void expect_every_path_to_key_as_the_formula(const std::vector<Sint16> &src, const Sint32 win[6],
                                             const char *what) {
  const size_t n = src.size() / 3;
  const KEY_WINDOWS kw = make_KEY_WINDOWS(win[0], win[1], win[2], win[3], win[4], win[5]);
  for (const auto &path : kKeyPaths) {
    std::vector<Sint16> out(src.size(), 77), in_place = src;
    path.key(out.data(), src.data(), n, &kw);
    path.key(in_place.data(), in_place.data(), n, &kw);
    for (size_t p = 0; p < n; p++) {
      const Sint16 *s = &src[3 * p];
      const bool want = plain_keyed(s[0], s[1], s[2], win);
      for (int c = 0; c < 3; c++) {
        ASSERT_EQ(want ? 0 : s[c], out[3 * p + c])
            << path.name << " " << what << " pixel " << p << " of " << n << ": " << s[0] << " "
            << s[1] << " " << s[2];
      }
    }
    ASSERT_EQ(out, in_place) << path.name << " " << what << " in place";
  }
}

TEST(FastKeying, EveryPathMatchesTheFormulaOverThe16BitRange) {
  const struct {
    int lo, hi;
    bool app_windows;
  } cases[] = {
      {0, 16320, true},                        /* frames */
      {0, 32767, true},                        /* the keying's domain */
      {0, 32767, false},                       /* with random windows */
      {-32768, 32767, false},                  /* any 16-bit channels */
      {-32768, 0, false},                      /* values of 0 and below */
      {32700, 32767, false},                   /* products at the ends of 32 bits */
      {-32768, -32700, false},                 /* a value of -32768: divisor 32768 */
      {-32768, 32767, true},   {-2, 2, false}, /* values of 0 beside negative channels */
  };
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> hue(-6000, 32767), any(-32768, 32767);
  for (const auto &c : cases) {
    std::uniform_int_distribution<int> chan(c.lo, c.hi);
    for (int round = 0; round < 24; round++) {
      std::vector<Sint16> src(3 * (2000 + round % 8 + round / 8));
      for (Sint16 &v : src) v = (Sint16)chan(rng);
      Sint32 win[6];
      if (c.app_windows) {
        memcpy(win, kAppWindows, sizeof win);
      } else {
        win[0] = hue(rng), win[1] = hue(rng);
        for (int i = 2; i < 6; i++) win[i] = any(rng);
        for (int i = 0; i < 6; i += 2) {
          if (win[i] > win[i + 1]) std::swap(win[i], win[i + 1]);
        }
      }
      expect_every_path_to_key_as_the_formula(src, win, "random");
      if (HasFatalFailure()) return;
    }
  }
}

/* Runs of nine pixels near one pixel (each channel moved by -1, 0 or 1),
 * often one with two channels almost equal, with windows that end on that
 * pixel's hue or saturation or one short of it, so that the vector lanes
 * meet ties and near-ties at every bound. */
TEST(FastKeying, EveryPathAtTiesOverThe16BitRange) {
  std::mt19937 rng(17);
  const struct { int lo, hi; } ranges[] = {{0, 16320}, {0, 32767}, {-32768, 32767}};
  const struct {
    int dh0, dh1, ds0, ds1;
  } shifts[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {-1, -1, 0, 0}, {0, 0, 1, 1}, {0, 0, -1, -1}};
  std::uniform_int_distribution<int> nudge(-1, 1), small(-3, 3);
  for (const auto &range : ranges) {
    std::uniform_int_distribution<int> chan(range.lo, range.hi);
    for (int i = 0; i < 3000; i++) {
      /* Two channels within 3 of each other in three of four pixels: hue
       * quotients of 0 and just either side, where the bounds meet the hue
       * offsets. */
      const Sint32 b = chan(rng),
                   near = chan(rng) & 3 ? std::clamp(b + small(rng), -32768, 32767) : chan(rng);
      const Sint32 g = i % 2 ? near : chan(rng), r = i % 2 ? chan(rng) : near;
      std::vector<Sint16> src(27);
      for (size_t k = 0; k < src.size(); k += 3) {
        src[k] = (Sint16)std::clamp(b + nudge(rng), -32768, 32767);
        src[k + 1] = (Sint16)std::clamp(g + nudge(rng), -32768, 32767);
        src[k + 2] = (Sint16)std::clamp(r + nudge(rng), -32768, 32767);
      }
      const Hsv t = plain_hsv(b, g, r);
      for (const auto &sh : shifts) {
        const Sint32 h0 = t.h + sh.dh0, h1 = t.h + sh.dh1, s0 = t.s + sh.ds0, s1 = t.s + sh.ds1;
        const bool fits =
            h0 == (Sint16)h0 && h1 == (Sint16)h1 && s0 == (Sint16)s0 && s1 == (Sint16)s1;
        const Sint32 win[6] = {fits ? h0 : -32768,
                               fits ? h1 : 32767,
                               fits ? s0 : -32768,
                               fits ? s1 : 32767,
                               -32768,
                               32767};
        expect_every_path_to_key_as_the_formula(src, win, "tie");
        if (HasFatalFailure()) return;
      }
    }
  }
}

/* ---- channel-sum threshold ----------------------------------------------- */

/* Each path, row by row, and the image operation, against the pixel rule. */
TEST(FastThreshold, EveryPathMatchesThePixelByPixelRule) {
  using Row = void (*)(Uint32 *, const Sint16 *, int, Sint32);
  const struct {
    const char *name;
    Row row;
  } paths[] = {{"sse2", threshold_BGR16ROW2BITS_sse2},
               {"avx2", threshold_BGR16ROW2BITS_avx2},
               {"best", threshold_BGR16ROW2BITS},
               {"image", nullptr}};
  std::mt19937 rng(3);
  const struct {
    int w, h, lo, hi;
    Sint32 cT;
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
    for (int i = 0; i < 3 * c.w * c.h; i++) a->bgr[i] = (Sint16)v(rng);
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
          const Sint16 *p = a->bgr + 3 * (y * c.w + x);
          ASSERT_EQ(bit, (Sint32)p[0] + p[1] + p[2] >= c.cT)
              << path.name << " w " << c.w << " cT " << c.cT << " at " << x << "," << y;
        }
      }
    }
    free_BGR16IMAGE(a);
    free_BIT32IMAGE(m);
  }
}

/* ---- the colour sweep's per-sample part ---------------------------------- */

/* difference_samples, sixteen, eight and one sample at a time, against the
 * image operations it stands for, on samples anywhere in 16 bits (where the
 * averages leave 16 bits and are stored wrapped), on runs whose lengths leave
 * tails of every kind for each path. */
TEST(FastDifference, EveryPathMatchesTheImageOperations) {
  using DifferenceSamples =
      void (*)(const Sint16 *, Sint16 *, Sint16 *, Sint16 *, Sint16 *, size_t);
  const struct {
    const char *name;
    DifferenceSamples run;
  } paths[] = {{"best", difference_samples},
               {"sse2", difference_samples_sse2},
               {"avx2", difference_samples_avx2},
               {"scalar", difference_samples_scalar}};
  const struct {
    int lo, hi;
  } ranges[] = {
      {0, 16320},       /* frames and their averages */
      {-32768, 32767},  /* any samples */
      {32000, 32767},   /* averages beyond 32767, stored wrapped */
      {-32768, -32000}, /* and below -32768 */
      {-64, 64},        /* small differences around 0 */
  };
  std::mt19937 rng(19);
  for (const auto &range : ranges) {
    std::uniform_int_distribution<int> v(range.lo, range.hi);
    for (int w : {1, 2, 3, 5, 8, 11, 67, 203}) {
      BGR16IMAGE *src = create_BGR16IMAGE(w, 2), *mean = create_BGR16IMAGE(w, 2);
      BGR16IMAGE *diff = create_BGR16IMAGE(w, 2), *mdiff = create_BGR16IMAGE(w, 2);
      BGR16IMAGE *out = create_BGR16IMAGE(w, 2);
      const size_t n = (size_t)3 * w * 2;
      for (BGR16IMAGE *img : {src, mean, mdiff}) {
        for (size_t i = 0; i < n; i++) img->bgr[i] = (Sint16)v(rng);
      }
      /* the widest sums, and averages that leave 16 bits either way */
      const Sint16 edges[][3] = {{-32768, 32767, 32767},  {32767, -258, 32767},
                                 {32767, -32768, -32768}, {-32768, 32767, -32768},
                                 {0, 0, -32768},          {-32768, -32768, 32767}};
      for (size_t i = 0; i < sizeof edges / sizeof edges[0] && i < n; i++) {
        src->bgr[i] = edges[i][0], mean->bgr[i] = edges[i][1], mdiff->bgr[i] = edges[i][2];
      }
      const std::vector<Sint16> mean0(mean->bgr, mean->bgr + n), mdiff0(mdiff->bgr, mdiff->bgr + n);
      iir_BGR16IMAGE(mean, src, 254, 2, 8);
      abssub_BGR16IMAGE(diff, src, mean);
      iir_BGR16IMAGE(mdiff, diff, 254, 3, 8);
      sub_BGR16IMAGE(out, diff, mdiff);
      sqr_BGR16IMAGE(out, out);
      for (const auto &path : paths) {
        std::vector<Sint16> m = mean0, md = mdiff0, d(n, 77), o(n, 77);
        path.run(src->bgr, m.data(), d.data(), md.data(), o.data(), n);
        const struct {
          const char *name;
          const std::vector<Sint16> &got;
          const Sint16 *want;
        } results[] = {{"mean", m, mean->bgr},
                       {"diff", d, diff->bgr},
                       {"mdiff", md, mdiff->bgr},
                       {"out", o, out->bgr}};
        for (const auto &r : results) {
          for (size_t i = 0; i < n; i++) {
            ASSERT_EQ(r.want[i], r.got[i]) << path.name << " " << r.name << " sample " << i
                                           << " of " << n << " in " << range.lo << ".." << range.hi;
          }
        }
      }
      for (BGR16IMAGE *img : {src, mean, diff, mdiff, out}) free_BGR16IMAGE(img);
    }
  }
}

/* ---- the pipeline's colour sweep ----------------------------------------- */

/* Steps 1 to 10 as the separate operations, one pass each. */
void plain_pipeline(DRIVER_STATE *st) {
  const int r = st->mradius;
  iir_BGR16IMAGE(st->meanimg, st->srcimg, 254, 2, 8);
  abssub_BGR16IMAGE(st->diffimg, st->srcimg, st->meanimg);
  iir_BGR16IMAGE(st->mdiffimg, st->diffimg, 254, 3, 8);
  sub_BGR16IMAGE(st->outimg, st->diffimg, st->mdiffimg);
  sqr_BGR16IMAGE(st->outimg, st->outimg);
  threshold_BGR16IMAGE2BITS(st->thrimg, st->outimg, 200);
  if (st->chroma == 1) {
    chroma_key_BGR16IMAGE(st->rgbimg, st->srcimg, 10012, 16383, 13106, 32767, 1638, 26214);
    threshold_BGR16IMAGE2BITS(st->keyimg, st->rgbimg, 10);
    and_BIT32IMAGE(st->minimg, st->keyimg, st->thrimg);
  } else {
    and_BIT32IMAGE(st->minimg, st->thrimg, st->thrimg);
  }
  dilate_BIT32IMAGE(st->dleimg, st->minimg, r);
  erode_BIT32IMAGE(st->eroimg, st->dleimg, r);
  erode_BIT32IMAGE(st->eroimg2, st->eroimg, r);
  dilate_BIT32IMAGE(st->dleimg2, st->eroimg2, r);
  free_GS16IMAGE(st->gsimg);
  st->gsimg = BIT32IMAGE_to_GS16IMAGE(st->dleimg2);
  cca_GS16IMAGE(st->gsimg, st->ccares);
  st->largest = largest_component(st->ccares);
}

void expect_same(const BGR16IMAGE *a, const BGR16IMAGE *b, const char *name, int frame) {
  ASSERT_EQ(0, memcmp(a->bgr, b->bgr, sizeof(Sint16) * 3 * a->w * a->h))
      << name << " differs at frame " << frame;
}

void expect_same(const BIT32IMAGE *a, const BIT32IMAGE *b, const char *name, int frame) {
  ASSERT_EQ(0, memcmp(a->bits, b->bits, sizeof(Uint32) * a->l * a->h))
      << name << " differs at frame " << frame;
}

struct Walk {
  std::vector<BGR16IMAGE *> frames;
  Walk() {
    TempDir dir;
    const std::string path = dir / "walk.mp4";
    /* 200 pixels wide: rows end in a partial word */
    const RunResult made =
        run_command({WALKGEN_BIN, path, "2", "1", "--size", "200x150", "--frames", "70"});
    EXPECT_EQ(0, made.status) << made.err;
    VIDEO_HANDLE vid;
    if (open_video_input(&vid, path.c_str()) < 0) return;
    while (BGR16IMAGE *f = next_frame(&vid)) frames.push_back(f);
    destroy_video_input(&vid);
  }
  ~Walk() {
    for (BGR16IMAGE *f : frames) free_BGR16IMAGE(f);
  }
};

class FusedPipeline : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  static Walk *walk;
  static void SetUpTestSuite() { walk = new Walk; }
  static void TearDownTestSuite() { delete walk; }
};
Walk *FusedPipeline::walk = nullptr;

TEST_P(FusedPipeline, EveryImageAsTheSeparateOperationsLeaveIt) {
  const auto [chroma, radius] = GetParam();
  ASSERT_GE(walk->frames.size(), 60u);
  const BGR16IMAGE *first = walk->frames[0];
  DRIVER_STATE fast, plain;
  for (DRIVER_STATE *st : {&fast, &plain}) {
    init_DRIVER_STATE(st);
    ASSERT_TRUE(create_working_images(st, first->w, first->h));
    memcpy(st->meanimg->bgr, first->bgr, sizeof(Sint16) * 3 * first->w * first->h);
    st->chroma = (Sint8)chroma;
    st->mradius = (Sint8)radius;
  }
  int found = 0;
  for (size_t i = 1; i < walk->frames.size(); i++) {
    fast.srcimg = plain.srcimg = walk->frames[i];
    run_pipeline(&fast);
    plain_pipeline(&plain);
    const int n = (int)i;
    expect_same(fast.meanimg, plain.meanimg, "meanimg", n);
    expect_same(fast.mdiffimg, plain.mdiffimg, "mdiffimg", n);
    expect_same(fast.thrimg, plain.thrimg, "thrimg", n);
    expect_same(fast.minimg, plain.minimg, "minimg", n);
    /* The images only views show, made as their view is drawn. */
    for (int view : {2, 4, 6}) {
      fast.dimg = (Sint8)view;
      make_view_image(&fast);
    }
    expect_same(fast.diffimg, plain.diffimg, "diffimg", n);
    expect_same(fast.outimg, plain.outimg, "outimg", n);
    expect_same(fast.rgbimg, plain.rgbimg, "rgbimg", n);
    expect_same(fast.dleimg2, plain.dleimg2, "dleimg2", n);
    ASSERT_EQ(0, memcmp(fast.gsimg->gs, plain.gsimg->gs, sizeof(Sint16) * first->w * first->h));
    ASSERT_EQ(fast.ccares->count, plain.ccares->count) << "frame " << n;
    ASSERT_EQ(0, memcmp(fast.ccares->comps, plain.ccares->comps,
                        sizeof(CONCOM) * fast.ccares->max_count));
    ASSERT_EQ(fast.largest, plain.largest);
    if (fast.ccares->count > 0 && fast.ccares->comps[fast.largest].area > 200) found++;
  }
  EXPECT_GT(found, 10) << "the walker should be found in many frames";
  for (DRIVER_STATE *st : {&fast, &plain}) {
    st->srcimg = nullptr;
    free_working_images(st);
  }
}

INSTANTIATE_TEST_SUITE_P(ChromaAndRadius, FusedPipeline,
                         ::testing::Combine(::testing::Values(1, 0), ::testing::Values(0, 2, 4)));

}  // namespace
