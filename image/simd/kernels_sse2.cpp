/* kernels_sse2 — the hot loops eight 16-bit samples at a time, for every
 * x86-64 processor. Bit-exact with kernels_plain.cpp, which they fall back on
 * for the last few samples of a run and for parameters their 16-bit lanes
 * cannot hold. */
#include "lanes_sse2.h"

static void sse2_key_pixels(int16_t *res, const int16_t *A, size_t n, const KEY_WINDOWS *win) {
  if (!vector_windows(*win)) return plain_key_pixels(res, A, n, win);
  const KeyConsts c = key_consts(*win);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const int16_t *a = A + 3 * i;
    store_kept(res + 3 * i, a,
               key_keep(gather_channel(a), gather_channel(a + 1), gather_channel(a + 2), c));
  }
  plain_key_pixels(res + 3 * i, A + 3 * i, n - i, win);
}

static void sse2_threshold_row(uint32_t *row, const int16_t *src, int w, int32_t cT) {
  int x0 = 0;
  if (vector_threshold(cT)) {
    const __m128i below = _mm_set1_epi16((int16_t)(cT - 1));
    for (; x0 + 32 <= w; x0 += 32) row[x0 >> 5] = threshold32_sse2(src + 3 * x0, below, cT);
  }
  threshold_row_from(row, src, w, cT, x0);
}

/* 16-bit weights: eight values at a time, the same sums (see
 * weighted_sum_shift); wider weights take the plain loop. */
void sse2_iir_samples(int16_t *r, const int16_t *a, size_t n, int32_t cR, int32_t cA, int32_t cS) {
  if (cR != (int16_t)cR || cA != (int16_t)cA) return plain_iir_samples(r, a, n, cR, cA, cS);
  const __m128i weights = pair_weights((int16_t)cR, (int16_t)cA), shift = _mm_cvtsi32_si128(cS);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i prev = _mm_loadu_si128((const __m128i *)(r + i));
    const __m128i src = _mm_loadu_si128((const __m128i *)(a + i));
    _mm_storeu_si128((__m128i *)(r + i), weighted_sum_shift(prev, src, weights, shift));
  }
  plain_iir_samples(r + i, a + i, n - i, cR, cA, cS);
}

static void sse2_difference_samples(const int16_t *__restrict src, int16_t *__restrict mean,
                                    int16_t *__restrict diff, int16_t *__restrict mdiff,
                                    int16_t *__restrict out, size_t n, const SWEEP_WEIGHTS *w) {
  const __m128i mw = pair_weights(w->background_keep, w->background_take);
  const __m128i dw = pair_weights(w->difference_keep, w->difference_take);
  const __m128i floor = _mm_set1_epi16(w->rising_only ? 0 : -32768);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Difference8 r = difference8_sse2(src, mean, mdiff, i, mw, dw, floor);
    _mm_storeu_si128((__m128i *)(diff + i), r.d);
    _mm_storeu_si128((__m128i *)(out + i), r.sq);
  }
  plain_difference_samples(src + i, mean + i, diff + i, mdiff + i, out + i, n - i, w);
}

/* The squared excess of a word passes through a buffer in the first-level
 * cache on its way to the threshold. */
static void sse2_motion_words(const int16_t *__restrict src, int16_t *__restrict mean,
                              int16_t *__restrict mdiff, uint32_t *__restrict thr, int words,
                              const SWEEP_WEIGHTS *w) {
  const __m128i mw = pair_weights(w->background_keep, w->background_take);
  const __m128i dw = pair_weights(w->difference_keep, w->difference_take);
  const __m128i floor = _mm_set1_epi16(w->rising_only ? 0 : -32768);
  const __m128i below = _mm_set1_epi16((int16_t)(w->motion_threshold - 1));
  alignas(16) int16_t out[96];
  for (int k = 0; k < words; k++) {
    const size_t at = (size_t)96 * k;
    for (int j = 0; j < 96; j += 8) {
      _mm_store_si128((__m128i *)(out + j),
                      difference8_sse2(src, mean, mdiff, at + j, mw, dw, floor).sq);
    }
    thr[k] = threshold32_sse2(out, below, w->motion_threshold);
  }
}

size_t sse2_first_nonzero(const int16_t *p, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i any = _mm_or_si128(_mm_loadu_si128((const __m128i *)(p + i)),
                                     _mm_loadu_si128((const __m128i *)(p + i + 8)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) != 0xFFFF) break;
  }
  return i + plain_first_nonzero(p + i, n - i);
}

const PIXEL_KERNELS kSse2Kernels = {
    "sse2",
    sse2_key_pixels,
    sse2_threshold_row,
    sse2_iir_samples,
    sse2_difference_samples,
    sse2_motion_words,
    sse2_first_nonzero,
    plain_rgb24_samples, /* byte shuffles need SSSE3 */
    plain_strip_distances, /* the compiler's own SSE2 code */
};
