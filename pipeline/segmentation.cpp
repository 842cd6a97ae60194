/* segmentation — the per-frame separation of the walker from the background. */
#include "segmentation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "pipeline_constants.h"
#include "pixel_kernels.h"

using namespace pipeline;

namespace {

/* The colour images and the masks of a segmentation, for creating and
 * releasing them together. */
template <typename F>
void each_image(SEGMENTATION *seg, F f) {
  f(seg->background), f(seg->mean_difference), f(seg->difference), f(seg->excess), f(seg->keyed);
  f(seg->motion_mask), f(seg->foreground_mask), f(seg->shadow_mask), f(seg->overhung_mask),
      f(seg->dilated_mask), f(seg->closed_mask), f(seg->eroded_mask), f(seg->final_mask),
      f(seg->reach_mask);
}

/* The opening removes whatever is narrower than its disc, noise and thin
 * limbs alike. Noise lies apart; limbs hang on a body. So what the closing
 * kept within reach pixels of the eroded body (the disc's radius and the
 * limbs' allowance) goes back into the final mask. The opened mask lies
 * inside the closed one and inside that reach, so it stays as it was. */
void keep_limbs(SEGMENTATION *seg, int reach) {
  dilate_BIT32IMAGE(seg->reach_mask, seg->eroded_mask, reach);
  const size_t n = (size_t)seg->final_mask->l * seg->final_mask->h;
  uint32_t *final_bits = seg->final_mask->bits;
  const uint32_t *near = seg->reach_mask->bits, *closed = seg->closed_mask->bits;
  for (size_t i = 0; i < n; i++) final_bits[i] |= near[i] & closed[i];
}

/* Whether a moving pixel is the shadow of something on the background: the
 * frame darker than the background estimate by a moderate factor, with the
 * same hue (each channel's share of the sum within a few per cent), so the
 * background shows through it. Products stay well inside 64 bits. */
inline bool shadow_pixel(const int16_t *f, const int16_t *b) {
  const int64_t fs = (int64_t)f[0] + f[1] + f[2], bs = (int64_t)b[0] + b[1] + b[2];
  if (bs < kShadowMinBackground || fs * 100 >= bs * kShadowMaxPercent ||
      fs * 100 < bs * kShadowMinPercent)
    return false;
  for (int c = 0; c < 3; c++) {
    const int64_t d = (int64_t)f[c] * bs - (int64_t)b[c] * fs;
    if ((d < 0 ? -d : d) * 100 > kShadowHuePercent * fs * bs) return false;
  }
  return true;
}

/* The bits of the n pixels at f, among the candidates, whose channels lie
 * closer together than the key's chroma floor: too grey to be backdrop,
 * whatever their hue (dark clothes whose noise tips them into the key's
 * windows). */
inline uint32_t too_grey_word(const int16_t *f, uint32_t candidates, int n) {
  uint32_t grey = 0;
  for (int k = 0; k < n; k++) {
    if (!(candidates >> k & 1)) continue;
    const int16_t *p = f + 3 * k;
    const int hi = p[0] > p[1] ? (p[0] > p[2] ? p[0] : p[2]) : (p[1] > p[2] ? p[1] : p[2]);
    const int lo = p[0] < p[1] ? (p[0] < p[2] ? p[0] : p[2]) : (p[1] < p[2] ? p[1] : p[2]);
    if (hi - lo < kKeyChromaFloor) grey |= 1u << k;
  }
  return grey;
}

/* The bits of the n pixels at f (background at b) that are shadows. */
inline uint32_t shadow_word(const int16_t *f, const int16_t *b, uint32_t candidates, int n) {
  uint32_t shadows = 0;
  for (int k = 0; k < n; k++)
    if ((candidates >> k & 1) && shadow_pixel(f + 3 * k, b + 3 * k)) shadows |= 1u << k;
  return shadows;
}

}  // namespace

int create_SEGMENTATION(SEGMENTATION *seg, uint16_t w, uint16_t h) {
  memset(seg, 0, sizeof *seg);
  seg->largest = -1;
  bool ok = true;
  each_image(seg, [&](auto *&img) {
    using Record = std::remove_reference_t<decltype(*img)>;
    if constexpr (std::is_same_v<Record, BGR16IMAGE>)
      img = create_BGR16IMAGE(w, h);
    else
      img = create_BIT32IMAGE(w, h);
    ok = ok && img;
  });
  seg->components = create_CCAOBJS(kMaxComponents);
  seg->column_row = (int *)malloc(sizeof(int) * (w ? w : 1));
  seg->row_samples = (int16_t *)malloc(sizeof(int16_t) * 3 * (w ? w : 1));
  if (ok && seg->components && seg->column_row && seg->row_samples) return 0;
  free_SEGMENTATION(seg);
  return -1;
}

void free_SEGMENTATION(SEGMENTATION *seg) {
  each_image(seg, [](auto *&img) {
    using Record = std::remove_reference_t<decltype(*img)>;
    if constexpr (std::is_same_v<Record, BGR16IMAGE>)
      free_BGR16IMAGE(img);
    else
      free_BIT32IMAGE(img);
    img = nullptr;
  });
  free_GS16IMAGE(seg->labels);
  free_CCAOBJS(seg->components);
  free(seg->column_row);
  free(seg->row_samples);
  seg->column_row = nullptr;
  seg->row_samples = nullptr;
  seg->labels = nullptr;
  seg->components = nullptr;
  seg->largest = -1;
}

void start_SEGMENTATION(SEGMENTATION *seg, const BGR16IMAGE *first) {
  memcpy(seg->background->bgr, first->bgr, (size_t)first->w * first->h * 3 * sizeof(int16_t));
}

void start_SEGMENTATION_rgb24(SEGMENTATION *seg, const uint8_t *first) {
  const BGR16IMAGE *b = seg->background;
  pixel_kernels()->rgb24_samples(first, b->bgr, (size_t)b->w * b->h);
}

namespace {

/* A frame's rows for the sweep: those of a colour image as they stand, */
struct ImageRows {
  const BGR16IMAGE *frame;
  const int16_t *operator()(int y) const { return frame->bgr + (size_t)frame->w * 3 * y; }
};

/* or those of a packed RGB24 frame, converted one at a time into a row
 * that stays in the first-level cache. */
struct Rgb24Rows {
  const uint8_t *frame;
  int w;
  int16_t *row;
  void (*convert)(const uint8_t *rgb, int16_t *bgr, size_t n);
  const int16_t *operator()(int y) const {
    convert(frame + (size_t)w * 3 * y, row, (size_t)w);
    return row;
  }
};

}  // namespace

/* The colour part in one sweep over the frame, 32 pixels (one mask word) at
 * a time, so that the samples of a word never leave the first-level cache.
 * Only what later frames and steps read is stored: the two running averages
 * and the motion and foreground masks. The difference and the squared
 * excess of a partial last word live in scratch buffers, and the key colour
 * is tested only where something moves, because a word without motion gives
 * an empty foreground word whatever its colour. Every stored value is the
 * one the separate image operations store:
 *   iir_BGR16IMAGE(background, frame, 254, 2, 8);
 *   abssub_BGR16IMAGE(difference, frame, background);
 *   iir_BGR16IMAGE(mean_difference, difference, 254, 3, 8);
 *   sub_BGR16IMAGE(excess, difference, mean_difference); sqr_BGR16IMAGE(excess, excess);
 *   threshold_BGR16IMAGE2BITS(motion_mask, excess, 200);
 *   keyed frame (chroma_key_BGR16IMAGE) thresholded at 10, and-ed with the motion mask. */
template <typename Rows>
static void sweep_colour(SEGMENTATION *seg, Rows rows, int y0, int y1, const SWEEP_MASKS &masks,
                         const SEGMENT_CONFIG *s) {
  static const KEY_WINDOWS win = make_KEY_WINDOWS(kKeyHueStart, kKeyHueEnd, kKeySatStart,
                                                  kKeySatEnd, kKeyValStart, kKeyValEnd);
  const PIXEL_KERNELS *k = pixel_kernels();
  const SWEEP_WEIGHTS sweep = {kBackgroundKeep,
                               kBackgroundTake,
                               kDifferenceKeep,
                               kDifferenceTake,
                               (int16_t)s->motion_threshold,
                               (int16_t)s->rising_only};
  const bool chroma = s->chroma_key, shadows = s->shadows, floor = s->key_floor;
  alignas(16) int16_t diff[96], out[96];
  const int w = seg->motion_mask->w, l = seg->motion_mask->l;
  for (int y = y0; y < y1; y++) {
    const size_t row = (size_t)w * 3 * y;
    const int16_t *src = rows(y);
    int16_t *mean = seg->background->bgr + row, *mdiff = seg->mean_difference->bgr + row;
    uint32_t *motion = masks.motion->bits + (size_t)l * y;
    uint32_t *fore = masks.foreground->bits + (size_t)l * y;
    k->motion_words(src, mean, mdiff, motion, w / 32, &sweep);
    for (int i = w / 32; i < l; i++) { /* a partial last word */
      const int x = 32 * i, n = w - x;
      const size_t at = (size_t)x * 3;
      k->difference_samples(src + at, mean + at, diff, mdiff + at, out, (size_t)n * 3, &sweep);
      k->threshold_row(&motion[i], out, n, sweep.motion_threshold);
    }
    uint32_t *shadow = masks.shadow->bits + (size_t)l * y;
    for (int i = 0; i < l; i++) {
      fore[i] = motion[i];
      shadow[i] = 0;
      if (!motion[i]) continue;
      const int x = 32 * i, n = w - x < 32 ? w - x : 32;
      if (chroma) {
        uint32_t not_key = 0;
        k->key_pixels(out, src + (size_t)x * 3, n, &win); /* the keyed pixels, reusing out */
        k->threshold_row(&not_key, out, n, kKeyThreshold);
        if (floor) not_key |= too_grey_word(src + (size_t)x * 3, motion[i] & ~not_key, n);
        fore[i] &= not_key;
      }
      if (shadows) {
        shadow[i] = shadow_word(src + (size_t)x * 3, mean + (size_t)x * 3, fore[i], n);
        fore[i] &= ~shadow[i];
      }
    }
  }
}

/* The segmentation's own masks. */
static SWEEP_MASKS own_masks(const SEGMENTATION *seg) {
  return {seg->motion_mask, seg->foreground_mask, seg->shadow_mask};
}

void segment_colour(SEGMENTATION *seg, const BGR16IMAGE *frame, const SEGMENT_CONFIG *s) {
  sweep_colour(seg, ImageRows{frame}, 0, frame->h, own_masks(seg), s);
}

void sweep_rgb24_rows(SEGMENTATION *seg, const uint8_t *frame, int y0, int y1,
                      const SWEEP_MASKS *masks, int16_t *row, const SEGMENT_CONFIG *s) {
  y0 = std::max(y0, 0), y1 = std::min(y1, (int)seg->motion_mask->h);
  const Rgb24Rows rows = {frame, seg->motion_mask->w, row, pixel_kernels()->rgb24_samples};
  sweep_colour(seg, rows, y0, y1, masks ? *masks : own_masks(seg), s);
}

void keep_enclosed_shadows(SEGMENTATION *seg, int reach) {
  BIT32IMAGE *fore = seg->foreground_mask;
  const BIT32IMAGE *shadow = seg->shadow_mask;
  BIT32IMAGE *overhung = seg->overhung_mask;
  const int w = fore->w, h = fore->h, l = fore->l;
  int *last = seg->column_row;
  constexpr int kFar = 1 << 30; /* no row of the walker met yet */
  /* Down the mask: the shadow pixels with the walker within reach above. */
  std::fill(last, last + w, -kFar);
  bool any = false;
  for (int y = 0; y < h; y++) {
    const uint32_t *body = fore->bits + (size_t)l * y, *sh = shadow->bits + (size_t)l * y;
    uint32_t *over = overhung->bits + (size_t)l * y;
    for (int i = 0; i < l; i++) {
      over[i] = 0;
      for (uint32_t b = body[i]; b; b &= b - 1) last[32 * i + __builtin_ctz(b)] = y;
      for (uint32_t b = sh[i]; b; b &= b - 1) {
        const int k = __builtin_ctz(b);
        if (y - last[32 * i + k] <= reach) over[i] |= 1u << k;
      }
      any = any || over[i];
    }
  }
  if (!any) return;
  /* Up the mask: of those, the ones with the walker within reach below. */
  std::fill(last, last + w, kFar);
  for (int y = h - 1; y >= 0; y--) {
    uint32_t *body = fore->bits + (size_t)l * y;
    const uint32_t *over = overhung->bits + (size_t)l * y;
    for (int i = 0; i < l; i++) {
      const uint32_t walker = body[i]; /* pixels given back never count as the walker */
      for (uint32_t b = walker; b; b &= b - 1) last[32 * i + __builtin_ctz(b)] = y;
      for (uint32_t b = over[i]; b; b &= b - 1) {
        const int k = __builtin_ctz(b);
        if (last[32 * i + k] - y <= reach) body[i] |= 1u << k;
      }
    }
  }
}

namespace {

/* A frame's pixels as the column rules read them, in 8-bit levels: from a
 * colour image or from a packed RGB24 frame (red first). */
struct FramePixels {
  const BGR16IMAGE *image;
  const uint8_t *rgb24;
  int w;
  void at(int x, int y, int v[3]) const {
    const size_t i = ((size_t)w * y + x) * 3;
    if (image) {
      for (int c = 0; c < 3; c++) v[c] = image->bgr[i + c] >> 6;
    } else {
      v[0] = rgb24[i + 2], v[1] = rgb24[i + 1], v[2] = rgb24[i];
    }
  }
};

inline bool mask_bit(const BIT32IMAGE *m, int x, int y) {
  return m->bits[(size_t)m->l * y + x / 32] >> (x % 32) & 1;
}

/* What a moving pixel is to a line on the walker above it, by its
 * difference to the background d and the difference w to that background
 * of the walker's pixel mirrored about the line (8-bit levels, so the
 * products stay well inside 64 bits). */
enum class Mirrored {
  FLOOR,      /* the mirrored pixel is hardly the walker: no reflection of it */
  REFLECTION, /* d points w's way, at most percent per cent as far, near the line
                 from the background to the walker's colour */
  WALKER      /* anything else: the walker itself (a shoe, a leg) */
};

Mirrored mirrored(const int d[3], const int w[3], int percent) {
  int64_t ww = 0, dw = 0, dd = 0;
  for (int c = 0; c < 3; c++) ww += w[c] * w[c], dw += d[c] * w[c], dd += d[c] * d[c];
  if (ww < (int64_t)kReflectionMinContrast * kReflectionMinContrast) return Mirrored::FLOOR;
  if (dw <= 0 || dw * 100 > percent * ww) return Mirrored::WALKER;
  /* |d - a w|^2 / |w|^2 with a = dw / ww, against the slack squared */
  const int64_t off = (dd * ww - dw * dw) * 10000, slack = (int64_t)kReflectionSlackPercent * kReflectionSlackPercent;
  return off <= slack * ww * ww ? Mirrored::REFLECTION : Mirrored::WALKER;
}

/* A column's pixels for the reflection rule: the foreground, the frame and
 * the background estimate. */
struct Column {
  const BIT32IMAGE *fore;
  const BGR16IMAGE *background;
  const FramePixels *frame;
  int x;
  bool moving(int y) const { return mask_bit(fore, x, y); }
  /* Whether the line at half-row line (below) lies halfway between the
   * walker above it and what moves below it, within slack rows: a foot off
   * the floor stands as far above the line as its reflection begins below
   * it. Their nearest rows may be keyed out, or too faint to move where a
   * shadow darkens the floor as the reflection lightens it. */
  bool halfway(int line, int reach, int slack) const {
    const int on = line / 2, first = line / 2 + 1;
    int above = -1, below = -1;
    for (int y = on; y >= std::max(on - reach, 0) && above < 0; y--)
      if (moving(y)) above = y;
    for (int y = first; y <= std::min(first + reach, fore->h - 1) && below < 0; y++)
      if (moving(y)) below = y;
    if (above < 0 || below < 0) return false;
    /* the gaps from the walker's lower edge and to the moving row's upper
     * edge, in half rows */
    const int gap_above = line - 2 * above - 1, gap_below = 2 * below - line - 1;
    return std::abs(gap_above - gap_below) <= 2 * slack;
  }
  /* Row y as mirrored about the line at half-row line (2 c + 1: between
   * rows c and c + 1; 2 c: through the middle of row c). */
  Mirrored about(int line, int y, int percent) const {
    const int m = line - y;
    if (m < 0) return Mirrored::FLOOR;
    int f[3], g[3], d[3], w[3];
    frame->at(x, y, f);
    const int16_t *back = background->bgr + ((size_t)background->w * y + x) * 3;
    for (int k = 0; k < 3; k++) g[k] = back[k] >> 6, d[k] = f[k] - g[k];
    frame->at(x, m, f);
    for (int k = 0; k < 3; k++) w[k] = f[k] - g[k];
    return mirrored(d, w, percent);
  }
};

/* Takes the walker's reflection on the floor out of the foreground. In
 * each column the line where the walker meets the floor is the one, within
 * reach above the column's lowest moving pixel, below which no moving pixel
 * is the walker's and the most are reflections (mirrored about the line;
 * the highest of equals); below it, the reflections go. */
void reflections_out(SEGMENTATION *seg, const FramePixels &frame, const SEGMENT_CONFIG *s) {
  const int percent = std::min(s->reflection_percent, 100);
  if (percent <= 0) return;
  BIT32IMAGE *fore = seg->foreground_mask;
  const int w = fore->w, h = fore->h, l = fore->l;
  const int reach = std::max(2, h * kReflectionReachPercent / 100);
  const int slack = std::max(2, h * kReflectionSlackRowsPercent / 100);
  int *lowest = seg->column_row;
  std::fill(lowest, lowest + w, -1);
  for (int y = h - 1; y >= 0; y--) {
    const uint32_t *row = fore->bits + (size_t)l * y;
    for (int i = 0; i < l; i++)
      for (uint32_t b = row[i]; b; b &= b - 1) {
        const int x = 32 * i + __builtin_ctz(b);
        if (lowest[x] < 0) lowest[x] = y;
      }
  }
  for (int x = 0; x < w; x++) {
    const int b = lowest[x];
    if (b < 1) continue;
    const Column col = {fore, seg->background, &frame, x};
    /* Lines in half rows: one through the middle of a row leaves that row,
     * where the feet's edge and the floor share the pixels, as it is. */
    int best = -1, most = 0;
    for (int line = 2 * std::max(b - reach, 0); line < 2 * b; line++) {
      if (!col.halfway(line, reach, slack)) continue;
      int reflections = 0;
      bool clear = true;
      for (int y = line / 2 + 1; y <= b && clear; y++) {
        if (!col.moving(y)) continue;
        const Mirrored m = col.about(line, y, percent);
        clear = m != Mirrored::WALKER;
        reflections += m == Mirrored::REFLECTION;
      }
      if (clear && reflections > most) best = line, most = reflections;
    }
    if (best < 0) continue;
    for (int y = best / 2 + 1; y <= b; y++)
      if (col.moving(y) && col.about(best, y, percent) == Mirrored::REFLECTION)
        fore->bits[(size_t)l * y + x / 32] &= ~(1u << (x % 32));
  }
}

}  // namespace

void take_out_reflections(SEGMENTATION *seg, const BGR16IMAGE *frame, const SEGMENT_CONFIG *s) {
  reflections_out(seg, FramePixels{frame, nullptr, frame->w}, s);
}

void take_out_reflections_rgb24(SEGMENTATION *seg, const uint8_t *frame, const SEGMENT_CONFIG *s) {
  reflections_out(seg, FramePixels{nullptr, frame, seg->foreground_mask->w}, s);
}

int segment_masks(SEGMENTATION *seg, const SEGMENT_CONFIG *s) {
  const int r = s->morph_radius_px;
  if (s->shadows && s->shadow_keep_percent > 0)
    keep_enclosed_shadows(seg, seg->foreground_mask->h * std::min(s->shadow_keep_percent, 100) / 100);

  dilate_BIT32IMAGE(seg->dilated_mask, seg->foreground_mask, r); /* closing */
  erode_BIT32IMAGE(seg->closed_mask, seg->dilated_mask, r);
  erode_BIT32IMAGE(seg->eroded_mask, seg->closed_mask, r); /* opening */
  dilate_BIT32IMAGE(seg->final_mask, seg->eroded_mask, r);
  if (s->limbs_px > 0 && r > 0) keep_limbs(seg, r + std::min(s->limbs_px, kMaxMorphRadius - r));

  /* The label image is made once and written over every frame. */
  if (!BIT32IMAGE_to_GS16IMAGE_in(seg->labels, seg->final_mask)) {
    free_GS16IMAGE(seg->labels);
    seg->labels = BIT32IMAGE_to_GS16IMAGE(seg->final_mask);
  }
  seg->largest = -1;
  if (!seg->labels) { /* no label image (its creation said why): nothing to follow */
    seg->components->count = 0;
    return 0;
  }
  const int labelled = cca_GS16IMAGE(seg->labels, seg->components);
  if (labelled == CCA_NO_MEMORY) return -1;
  /* At either limit of the labelling the table describes no component of
   * this frame: nothing is followed. */
  if (labelled == CCA_DONE && seg->components->count > 0)
    seg->largest = largest_component(seg->components);
  return 0;
}

int segment_frame(SEGMENTATION *seg, const BGR16IMAGE *frame, const SEGMENT_CONFIG *s) {
  segment_colour(seg, frame, s);
  take_out_reflections(seg, frame, s);
  return segment_masks(seg, s);
}

int segment_rgb24(SEGMENTATION *seg, const uint8_t *frame, const SEGMENT_CONFIG *s) {
  sweep_rgb24_rows(seg, frame, 0, seg->motion_mask->h, nullptr, seg->row_samples, s);
  take_out_reflections_rgb24(seg, frame, s);
  return segment_masks(seg, s);
}

int segment_silhouette(SEGMENTATION *seg, const BIT32IMAGE *mask, const SEGMENT_CONFIG *s) {
  BIT32IMAGE *fore = seg->foreground_mask;
  if (mask->w != fore->w || mask->h != fore->h) {
    fprintf(stderr, "segment_silhouette: a %dx%d mask for %dx%d frames\n", mask->w, mask->h,
            fore->w, fore->h);
    return -1;
  }
  memcpy(fore->bits, mask->bits, sizeof(uint32_t) * (size_t)fore->l * fore->h);
  SEGMENT_CONFIG clean = *s;
  clean.shadows = false; /* a silhouette holds no shadow to take out */
  clean.morph_radius_px = s->mask_radius_px;
  return segment_masks(seg, &clean);
}

/* The pixels the key blacked out that are too grey to be backdrop, given
 * back from the frame, as the segmentation keeps them. */
static void keep_grey_pixels(BGR16IMAGE *keyed, const BGR16IMAGE *frame) {
  const size_t n = (size_t)frame->w * frame->h;
  for (size_t i = 0; i < n; i++) {
    const int16_t *p = frame->bgr + 3 * i;
    int16_t *o = keyed->bgr + 3 * i;
    if (o[0] | o[1] | o[2]) continue;
    const int hi = p[0] > p[1] ? (p[0] > p[2] ? p[0] : p[2]) : (p[1] > p[2] ? p[1] : p[2]);
    const int lo = p[0] < p[1] ? (p[0] < p[2] ? p[0] : p[2]) : (p[1] < p[2] ? p[1] : p[2]);
    if (hi - lo < kKeyChromaFloor) o[0] = p[0], o[1] = p[1], o[2] = p[2];
  }
}

void make_view_image(SEGMENTATION *seg, const BGR16IMAGE *frame, int view, const SEGMENT_CONFIG *s) {
  switch (view) {
    case VIEW_DIFFERENCE:
      abssub_BGR16IMAGE(seg->difference, frame, seg->background);
      break;
    case VIEW_EXCESS:
      abssub_BGR16IMAGE(seg->difference, frame, seg->background);
      sub_BGR16IMAGE(seg->excess, seg->difference, seg->mean_difference);
      if (s->rising_only) { /* a fall below the running mean is no motion */
        const size_t n = (size_t)3 * seg->excess->w * seg->excess->h;
        for (size_t i = 0; i < n; i++)
          if (seg->excess->bgr[i] < 0) seg->excess->bgr[i] = 0;
      }
      sqr_BGR16IMAGE(seg->excess, seg->excess);
      break;
    case VIEW_KEYED:
      if (s->chroma_key) {
        chroma_key_BGR16IMAGE(seg->keyed, frame, kKeyHueStart, kKeyHueEnd, kKeySatStart, kKeySatEnd,
                              kKeyValStart, kKeyValEnd);
        if (s->key_floor) keep_grey_pixels(seg->keyed, frame);
      }
      break;
    default:
      break;
  }
}

int largest_component(const CCAOBJS *cco) {
  int best = 0;
  uint32_t best_area = 0;
  for (int i = 0; i < cco->count; i++) {
    if (cco->comps[i].area > best_area) {
      best = i;
      best_area = cco->comps[i].area;
    }
  }
  return best;
}

void join_walker_parts(const CCAOBJS *cco, int seed, WALKER_PARTS *p) {
  join_walker_parts_apart(cco, seed, nullptr, p);
}

void join_walker_parts_apart(const CCAOBJS *cco, int seed, const uint8_t *others, WALKER_PARTS *p) {
  memset(p->member, 0, sizeof p->member);
  const int n = cco->count < (int)sizeof p->member ? cco->count : (int)sizeof p->member;
  const CONCOM &s = cco->comps[seed];
  int left = s.left, right = s.right, top = s.top, bottom = s.bottom;
  p->member[seed] = 1;
  p->parts = 1;
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < n; i++) {
      const CONCOM &c = cco->comps[i];
      if (p->member[i] || (others && others[i]) || c.area * 40 < s.area) continue;
      const int overlap = (c.right < right ? c.right : right) - (c.left > left ? c.left : left) + 1;
      const int gap = c.top > bottom ? c.top - bottom : top > c.bottom ? top - c.bottom : 0;
      if (overlap * 2 < c.right - c.left + 1 || gap * 4 > bottom - top + 1) continue;
      p->member[i] = 1;
      p->parts++;
      left = c.left < left ? c.left : left, right = c.right > right ? c.right : right;
      top = c.top < top ? c.top : top, bottom = c.bottom > bottom ? c.bottom : bottom;
      grew = true;
    }
  }
  uint64_t area = 0, sx = 0, sy = 0;
  for (int i = 0; i < n; i++) {
    if (!p->member[i]) continue;
    const CONCOM &c = cco->comps[i];
    area += c.area, sx += (uint64_t)c.com_x * c.area, sy += (uint64_t)c.com_y * c.area;
  }
  p->whole.area = (uint32_t)area;
  p->whole.com_x = (uint32_t)(sx / area);
  p->whole.com_y = (uint32_t)(sy / area);
  p->whole.left = (uint16_t)left, p->whole.right = (uint16_t)right;
  p->whole.top = (uint16_t)top, p->whole.bottom = (uint16_t)bottom;
}
