/* The fast paths with the pipeline's own windows and weights, against plain
 * references written straight from the formulas (tools/hsv_reference.h,
 * which takes the key windows from the pipeline's constants): the
 * division-free keying, the colour sweep's per-sample part, and the
 * pipeline's one-sweep colour part against the separate image operations
 * on frames of a real walk. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../tools/hsv_reference.h"
#include "pipeline_constants.h"
#include "pixel_kernels.h"
#include "settings_text.h"
#include "segmentation.h"
#include "testutil.h"
#include "videowrapper.h"

namespace {

/* ---- keying -------------------------------------------------------------- */

using walkgen::Hsv;

/* Hue, saturation and value of one pixel with the divisions: the reference
 * formula, channels given blue first as the images hold them. */
Hsv plain_hsv(int32_t b, int32_t g, int32_t r) { return walkgen::hsv_of(r, g, b); }

/* The bounds are taken as signed 16-bit, as the keying takes them. */
bool plain_keyed(int32_t b, int32_t g, int32_t r, const int32_t win[6]) {
  const Hsv t = plain_hsv(b, g, r);
  int32_t w[6];
  for (int i = 0; i < 6; i++) w[i] = (int16_t)win[i];
  return w[0] <= t.h && t.h <= w[1] && w[2] <= t.s && t.s <= w[3] && w[4] <= t.v && t.v <= w[5];
}

/* Keys one pixel with chroma_key_BGR16IMAGE; true when it was blanked. */
bool keyed(int16_t b, int16_t g, int16_t r, const int32_t win[6]) {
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

const int32_t kAppWindows[6] = {pipeline::kKeyWindows[0], pipeline::kKeyWindows[1],
                                pipeline::kKeyWindows[2], pipeline::kKeyWindows[3],
                                pipeline::kKeyWindows[4], pipeline::kKeyWindows[5]};

/* Every kernel set this processor runs. */
std::vector<const PIXEL_KERNELS *> kernel_sets() {
  int n = 0;
  const PIXEL_KERNELS *const *sets = pixel_kernel_sets(&n);
  return std::vector<const PIXEL_KERNELS *>(sets, sets + n);
}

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
    for (int i = 0; i < 3 * W * H; i++) src->bgr[i] = (int16_t)chan(rng);
    int32_t win[6];
    if (round < 4) {
      memcpy(win, kAppWindows, sizeof win);
    } else {
      std::uniform_int_distribution<int> bound(-1000, 33000);
      for (int32_t &b : win) b = (int16_t)bound(rng);
      if (win[0] > win[1]) std::swap(win[0], win[1]);
      if (win[2] > win[3]) std::swap(win[2], win[3]);
      if (win[4] > win[5]) std::swap(win[4], win[5]);
    }
    chroma_key_BGR16IMAGE(res, src, win[0], win[1], win[2], win[3], win[4], win[5]);
    for (int p = 0; p < W * H; p++) {
      const int16_t *s = src->bgr + 3 * p, *o = res->bgr + 3 * p;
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
    const int16_t b = (int16_t)chan(rng), g = (int16_t)chan(rng), r = (int16_t)chan(rng);
    const Hsv t = plain_hsv(b, g, r);
    for (const auto &sh : shifts) {
      const int32_t win[6] = {t.h + sh.dh0, t.h + sh.dh1, t.s + sh.ds0, t.s + sh.ds1, 0, 32767};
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
    const int16_t b = (int16_t)chan(rng), g = (int16_t)chan(rng);
    const int16_t r = (int16_t)(i % 5 == 0 ? 0 : i % 5 == 1 ? -(chan(rng) & 0x7FFF) : chan(rng));
    const Hsv t = plain_hsv(b, g, r);
    const int32_t dh = shift(rng), ds = shift(rng);
    const bool fits = t.h + dh == (int16_t)(t.h + dh) && t.s + ds == (int16_t)(t.s + ds);
    const int32_t win[6] = {fits ? t.h + dh : -32768,
                            fits ? t.h : 32767,
                            fits ? t.s : -32768,
                            fits ? t.s + ds : 32767,
                            -32768,
                            32767};
    ASSERT_EQ(plain_keyed(b, g, r, win), keyed(b, g, r, win)) << b << " " << g << " " << r;
  }
}

/* The ways of keying a run of pixels: every kernel set (eight at a time in
 * the vector unit, channels gathered sample by sample or by byte shuffles,
 * and one at a time) and the image operation's entry, against the formula
 * over the whole 16-bit range: runs of every length modulo 8, keyed into
 * another buffer and in place. */
struct KeyPath {
  std::string name;
  void (*key)(int16_t *, const int16_t *, size_t, const KEY_WINDOWS *);
};
std::vector<KeyPath> key_paths() {
  std::vector<KeyPath> paths = {{"best", key_BGR16PIXELS}};
  for (const PIXEL_KERNELS *k : kernel_sets()) paths.push_back({k->name, k->key_pixels});
  return paths;
}

/* Keys n pixels of src every way and checks every pixel, and that the
 * keying in place gives the same. */
void expect_every_path_to_key_as_the_formula(const std::vector<int16_t> &src, const int32_t win[6],
                                             const char *what) {
  const size_t n = src.size() / 3;
  const KEY_WINDOWS kw = make_KEY_WINDOWS(win[0], win[1], win[2], win[3], win[4], win[5]);
  for (const KeyPath &path : key_paths()) {
    std::vector<int16_t> out(src.size(), 77), in_place = src;
    path.key(out.data(), src.data(), n, &kw);
    path.key(in_place.data(), in_place.data(), n, &kw);
    for (size_t p = 0; p < n; p++) {
      const int16_t *s = &src[3 * p];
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
      std::vector<int16_t> src(3 * (2000 + round % 8 + round / 8));
      for (int16_t &v : src) v = (int16_t)chan(rng);
      int32_t win[6];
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
      const int32_t b = chan(rng),
                    near = chan(rng) & 3 ? std::clamp(b + small(rng), -32768, 32767) : chan(rng);
      const int32_t g = i % 2 ? near : chan(rng), r = i % 2 ? chan(rng) : near;
      std::vector<int16_t> src(27);
      for (size_t k = 0; k < src.size(); k += 3) {
        src[k] = (int16_t)std::clamp(b + nudge(rng), -32768, 32767);
        src[k + 1] = (int16_t)std::clamp(g + nudge(rng), -32768, 32767);
        src[k + 2] = (int16_t)std::clamp(r + nudge(rng), -32768, 32767);
      }
      const Hsv t = plain_hsv(b, g, r);
      for (const auto &sh : shifts) {
        const int32_t h0 = t.h + sh.dh0, h1 = t.h + sh.dh1, s0 = t.s + sh.ds0, s1 = t.s + sh.ds1;
        const bool fits =
            h0 == (int16_t)h0 && h1 == (int16_t)h1 && s0 == (int16_t)s0 && s1 == (int16_t)s1;
        const int32_t win[6] = {fits ? h0 : -32768,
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

/* ---- the colour sweep's per-sample part ---------------------------------- */

/* difference_samples, sixteen, eight and one sample at a time, against the
 * image operations it stands for, on samples anywhere in 16 bits (where the
 * averages leave 16 bits and are stored wrapped), on runs whose lengths leave
 * tails of every kind for each path. */
TEST(FastDifference, EveryPathMatchesTheImageOperations) {
  for (int16_t rising_only : {0, 1}) {
    SCOPED_TRACE(rising_only ? "only a rise counts" : "both signs square alike");
    const SWEEP_WEIGHTS weights = {pipeline::kBackgroundKeep,  pipeline::kBackgroundTake,
                                   pipeline::kDifferenceKeep,  pipeline::kDifferenceTake,
                                   pipeline::kMotionThreshold, rising_only};
    const std::vector<const PIXEL_KERNELS *> paths = kernel_sets();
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
          for (size_t i = 0; i < n; i++) img->bgr[i] = (int16_t)v(rng);
        }
        /* the widest sums, and averages that leave 16 bits either way */
        const int16_t edges[][3] = {{-32768, 32767, 32767},  {32767, -258, 32767},
                                    {32767, -32768, -32768}, {-32768, 32767, -32768},
                                    {0, 0, -32768},          {-32768, -32768, 32767}};
        for (size_t i = 0; i < sizeof edges / sizeof edges[0] && i < n; i++) {
          src->bgr[i] = edges[i][0], mean->bgr[i] = edges[i][1], mdiff->bgr[i] = edges[i][2];
        }
        const std::vector<int16_t> mean0(mean->bgr, mean->bgr + n),
            mdiff0(mdiff->bgr, mdiff->bgr + n);
        using namespace pipeline;
        iir_BGR16IMAGE(mean, src, kBackgroundKeep, kBackgroundTake, kAverageShift);
        abssub_BGR16IMAGE(diff, src, mean);
        iir_BGR16IMAGE(mdiff, diff, kDifferenceKeep, kDifferenceTake, kAverageShift);
        sub_BGR16IMAGE(out, diff, mdiff);
        if (rising_only)
          for (size_t i = 0; i < n; i++) out->bgr[i] = out->bgr[i] < 0 ? 0 : out->bgr[i];
        sqr_BGR16IMAGE(out, out);
        for (const auto &path : paths) {
          std::vector<int16_t> m = mean0, md = mdiff0, d(n, 77), o(n, 77);
          path->difference_samples(src->bgr, m.data(), d.data(), md.data(), o.data(), n, &weights);
          const struct {
            const char *name;
            const std::vector<int16_t> &got;
            const int16_t *want;
          } results[] = {{"mean", m, mean->bgr},
                         {"diff", d, diff->bgr},
                         {"mdiff", md, mdiff->bgr},
                         {"out", o, out->bgr}};
          for (const auto &r : results) {
            for (size_t i = 0; i < n; i++) {
              ASSERT_EQ(r.want[i], r.got[i])
                  << path->name << " " << r.name << " sample " << i << " of " << n << " in "
                  << range.lo << ".." << range.hi;
            }
          }
        }
        for (BGR16IMAGE *img : {src, mean, diff, mdiff, out}) free_BGR16IMAGE(img);
      }
    }
  }
}

/* The running averages and the motion words of whole mask words, every
 * set against the per-sample sweep and the pixel rule, on frames and on
 * samples anywhere in 16 bits. */
TEST(FastDifference, MotionWordsAreTheSweepThresholded) {
  for (int16_t rising_only : {0, 1}) {
    SCOPED_TRACE(rising_only ? "only a rise counts" : "both signs square alike");
    const SWEEP_WEIGHTS weights = {pipeline::kBackgroundKeep,  pipeline::kBackgroundTake,
                                   pipeline::kDifferenceKeep,  pipeline::kDifferenceTake,
                                   pipeline::kMotionThreshold, rising_only};
    std::mt19937 rng(23);
    for (const auto &range :
         {std::pair{0, 16320}, std::pair{-32768, 32767}, std::pair{-300, 300}}) {
      std::uniform_int_distribution<int> v(range.first, range.second);
      const int words = 5;
      const size_t n = (size_t)96 * words;
      std::vector<int16_t> src(n), mean0(n), mdiff0(n);
      for (size_t i = 0; i < n; i++)
        src[i] = (int16_t)v(rng), mean0[i] = (int16_t)v(rng), mdiff0[i] = (int16_t)v(rng);
      std::vector<int16_t> mean = mean0, mdiff = mdiff0, diff(n), out(n);
      kernel_sets().front()->difference_samples(src.data(), mean.data(), diff.data(), mdiff.data(),
                                                out.data(), n, &weights);
      for (const PIXEL_KERNELS *k : kernel_sets()) {
        std::vector<int16_t> m = mean0, md = mdiff0;
        std::vector<uint32_t> thr(words, 0xDEADBEEFu);
        k->motion_words(src.data(), m.data(), md.data(), thr.data(), words, &weights);
        ASSERT_EQ(m, mean) << k->name;
        ASSERT_EQ(md, mdiff) << k->name;
        for (int w = 0; w < words; w++)
          for (int b = 0; b < 32; b++) {
            const int16_t *p = &out[(size_t)96 * w + 3 * b];
            ASSERT_EQ((thr[w] >> b) & 1, (uint32_t)((int32_t)p[0] + p[1] + p[2] >= 200))
                << k->name << " word " << w << " pixel " << b;
          }
      }
    }
  }
}

/* ---- the pipeline's colour sweep ----------------------------------------- */

/* The segmentation written as the separate image operations, one pass each,
 * into the test's own images. */
struct PlainPipeline {
  SEGMENTATION seg;
  Mask not_key;
  int largest = -1;
  explicit PlainPipeline(const BGR16IMAGE *first) : not_key(create_BIT32IMAGE(first->w, first->h)) {
    EXPECT_EQ(create_SEGMENTATION(&seg, first->w, first->h), 0);
    start_SEGMENTATION(&seg, first);
  }
  ~PlainPipeline() { free_SEGMENTATION(&seg); }

  void run(const BGR16IMAGE *frame, const SEGMENT_CONFIG *s) {
    using namespace pipeline;
    const int r = s->morph_radius_px;
    iir_BGR16IMAGE(seg.background, frame, kBackgroundKeep, kBackgroundTake, kAverageShift);
    abssub_BGR16IMAGE(seg.difference, frame, seg.background);
    iir_BGR16IMAGE(seg.mean_difference, seg.difference, kDifferenceKeep, kDifferenceTake,
                   kAverageShift);
    sub_BGR16IMAGE(seg.excess, seg.difference, seg.mean_difference);
    sqr_BGR16IMAGE(seg.excess, seg.excess);
    threshold_BGR16IMAGE2BITS(seg.motion_mask, seg.excess, kMotionThreshold);
    if (s->chroma_key) {
      chroma_key_BGR16IMAGE(seg.keyed, frame, kKeyHueStart, kKeyHueEnd, kKeySatStart, kKeySatEnd,
                            kKeyValStart, kKeyValEnd);
      threshold_BGR16IMAGE2BITS(not_key.get(), seg.keyed, kKeyThreshold);
      and_BIT32IMAGE(seg.foreground_mask, not_key.get(), seg.motion_mask);
    } else {
      and_BIT32IMAGE(seg.foreground_mask, seg.motion_mask, seg.motion_mask);
    }
    dilate_BIT32IMAGE(seg.dilated_mask, seg.foreground_mask, r);
    erode_BIT32IMAGE(seg.closed_mask, seg.dilated_mask, r);
    erode_BIT32IMAGE(seg.eroded_mask, seg.closed_mask, r);
    dilate_BIT32IMAGE(seg.final_mask, seg.eroded_mask, r);
    if (s->limbs_px > 0 && r > 0) { /* the thin parts near a body given back */
      Mask near(create_BIT32IMAGE(frame->w, frame->h));
      dilate_BIT32IMAGE(near.get(), seg.eroded_mask, r + s->limbs_px);
      and_BIT32IMAGE(near.get(), near.get(), seg.closed_mask);
      or_BIT32IMAGE(seg.final_mask, seg.final_mask, near.get());
    }
    free_GS16IMAGE(seg.labels);
    seg.labels = BIT32IMAGE_to_GS16IMAGE(seg.final_mask);
    cca_GS16IMAGE(seg.labels, seg.components);
    largest = largest_component(seg.components);
  }
};

struct Walk {
  std::vector<BGR16IMAGE *> frames;
  Walk() {
    /* 200 pixels wide: rows end in a partial word */
    const std::string path = rendered_walk({"2", "1", "--size", "200x150", "--frames", "70"});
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
  /* The original rules, as the operations give them. */
  CONFIG config =
      config_of_text("shadows 0 keyfloor 0 risingonly 0 reflections 0 motionthreshold " +
                     std::to_string(pipeline::kMotionThreshold));
  config.segment.chroma_key = chroma == 1;
  config.segment.morph_radius_px = radius;
  SEGMENTATION fast;
  ASSERT_EQ(create_SEGMENTATION(&fast, first->w, first->h), 0);
  start_SEGMENTATION(&fast, first);
  PlainPipeline plain(first);
  int found = 0;
  for (size_t i = 1; i < walk->frames.size(); i++) {
    const BGR16IMAGE *frame = walk->frames[i];
    ASSERT_EQ(segment_frame(&fast, frame, &config.segment), 0);
    plain.run(frame, &config.segment);
    const int n = (int)i;
    expect_same(fast.background, plain.seg.background, "background", n);
    expect_same(fast.mean_difference, plain.seg.mean_difference, "mean difference", n);
    expect_same(fast.motion_mask, plain.seg.motion_mask, "motion mask", n);
    expect_same(fast.foreground_mask, plain.seg.foreground_mask, "foreground mask", n);
    /* The images only views show, made as their view is drawn. */
    for (int view : {VIEW_DIFFERENCE, VIEW_EXCESS, VIEW_KEYED})
      make_view_image(&fast, frame, view, &config.segment);
    expect_same(fast.difference, plain.seg.difference, "difference", n);
    expect_same(fast.excess, plain.seg.excess, "excess", n);
    expect_same(fast.keyed, plain.seg.keyed, "keyed", n);
    expect_same(fast.final_mask, plain.seg.final_mask, "final mask", n);
    ASSERT_EQ(0,
              memcmp(fast.labels->gs, plain.seg.labels->gs, sizeof(int16_t) * first->w * first->h));
    ASSERT_EQ(fast.components->count, plain.seg.components->count) << "frame " << n;
    ASSERT_EQ(0, memcmp(fast.components->comps, plain.seg.components->comps,
                        sizeof(CONCOM) * fast.components->max_count));
    if (fast.components->count == 0) {
      ASSERT_EQ(fast.largest, -1);
    } else {
      ASSERT_EQ(fast.largest, plain.largest);
      if (fast.components->comps[fast.largest].area > 200) found++;
    }
  }
  EXPECT_GT(found, 10) << "the walker should be found in many frames";
  free_SEGMENTATION(&fast);
}

/* The frames as the decoder hands them to the program, packed RGB24, leave
 * every image and the component table as their colour images do, with every
 * rule of the defaults and with the original ones. */
TEST_P(FusedPipeline, PackedFramesAsTheirColourImages) {
  const auto [chroma, radius] = GetParam();
  ASSERT_GE(walk->frames.size(), 60u);
  const BGR16IMAGE *first = walk->frames[0];
  const size_t pixels = (size_t)first->w * first->h;
  auto packed = [&](const BGR16IMAGE *f) {
    std::vector<uint8_t> rgb(3 * pixels);
    for (size_t i = 0; i < pixels; i++)
      for (int c = 0; c < 3; c++) rgb[3 * i + c] = (uint8_t)(f->bgr[3 * i + 2 - c] >> 6);
    return rgb;
  };
  for (int original : {0, 1}) {
    /* With "original 1" every later key at its original value. */
    CONFIG config = config_of_text(original ? "original 1\n" : "");
    ASSERT_EQ(config.segment.shadows, !original);
    config.segment.chroma_key = chroma == 1;
    config.segment.morph_radius_px = radius;
    SEGMENTATION from_image, from_bytes;
    ASSERT_EQ(create_SEGMENTATION(&from_image, first->w, first->h), 0);
    ASSERT_EQ(create_SEGMENTATION(&from_bytes, first->w, first->h), 0);
    start_SEGMENTATION(&from_image, first);
    start_SEGMENTATION_rgb24(&from_bytes, packed(first).data());
    expect_same(from_bytes.background, from_image.background, "first background", 0);
    for (size_t i = 1; i < walk->frames.size(); i++) {
      const int n = (int)i;
      ASSERT_EQ(segment_frame(&from_image, walk->frames[i], &config.segment), 0);
      ASSERT_EQ(segment_rgb24(&from_bytes, packed(walk->frames[i]).data(), &config.segment), 0);
      expect_same(from_bytes.background, from_image.background, "background", n);
      expect_same(from_bytes.mean_difference, from_image.mean_difference, "mean difference", n);
      expect_same(from_bytes.motion_mask, from_image.motion_mask, "motion mask", n);
      expect_same(from_bytes.foreground_mask, from_image.foreground_mask, "foreground mask", n);
      expect_same(from_bytes.shadow_mask, from_image.shadow_mask, "shadow mask", n);
      expect_same(from_bytes.final_mask, from_image.final_mask, "final mask", n);
      ASSERT_EQ(0, memcmp(from_bytes.labels->gs, from_image.labels->gs, sizeof(int16_t) * pixels));
      ASSERT_EQ(from_bytes.components->count, from_image.components->count) << "frame " << n;
      ASSERT_EQ(0, memcmp(from_bytes.components->comps, from_image.components->comps,
                          sizeof(CONCOM) * from_bytes.components->max_count));
      ASSERT_EQ(from_bytes.largest, from_image.largest) << "frame " << n;
    }
    free_SEGMENTATION(&from_image);
    free_SEGMENTATION(&from_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(ChromaAndRadius, FusedPipeline,
                         ::testing::Combine(::testing::Values(1, 0), ::testing::Values(0, 2, 4)));

}  // namespace
