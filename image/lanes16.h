/* lanes16 — helpers for signed 16-bit samples eight at a time in the SSE2
 * unit and sixteen at a time in the AVX2 unit, shared by the image
 * operations and the per-frame sweep. */
#ifndef LANES16_H
#define LANES16_H

#include <cstdlib>

#include <SDL.h>

/* Bits of the n (1..32) pixels at p whose channel sum reaches cT, bit b for
 * pixel b. */
static inline Uint32 threshold_word(const Sint16 *p, int n, Sint32 cT) {
  Uint32 word = 0;
  for (int b = 0; b < n; b++) {
    const Sint32 s = (Sint32)p[3 * b] + p[3 * b + 1] + p[3 * b + 2];
    word |= (Uint32)(s >= cT) << b;
  }
  return word;
}

#ifdef __SSE2__
#include <emmintrin.h>

/* The 16-bit pair (a, b) in every 32-bit lane, as _mm_madd_epi16 weights. */
static inline __m128i pair_weights(Sint16 a, Sint16 b) {
  return _mm_set1_epi32((Sint32)((Uint32)(Uint16)a | (Uint32)(Uint16)b << 16));
}

/* (a * wa + b * wb) >> shift for eight pairs of 16-bit lanes, weights holding
 * the pair (wa, wb) in every 32-bit lane, each result stored as its low 16
 * bits. _mm_madd_epi16 forms the sum exactly, wrapping at 32 bits only where
 * both products are 2^30, as a 32-bit sum wraps; the shift is arithmetic. */
static inline __m128i weighted_sum_shift(__m128i a, __m128i b, __m128i weights, __m128i shift) {
  const __m128i lo = _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), shift);
  const __m128i hi = _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), shift);
  /* sign-extend the low halves so that the saturating pack keeps them as they are */
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16),
                         _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
}

/* Eight pixels are 24 samples, three vectors of eight. The sums of three
 * neighbouring samples are formed in all lanes at once; the pixels' sums sit
 * in lanes 0, 3, 6 of the first vector, 1, 4, 7 of the second and 2, 5 of
 * the third, so one blend gathers them in the lane order 0 3 6 1 4 7 2 5 and
 * a table puts the eight comparison bits back in pixel order. Sums are formed
 * in 16 bits, which is exact while every sample lies within +-10922; the
 * caller checks that with the running maximum and minimum. */
struct LaneOrderTable {
  Uint8 bits[256];
};
static constexpr LaneOrderTable make_lane_order_table() {
  constexpr int pixel_of_lane[8] = {0, 3, 6, 1, 4, 7, 2, 5};
  LaneOrderTable t{};
  for (int m = 0; m < 256; m++) {
    for (int lane = 0; lane < 8; lane++) {
      if ((m >> lane) & 1) t.bits[m] |= (Uint8)(1u << pixel_of_lane[lane]);
    }
  }
  return t;
}
static constexpr LaneOrderTable kLaneOrder = make_lane_order_table();

/* v's lanes moved down by k (1 or 2), the next vector's first lanes following. */
template <int k>
static inline __m128i lanes_from(__m128i v, __m128i next) {
  return _mm_or_si128(_mm_srli_si128(v, 2 * k), _mm_slli_si128(next, 16 - 2 * k));
}

static inline Uint32 threshold8_sse2(const Sint16 *p, __m128i below, __m128i &hi, __m128i &lo) {
  const __m128i v0 = _mm_loadu_si128((const __m128i *)p);
  const __m128i v1 = _mm_loadu_si128((const __m128i *)(p + 8));
  const __m128i v2 = _mm_loadu_si128((const __m128i *)(p + 16));
  hi = _mm_max_epi16(hi, _mm_max_epi16(v0, _mm_max_epi16(v1, v2)));
  lo = _mm_min_epi16(lo, _mm_min_epi16(v0, _mm_min_epi16(v1, v2)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i s0 = _mm_add_epi16(v0, _mm_add_epi16(lanes_from<1>(v0, v1), lanes_from<2>(v0, v1)));
  const __m128i s1 = _mm_add_epi16(v1, _mm_add_epi16(lanes_from<1>(v1, v2), lanes_from<2>(v1, v2)));
  const __m128i s2 =
      _mm_add_epi16(v2, _mm_add_epi16(lanes_from<1>(v2, zero), lanes_from<2>(v2, zero)));
  const __m128i pick0 = _mm_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0);
  const __m128i pick1 = _mm_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1);
  const __m128i pick2 = _mm_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0);
  const __m128i sums = _mm_or_si128(
      _mm_and_si128(s0, pick0), _mm_or_si128(_mm_and_si128(s1, pick1), _mm_and_si128(s2, pick2)));
  const __m128i hit = _mm_cmpgt_epi16(sums, below);
  return kLaneOrder.bits[_mm_movemask_epi8(_mm_packs_epi16(hit, hit)) & 0xFF];
}

/* The 32 pixels at p as one mask word, eight at a time; where a sample lies
 * beyond +-10922 the 16-bit sums could wrap and the word is made one pixel
 * at a time. below holds cT - 1 in every lane. */
static inline Uint32 threshold32_sse2(const Sint16 *p, __m128i below, Sint32 cT) {
  __m128i hi = _mm_set1_epi16(-32768), lo = _mm_set1_epi16(32767);
  Uint32 word = 0;
  for (int k = 0; k < 4; k++) word |= threshold8_sse2(p + 24 * k, below, hi, lo) << (8 * k);
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(hi, _mm_set1_epi16(10922)),
                                       _mm_cmplt_epi16(lo, _mm_set1_epi16(-10922)));
  return _mm_movemask_epi8(outside) ? threshold_word(p, 32, cT) : word;
}
#endif

/* The same for sixteen samples in the AVX2 unit, for functions built for it
 * (target "avx2") and called only where the processor has it. Unpacking and
 * packing work within each 128-bit half, so the samples stay in order. */
#if defined(__GNUC__) && defined(__x86_64__)
#define LANES16_AVX2 1
#include <immintrin.h>

/* weighted_sum_shift for sixteen pairs with the shift fixed at 8: bits 8 to
 * 23 of each sum are bytes 1 and 2 of its 32-bit lane, gathered by two byte
 * shuffles. */
__attribute__((target("avx2"))) static inline __m256i weighted_sum_shift8_avx2(__m256i a, __m256i b,
                                                                               __m256i weights) {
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

/* Two 128-bit halves from two places. */
__attribute__((target("avx2"))) static inline __m256i load_halves(const Sint16 *low,
                                                                  const Sint16 *high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)low)),
                                 _mm_loadu_si128((const __m128i *)high), 1);
}

/* Sixteen pixels at p: the eight-pixel method above in each 128-bit half,
 * pixels 0-7 in the low halves and 8-15 in the high ones. alignr shifts
 * within halves, the blends take lanes 1, 4, 7 from the second vector's sums
 * and 2, 5 from the third's, and a byte shuffle puts the sums back in pixel
 * order (the lane order 0 3 6 1 4 7 2 5 is its own inverse). Returns the
 * comparison, all ones in the lanes of pixels whose sum exceeds below. */
__attribute__((target("avx2"))) static inline __m256i threshold16_avx2(const Sint16 *p,
                                                                       __m256i below, __m256i &hi,
                                                                       __m256i &lo) {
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
__attribute__((target("avx2"))) static inline Uint32 threshold32_avx2(const Sint16 *p,
                                                                      __m256i below, Sint32 cT) {
  __m256i hi = _mm256_set1_epi16(-32768), lo = _mm256_set1_epi16(32767);
  const __m256i first = threshold16_avx2(p, below, hi, lo);
  const __m256i second = threshold16_avx2(p + 48, below, hi, lo);
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8);
  const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi16(hi, _mm256_set1_epi16(10922)),
                                          _mm256_cmpgt_epi16(_mm256_set1_epi16(-10922), lo));
  return _mm256_movemask_epi8(outside) ? threshold_word(p, 32, cT)
                                       : (Uint32)_mm256_movemask_epi8(bytes);
}

/* Whether to take the AVX2 paths: the processor has the unit and the
 * environment does not hold AMBULO_NO_AVX2 (which checks the SSE2 paths on
 * a machine that has AVX2). Asked once. */
static inline bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && !getenv("AMBULO_NO_AVX2");
  return yes;
}
#endif

#endif
