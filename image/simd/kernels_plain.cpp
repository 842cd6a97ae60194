/* kernels_plain — the hot loops as plain C++, the reference every vector set
 * must match, and what runs where there is no vector unit. */
#include <cstring>

#include "kernels_internal.h"

void plain_key_pixels(int16_t *res, const int16_t *A, size_t n, const KEY_WINDOWS *win) {
  const KEY_WINDOWS w = *win;
  for (size_t i = 0; i < 3 * n; i += 3) {
    const int16_t b = A[i], g = A[i + 1], r = A[i + 2];
    const int16_t keep = (int16_t)(in_key_windows(b, g, r, w) - 1); /* 0 or all ones */
    res[i] = b & keep;
    res[i + 1] = g & keep;
    res[i + 2] = r & keep;
  }
}

void plain_threshold_row(uint32_t *res, const int16_t *A, int w, int32_t cT) {
  threshold_row_from(res, A, w, cT, 0);
}

void plain_iir_samples(int16_t *res, const int16_t *A, size_t n, int32_t cR, int32_t cA,
                       int32_t cS) {
  /* The weighted sum wraps at 32 bits (done unsigned, so that wrapping is
   * defined) and the shift is arithmetic, so a negative sum rounds toward
   * minus infinity. */
  for (size_t i = 0; i < n; i++) {
    const int32_t t = (int32_t)((uint32_t)res[i] * (uint32_t)cR + (uint32_t)A[i] * (uint32_t)cA);
    res[i] = (int16_t)(t >> cS);
  }
}

/* Each result stored as its low 16 bits and read back as such by the next
 * step. No sum leaves 32 bits: samples and weights are 16-bit. */
void plain_difference_samples(const int16_t *__restrict src, int16_t *__restrict mean,
                              int16_t *__restrict diff, int16_t *__restrict mdiff,
                              int16_t *__restrict out, size_t n, const SWEEP_WEIGHTS *wt) {
  const int32_t mk = wt->background_keep, mt = wt->background_take;
  const int32_t dk = wt->difference_keep, dt = wt->difference_take;
  const int16_t floor = wt->rising_only ? 0 : -32768;
  for (size_t i = 0; i < n; i++) {
    const int32_t s = src[i];
    const int16_t m = (int16_t)((mean[i] * mk + s * mt) >> 8);
    const int32_t ds = s - m;
    const int16_t d = (int16_t)(ds < 0 ? -ds : ds);
    const int16_t md = (int16_t)((mdiff[i] * dk + d * dt) >> 8);
    int16_t e = (int16_t)(d - md);
    if (e < floor) e = floor;
    mean[i] = m;
    diff[i] = d;
    mdiff[i] = md;
    out[i] = (int16_t)((e * e) >> 14);
  }
}

void plain_motion_words(const int16_t *src, int16_t *mean, int16_t *mdiff, uint32_t *thr, int words,
                        const SWEEP_WEIGHTS *w) {
  int16_t diff[96], out[96];
  for (int k = 0; k < words; k++) {
    const size_t at = (size_t)96 * k;
    plain_difference_samples(src + at, mean + at, diff, mdiff + at, out, 96, w);
    thr[k] = threshold_word(out, 32, w->motion_threshold);
  }
}

size_t plain_first_nonzero(const int16_t *p, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t four;
    memcpy(&four, p + i, sizeof four);
    if (four) break;
  }
  while (i < n && p[i] == 0) ++i;
  return i;
}

/* Kept free of aliasing and branches so the compiler vectorises it. */
void plain_rgb24_samples(const uint8_t *__restrict rgb, int16_t *__restrict bgr, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    bgr[3 * i + 0] = (int16_t)(rgb[3 * i + 2] << 6);
    bgr[3 * i + 1] = (int16_t)(rgb[3 * i + 1] << 6);
    bgr[3 * i + 2] = (int16_t)(rgb[3 * i + 0] << 6);
  }
}

/* Exact in any order: every square and sum fits 32 bits (64 x 255^2 a row). */
void plain_strip_distances(const uint8_t *a, const uint8_t *b, int stride, int rows,
                           int32_t out[5]) {
  for (int dx = -2; dx <= 2; dx++) {
    int32_t s = 0;
    for (int r = 0; r < rows; r++) {
      const uint8_t *ra = a + (ptrdiff_t)r * stride, *rb = b + (ptrdiff_t)r * stride - dx;
      for (int x = 0; x < 64; x++) {
        const int32_t d = (int32_t)ra[x] - rb[x];
        s += d * d;
      }
    }
    out[dx + 2] = s;
  }
}

const PIXEL_KERNELS kPlainKernels = {
    "plain",
    plain_key_pixels,
    plain_threshold_row,
    plain_iir_samples,
    plain_difference_samples,
    plain_motion_words,
    plain_first_nonzero,
    plain_rgb24_samples,
    plain_strip_distances,
};
