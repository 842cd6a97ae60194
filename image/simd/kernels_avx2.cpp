/* kernels_avx2 — the hot loops sixteen 16-bit samples at a time, compiled
 * with AVX2 code generation and run only where the processor has AVX2 (the
 * table in pixel_kernels.cpp asks first). Bit-exact with kernels_plain.cpp.
 *
 * Every function here has internal linkage, and this unit instantiates no
 * template or inline function of a shared header: the linker could otherwise
 * keep this unit's AVX2 copy of it for the whole program. */
#include <immintrin.h>

#include "lanes_sse2.h"

namespace {

/* ---- helpers ----------------------------------------------------------- */

/* weighted_sum_shift for sixteen pairs with the shift fixed at 8: bits 8 to
 * 23 of each sum are bytes 1 and 2 of its 32-bit lane, gathered by two byte
 * shuffles. Unpacking and packing work within each 128-bit half, so the
 * samples stay in order. */
inline __m256i weighted_sum_shift8(__m256i a, __m256i b, __m256i weights) {
  const __m256i low_half =
      _mm256_setr_epi8(1, 2, 5, 6, 9, 10, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 5, 6, 9, 10,
                       13, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i high_half =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 5, 6, 9, 10, 13, 14, -1, -1, -1, -1,
                       -1, -1, -1, -1, 1, 2, 5, 6, 9, 10, 13, 14);
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights);
  return _mm256_or_si256(_mm256_shuffle_epi8(lo, low_half), _mm256_shuffle_epi8(hi, high_half));
}

/* The 16-bit pair (a, b) in every 32-bit lane, as _mm256_madd_epi16 weights. */
inline __m256i pair_weights256(int16_t a, int16_t b) {
  return _mm256_set1_epi32((int32_t)((uint32_t)(uint16_t)a | (uint32_t)(uint16_t)b << 16));
}

/* Two 128-bit halves from two places. */
inline __m256i load_halves(const int16_t *low, const int16_t *high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)low)),
                                 _mm_loadu_si128((const __m128i *)high), 1);
}

/* Sixteen pixels at p: the eight-pixel method of the SSE2 set in each
 * 128-bit half, pixels 0-7 in the low halves and 8-15 in the high ones.
 * alignr shifts within halves, the blends take lanes 1, 4, 7 from the second
 * vector's sums and 2, 5 from the third's, and a byte shuffle puts the sums
 * back in pixel order (the lane order 0 3 6 1 4 7 2 5 is its own inverse).
 * Returns the comparison, all ones in the lanes of pixels whose sum exceeds
 * below. */
inline __m256i threshold16(const int16_t *p, __m256i below, __m256i &hi, __m256i &lo) {
  const __m256i pixel_order =
      _mm256_setr_epi8(0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15, 4, 5, 10, 11, 0, 1, 6, 7, 12, 13, 2,
                       3, 8, 9, 14, 15, 4, 5, 10, 11);
  const __m256i v0 = load_halves(p, p + 24);
  const __m256i v1 = load_halves(p + 8, p + 32);
  const __m256i v2 = load_halves(p + 16, p + 40);
  hi = _mm256_max_epi16(hi, _mm256_max_epi16(v0, _mm256_max_epi16(v1, v2)));
  lo = _mm256_min_epi16(lo, _mm256_min_epi16(v0, _mm256_min_epi16(v1, v2)));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i s0 = _mm256_add_epi16(
      v0, _mm256_add_epi16(_mm256_alignr_epi8(v1, v0, 2), _mm256_alignr_epi8(v1, v0, 4)));
  const __m256i s1 = _mm256_add_epi16(
      v1, _mm256_add_epi16(_mm256_alignr_epi8(v2, v1, 2), _mm256_alignr_epi8(v2, v1, 4)));
  const __m256i s2 = _mm256_add_epi16(
      v2, _mm256_add_epi16(_mm256_alignr_epi8(zero, v2, 2), _mm256_alignr_epi8(zero, v2, 4)));
  const __m256i sums = _mm256_blend_epi16(_mm256_blend_epi16(s0, s1, 0x92), s2, 0x24);
  return _mm256_cmpgt_epi16(_mm256_shuffle_epi8(sums, pixel_order), below);
}

/* The 32 pixels at p as one mask word, sixteen at a time; where a sample
 * lies beyond +-10922 the 16-bit sums could wrap and the word is made one
 * pixel at a time. below holds cT - 1 in every lane. Packing the two
 * comparisons gives bytes for pixels 0-7, 16-23, 8-15, 24-31; swapping the
 * middle quarters puts them in order for the byte mask. */
inline uint32_t threshold32(const int16_t *p, __m256i below, int32_t cT) {
  __m256i hi = _mm256_set1_epi16(-32768), lo = _mm256_set1_epi16(32767);
  const __m256i first = threshold16(p, below, hi, lo);
  const __m256i second = threshold16(p + 48, below, hi, lo);
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8);
  const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi16(hi, _mm256_set1_epi16(10922)),
                                          _mm256_cmpgt_epi16(_mm256_set1_epi16(-10922), lo));
  return _mm256_movemask_epi8(outside) ? threshold_word(p, 32, cT)
                                       : (uint32_t)_mm256_movemask_epi8(bytes);
}

/* The sixteen-sample step of the colour sweep at offset i: the eight-sample
 * step's arithmetic, the averages stored, the difference and squared excess
 * returned. */
struct Difference16 {
  __m256i d, sq;
};
inline Difference16 difference16(const int16_t *__restrict src, int16_t *__restrict mean,
                                 int16_t *__restrict mdiff, size_t i, __m256i mean_weights,
                                 __m256i mdiff_weights, __m256i floor) {
  const __m256i s = _mm256_loadu_si256((const __m256i *)(src + i));
  const __m256i m =
      weighted_sum_shift8(_mm256_loadu_si256((const __m256i *)(mean + i)), s, mean_weights);
  const __m256i negative = _mm256_cmpgt_epi16(m, s);
  const __m256i d = _mm256_sub_epi16(_mm256_xor_si256(_mm256_sub_epi16(s, m), negative), negative);
  const __m256i md =
      weighted_sum_shift8(_mm256_loadu_si256((const __m256i *)(mdiff + i)), d, mdiff_weights);
  const __m256i e = _mm256_max_epi16(_mm256_sub_epi16(d, md), floor);
  _mm256_storeu_si256((__m256i *)(mean + i), m);
  _mm256_storeu_si256((__m256i *)(mdiff + i), md);
  return {d, _mm256_or_si256(_mm256_srli_epi16(_mm256_mullo_epi16(e, e), 14),
                             _mm256_slli_epi16(_mm256_mulhi_epi16(e, e), 2))};
}

/* Byte-shuffle masks that gather one channel of eight pixels from one of
 * the three vectors holding their 24 samples: lane k of channel ch is sample
 * 3k + ch, found in vector (3k + ch) / 8 at lane (3k + ch) % 8. */
struct ChannelShuffles {
  int8_t bytes[3][3][16]; /* [channel][vector][byte] */
};
constexpr ChannelShuffles make_channel_shuffles() {
  ChannelShuffles t{};
  for (int ch = 0; ch < 3; ch++)
    for (int v = 0; v < 3; v++)
      for (int j = 0; j < 16; j++) {
        const int s = 3 * (j / 2) + ch;
        t.bytes[ch][v][j] = (int8_t)(s / 8 == v ? 2 * (s % 8) + j % 2 : -128);
      }
  return t;
}
constexpr ChannelShuffles kChannelShuffles = make_channel_shuffles();

inline __m128i shuffled_channel(__m128i a0, __m128i a1, __m128i a2, int ch) {
  const int8_t(*m)[16] = kChannelShuffles.bytes[ch];
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, _mm_loadu_si128((const __m128i *)m[0])),
                                   _mm_shuffle_epi8(a1, _mm_loadu_si128((const __m128i *)m[1]))),
                      _mm_shuffle_epi8(a2, _mm_loadu_si128((const __m128i *)m[2])));
}

/* ---- the set ------------------------------------------------------------ */

/* The eight-pixel keying of the SSE2 set with the channels gathered by byte
 * shuffles rather than one insert a sample. */
void avx2_key_pixels(int16_t *res, const int16_t *A, size_t n, const KEY_WINDOWS *win) {
  if (!vector_windows(*win)) return plain_key_pixels(res, A, n, win);
  const KeyConsts c = key_consts(*win);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const int16_t *a = A + 3 * i;
    const __m128i a0 = _mm_loadu_si128((const __m128i *)a);
    const __m128i a1 = _mm_loadu_si128((const __m128i *)(a + 8));
    const __m128i a2 = _mm_loadu_si128((const __m128i *)(a + 16));
    store_kept(res + 3 * i, a,
               key_keep(shuffled_channel(a0, a1, a2, 0), shuffled_channel(a0, a1, a2, 1),
                        shuffled_channel(a0, a1, a2, 2), c));
  }
  plain_key_pixels(res + 3 * i, A + 3 * i, n - i, win);
}

void avx2_threshold_row(uint32_t *row, const int16_t *src, int w, int32_t cT) {
  int x0 = 0;
  if (vector_threshold(cT)) {
    const __m256i below = _mm256_set1_epi16((int16_t)(cT - 1));
    for (; x0 + 32 <= w; x0 += 32) row[x0 >> 5] = threshold32(src + 3 * x0, below, cT);
  }
  threshold_row_from(row, src, w, cT, x0);
}

void avx2_difference_samples(const int16_t *__restrict src, int16_t *__restrict mean,
                             int16_t *__restrict diff, int16_t *__restrict mdiff,
                             int16_t *__restrict out, size_t n, const SWEEP_WEIGHTS *w) {
  const __m256i mw = pair_weights256(w->background_keep, w->background_take);
  const __m256i dw = pair_weights256(w->difference_keep, w->difference_take);
  const __m256i floor = _mm256_set1_epi16(w->rising_only ? 0 : -32768);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const Difference16 r = difference16(src, mean, mdiff, i, mw, dw, floor);
    _mm256_storeu_si256((__m256i *)(diff + i), r.d);
    _mm256_storeu_si256((__m256i *)(out + i), r.sq);
  }
  plain_difference_samples(src + i, mean + i, diff + i, mdiff + i, out + i, n - i, w);
}

/* The squared excess of a word passes through a buffer in the first-level
 * cache on its way to the threshold. */
void avx2_motion_words(const int16_t *__restrict src, int16_t *__restrict mean,
                       int16_t *__restrict mdiff, uint32_t *__restrict thr, int words,
                       const SWEEP_WEIGHTS *w) {
  const __m256i mw = pair_weights256(w->background_keep, w->background_take);
  const __m256i dw = pair_weights256(w->difference_keep, w->difference_take);
  const __m256i floor = _mm256_set1_epi16(w->rising_only ? 0 : -32768);
  const __m256i below = _mm256_set1_epi16((int16_t)(w->motion_threshold - 1));
  alignas(32) int16_t out[96];
  for (int k = 0; k < words; k++) {
    const size_t at = (size_t)96 * k;
    for (int j = 0; j < 96; j += 16) {
      _mm256_store_si256((__m256i *)(out + j),
                         difference16(src, mean, mdiff, at + j, mw, dw, floor).sq);
    }
    thr[k] = threshold32(out, below, w->motion_threshold);
  }
}

/* Sixteen pixels are 48 bytes in and six vectors of eight samples out.
 * Output vector j holds samples 8j .. 8j+7, which come from pixels
 * floor(8j/3) .. floor((8j+7)/3): at most twelve bytes from byte
 * 3*floor(8j/3) on, so one unaligned load and one byte shuffle make it,
 * the shuffle putting each byte in the low half of its 16-bit lane and
 * zero (index 0x80) in the high half. */
struct RgbShuffles {
  int start[6];
  uint8_t mask[6][16];
};
constexpr RgbShuffles make_rgb_shuffles() {
  RgbShuffles t{};
  for (int j = 0; j < 6; j++) {
    t.start[j] = 3 * (8 * j / 3);
    for (int l = 0; l < 8; l++) {
      const int k = 8 * j + l, pixel = k / 3, channel = k % 3; /* 0 blue, 1 green, 2 red */
      t.mask[j][2 * l] = (uint8_t)(3 * pixel + (2 - channel) - t.start[j]);
      t.mask[j][2 * l + 1] = 0x80;
    }
  }
  return t;
}
constexpr RgbShuffles kRgbShuffles = make_rgb_shuffles();

/* Sixteen pixels from pixel i on. */
inline void rgb24_group(const uint8_t *rgb, int16_t *bgr, size_t i, const __m128i mask[6]) {
  const uint8_t *s = rgb + 3 * i;
  int16_t *d = bgr + 3 * i;
  for (int j = 0; j < 6; j++) {
    const __m128i bytes = _mm_loadu_si128((const __m128i *)(s + kRgbShuffles.start[j]));
    _mm_storeu_si128((__m128i *)(d + 8 * j), _mm_slli_epi16(_mm_shuffle_epi8(bytes, mask[j]), 6));
  }
}

/* The last load of a group reads bytes 39..54 of its 48: a group runs only
 * where seven bytes beyond it still belong to the n pixels. The last group
 * starts 19 pixels before the end, over pixels already written (with the
 * same values), so that at most three are left to the plain loop. */
void avx2_rgb24_samples(const uint8_t *__restrict rgb, int16_t *__restrict bgr, size_t n) {
  __m128i mask[6];
  for (int j = 0; j < 6; j++) mask[j] = _mm_loadu_si128((const __m128i *)kRgbShuffles.mask[j]);
  size_t i = 0;
  for (; i + 19 <= n; i += 16) rgb24_group(rgb, bgr, i, mask);
  if (n >= 19 && i < n - 3) {
    rgb24_group(rgb, bgr, n - 19, mask);
    i = n - 3;
  }
  plain_rgb24_samples(rgb + 3 * i, bgr + 3 * i, n - i);
}

/* Each row's 64 samples of a widened to 16 bits once, then for each shift
 * the differences to b's, squared and paired into 32-bit sums (madd). */
void avx2_strip_distances(const uint8_t *a, const uint8_t *b, int stride, int rows,
                          int32_t out[5]) {
  __m256i acc[5];
  for (int k = 0; k < 5; k++) acc[k] = _mm256_setzero_si256();
  for (int r = 0; r < rows; r++) {
    const uint8_t *ra = a + (ptrdiff_t)r * stride, *rb = b + (ptrdiff_t)r * stride;
    __m256i wa[4];
    for (int j = 0; j < 4; j++)
      wa[j] = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)(ra + 16 * j)));
    for (int k = 0; k < 5; k++) {
      const uint8_t *shifted = rb - (k - 2);
      for (int j = 0; j < 4; j++) {
        const __m256i wb = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)(shifted + 16 * j)));
        const __m256i d = _mm256_sub_epi16(wa[j], wb);
        acc[k] = _mm256_add_epi32(acc[k], _mm256_madd_epi16(d, d));
      }
    }
  }
  for (int k = 0; k < 5; k++) {
    const __m128i h = _mm_add_epi32(_mm256_castsi256_si128(acc[k]), _mm256_extracti128_si256(acc[k], 1));
    const __m128i q = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4e));
    out[k] = _mm_cvtsi128_si32(_mm_add_epi32(q, _mm_shuffle_epi32(q, 0xb1)));
  }
}

}  // namespace

const PIXEL_KERNELS kAvx2Kernels = {
    "avx2",
    avx2_key_pixels,
    avx2_threshold_row,
    sse2_iir_samples,
    avx2_difference_samples,
    avx2_motion_words,
    sse2_first_nonzero,
    avx2_rgb24_samples,
    avx2_strip_distances,
};
