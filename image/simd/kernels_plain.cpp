/* kernels_plain — the hot loops as plain C++, the reference every vector set
 * must match, and what runs where there is no vector unit. */
#include <cstring>

#include "kernels_internal.h"

void plain_key_pixels(Sint16 *res, const Sint16 *A, size_t n, const KEY_WINDOWS *win) {
  const KEY_WINDOWS w = *win;
  for (size_t i = 0; i < 3 * n; i += 3) {
    const Sint16 b = A[i], g = A[i + 1], r = A[i + 2];
    const Sint16 keep = (Sint16)(in_key_windows(b, g, r, w) - 1); /* 0 or all ones */
    res[i] = b & keep;
    res[i + 1] = g & keep;
    res[i + 2] = r & keep;
  }
}

void plain_threshold_row(Uint32 *res, const Sint16 *A, int w, Sint32 cT) {
  threshold_row_from(res, A, w, cT, 0);
}

void plain_iir_samples(Sint16 *res, const Sint16 *A, size_t n, Sint32 cR, Sint32 cA, Sint32 cS) {
  /* The weighted sum wraps at 32 bits (done unsigned, so that wrapping is
   * defined) and the shift is arithmetic, so a negative sum rounds toward
   * minus infinity. */
  for (size_t i = 0; i < n; i++) {
    const Sint32 t = (Sint32)((Uint32)res[i] * (Uint32)cR + (Uint32)A[i] * (Uint32)cA);
    res[i] = (Sint16)(t >> cS);
  }
}

/* Each result stored as its low 16 bits and read back as such by the next
 * step. No sum leaves 32 bits: samples and weights are 16-bit. */
void plain_difference_samples(const Sint16 *__restrict src, Sint16 *__restrict mean,
                              Sint16 *__restrict diff, Sint16 *__restrict mdiff,
                              Sint16 *__restrict out, size_t n, const SWEEP_WEIGHTS *wt) {
  const Sint32 mk = wt->background_keep, mt = wt->background_take;
  const Sint32 dk = wt->difference_keep, dt = wt->difference_take;
  const Sint16 floor = wt->rising_only ? 0 : -32768;
  for (size_t i = 0; i < n; i++) {
    const Sint32 s = src[i];
    const Sint16 m = (Sint16)((mean[i] * mk + s * mt) >> 8);
    const Sint32 ds = s - m;
    const Sint16 d = (Sint16)(ds < 0 ? -ds : ds);
    const Sint16 md = (Sint16)((mdiff[i] * dk + d * dt) >> 8);
    Sint16 e = (Sint16)(d - md);
    if (e < floor) e = floor;
    mean[i] = m;
    diff[i] = d;
    mdiff[i] = md;
    out[i] = (Sint16)((e * e) >> 14);
  }
}

void plain_motion_words(const Sint16 *src, Sint16 *mean, Sint16 *mdiff, Uint32 *thr, int words,
                        const SWEEP_WEIGHTS *w) {
  Sint16 diff[96], out[96];
  for (int k = 0; k < words; k++) {
    const size_t at = (size_t)96 * k;
    plain_difference_samples(src + at, mean + at, diff, mdiff + at, out, 96, w);
    thr[k] = threshold_word(out, 32, w->motion_threshold);
  }
}

size_t plain_first_nonzero(const Sint16 *p, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Uint64 four;
    memcpy(&four, p + i, sizeof four);
    if (four) break;
  }
  while (i < n && p[i] == 0) ++i;
  return i;
}

/* Kept free of aliasing and branches so the compiler vectorises it. */
void plain_rgb24_samples(const Uint8 *__restrict rgb, Sint16 *__restrict bgr, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    bgr[3 * i + 0] = (Sint16)(rgb[3 * i + 2] << 6);
    bgr[3 * i + 1] = (Sint16)(rgb[3 * i + 1] << 6);
    bgr[3 * i + 2] = (Sint16)(rgb[3 * i + 0] << 6);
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
};
