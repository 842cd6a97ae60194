/* kernels_internal — what the kernel sets share: the one-pixel decisions
 * that every set falls back on for the last few pixels of a run, and the
 * sets themselves for the table in pixel_kernels.cpp.
 *
 * Everything here has internal linkage (static inline): the AVX2 set is
 * compiled with AVX2 code generation, and a function shared by name with
 * the other units could be taken from that unit by the linker and run on a
 * processor without AVX2.
 */
#ifndef AMBULO_KERNELS_INTERNAL_H
#define AMBULO_KERNELS_INTERNAL_H

#include <cstdint>

#include "pixel_kernels.h"

/* ---- the channel-sum threshold ----------------------------------------- */

/* Bits of the n (1..32) pixels at p whose channel sum reaches cT, bit b for
 * pixel b. */
static inline uint32_t threshold_word(const int16_t *p, int n, int32_t cT) {
  uint32_t word = 0;
  for (int b = 0; b < n; b++) {
    const int32_t s = (int32_t)p[3 * b] + p[3 * b + 1] + p[3 * b + 2];
    word |= (uint32_t)(s >= cT) << b;
  }
  return word;
}

/* The words of a row from pixel x0 on, one pixel at a time; a partial last
 * word keeps its padding bits. */
static inline void threshold_row_from(uint32_t *row, const int16_t *src, int w, int32_t cT,
                                      int x0) {
  for (; x0 < w; x0 += 32) {
    const int n = w - x0 < 32 ? w - x0 : 32;
    const uint32_t keep = n == 32 ? 0u : ~0u << n;
    row[x0 >> 5] = (row[x0 >> 5] & keep) | threshold_word(src + 3 * x0, n, cT);
  }
}

/* Whether a vector threshold can take cT: its 16-bit comparison needs cT - 1. */
static inline bool vector_threshold(int32_t cT) { return cT > -32768 && cT <= 32767; }

/* ---- hue, saturation and value ----------------------------------------- */

/* Everything of one pixel's hue, saturation and value short of the two
 * divisions: val is the largest channel, span = val - smallest, and the hue
 * is hnum / span + hoff. The cases are tried in this order with strict
 * comparisons; ties fall as the order makes them (red = green above blue is
 * green's case, red = blue above green is blue's case).
 *
 * In the three coloured cases span > 0 whatever the channels' signs, so the
 * hue divisor is never 0; greys (and green = blue >= red) have span 0, hue 0
 * and saturation 0. All products fit in 32 bits for any 16-bit channels:
 * |hnum| <= 5461 * 65535 and span * 32767 <= 65535 * 32767 < 2^31. */
struct HsvTerms {
  int32_t val, span, hnum, hoff;
};

static inline HsvTerms hsv_terms(int32_t b, int32_t g, int32_t r) {
  if (r > g && r > b) {
    if (g < b) return {r, r - g, 5461 * (g - b), 32767};
    return {r, r - b, 5461 * (g - b), 0};
  }
  if (g > b) {
    const int32_t m = r <= b ? r : b;
    return {g, g - m, 5461 * (b - r), 10922};
  }
  if (b > g) {
    const int32_t m = r <= g ? r : g;
    return {b, b - m, 5461 * (r - g), 21845};
  }
  return {b, 0, 0, 0};
}

/* The keying asks only whether trunc(N / D) lies in a window, and that can be
 * decided without dividing. For D > 0 and an integer k:
 *
 *   trunc(N / D) >= k   <=>   N >= k * D            when k > 0,
 *                             N > (k - 1) * D       when k <= 0;
 *   trunc(N / D) <= k   <=>   N < (k + 1) * D       when k >= 0,
 *                             N <= k * D            when k < 0.
 *
 * (For N >= 0 the quotient is floor(N / D); for N < 0 it is ceil(N / D),
 * never positive.) A negative divisor is folded in by negating both N and D,
 * which leaves a truncated quotient unchanged. So every pixel costs a few
 * multiplications and comparisons and no branches, and the loop vectorises.
 *
 * All products stay inside 32 bits: the saturation divisor is the value
 * (|D| <= 32768) and its bounds are 16-bit; the hue quotient lies within
 * +-5461 (its numerator is 5461 times a difference no larger than the span),
 * so its bounds can be clamped to +-5462 without changing any decision. */
static inline bool quotient_at_least(int32_t N, int32_t D, int32_t k) {
  const int32_t kd = k * D;
  return ((k > 0) & (N >= kd)) | ((k <= 0) & (N > kd - D));
}

static inline bool quotient_at_most(int32_t N, int32_t D, int32_t k) {
  const int32_t kd = k * D;
  return ((k >= 0) & (N < kd + D)) | ((k < 0) & (N <= kd));
}

static inline int32_t clamp_hue_bound(int32_t k) { return k < -5462 ? -5462 : k > 5462 ? 5462 : k; }

/* Whether the pixel's hue, saturation and value all lie in the windows:
 * exactly the divided hue and saturation of hsv_terms compared with the
 * bounds. */
static inline bool in_key_windows(int32_t b, int32_t g, int32_t r, const KEY_WINDOWS &win) {
  const HsvTerms t = hsv_terms(b, g, r);
  /* saturation span * 32767 / val, 0 when val is 0 */
  const int32_t sn = t.val > 0 ? t.span * 32767 : t.val < 0 ? -t.span * 32767 : 0;
  const int32_t sd = t.val > 0 ? t.val : t.val < 0 ? -t.val : 1;
  /* hue hnum / span + hoff; span is never negative, 0 only with hue 0 */
  const int32_t hn = t.hnum, hd = t.span == 0 ? 1 : t.span;
  const bool val_in = (win.start_val <= t.val) & (t.val <= win.end_val);
  const bool sat_in =
      quotient_at_least(sn, sd, win.start_sat) && quotient_at_most(sn, sd, win.end_sat);
  const bool hue_in = quotient_at_least(hn, hd, clamp_hue_bound(win.start_hue - t.hoff)) &&
                      quotient_at_most(hn, hd, clamp_hue_bound(win.end_hue - t.hoff));
  return val_in & sat_in & hue_in;
}

/* Whether a vector keying can take the windows: each bound in 16 bits, as
 * make_KEY_WINDOWS makes them. */
static inline bool vector_windows(const KEY_WINDOWS &w) {
  const int32_t v[6] = {w.start_hue, w.end_hue, w.start_sat, w.end_sat, w.start_val, w.end_val};
  for (int32_t x : v)
    if (x != (int16_t)x) return false;
  return true;
}

/* ---- the sets ------------------------------------------------------------ */

/* The plain loops; the vector sets use them for what they cannot take. */
void plain_key_pixels(int16_t *res, const int16_t *A, size_t n, const KEY_WINDOWS *win);
void plain_threshold_row(uint32_t *res, const int16_t *A, int w, int32_t cT);
void plain_iir_samples(int16_t *res, const int16_t *A, size_t n, int32_t cR, int32_t cA,
                       int32_t cS);
void plain_difference_samples(const int16_t *src, int16_t *mean, int16_t *diff, int16_t *mdiff,
                              int16_t *out, size_t n, const SWEEP_WEIGHTS *w);
void plain_motion_words(const int16_t *src, int16_t *mean, int16_t *mdiff, uint32_t *thr, int words,
                        const SWEEP_WEIGHTS *w);
size_t plain_first_nonzero(const int16_t *p, size_t n);
void plain_rgb24_samples(const uint8_t *rgb, int16_t *bgr, size_t n);
void plain_strip_distances(const uint8_t *a, const uint8_t *b, int stride, int rows,
                           int32_t out[5]);

extern const PIXEL_KERNELS kPlainKernels;

#if AMBULO_KERNELS_X86
/* The SSE2 set's loops, which the AVX2 set takes where it has nothing better. */
void sse2_iir_samples(int16_t *res, const int16_t *A, size_t n, int32_t cR, int32_t cA, int32_t cS);
size_t sse2_first_nonzero(const int16_t *p, size_t n);

extern const PIXEL_KERNELS kSse2Kernels;
extern const PIXEL_KERNELS kAvx2Kernels;
#endif

#endif
