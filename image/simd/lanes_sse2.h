/* lanes_sse2 — signed 16-bit samples eight at a time in the SSE2 unit: the
 * pieces the SSE2 kernel set is made of, which the AVX2 set also uses (there
 * they are compiled to the shorter AVX encoding). Internal linkage only; see
 * kernels_internal.h. */
#ifndef AMBULO_LANES_SSE2_H
#define AMBULO_LANES_SSE2_H

#include <emmintrin.h>

#include "kernels_internal.h"

/* ---- weighted sums and the channel-sum threshold ------------------------ */

/* The 16-bit pair (a, b) in every 32-bit lane, as _mm_madd_epi16 weights. */
static inline __m128i pair_weights(int16_t a, int16_t b) {
  return _mm_set1_epi32((int32_t)((uint32_t)(uint16_t)a | (uint32_t)(uint16_t)b << 16));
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
  uint8_t bits[256];
};
static constexpr LaneOrderTable make_lane_order_table() {
  constexpr int pixel_of_lane[8] = {0, 3, 6, 1, 4, 7, 2, 5};
  LaneOrderTable t{};
  for (int m = 0; m < 256; m++) {
    for (int lane = 0; lane < 8; lane++) {
      if ((m >> lane) & 1) t.bits[m] |= (uint8_t)(1u << pixel_of_lane[lane]);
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

static inline uint32_t threshold8_sse2(const int16_t *p, __m128i below, __m128i &hi, __m128i &lo) {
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
static inline uint32_t threshold32_sse2(const int16_t *p, __m128i below, int32_t cT) {
  __m128i hi = _mm_set1_epi16(-32768), lo = _mm_set1_epi16(32767);
  uint32_t word = 0;
  for (int k = 0; k < 4; k++) word |= threshold8_sse2(p + 24 * k, below, hi, lo) << (8 * k);
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(hi, _mm_set1_epi16(10922)),
                                       _mm_cmplt_epi16(lo, _mm_set1_epi16(-10922)));
  return _mm_movemask_epi8(outside) ? threshold_word(p, 32, cT) : word;
}

/* ---- the colour sweep ---------------------------------------------------- */

/* The eight-sample step at offset i, every value as the scalar loop gives
 * it; the averages are stored, the difference and squared excess returned.
 * - s < m compares exactly in 16 bits, and the wrapping difference of the
 *   two taken in the right order is the low 16 bits of |s - m|;
 * - d enters the second average as the signed 16-bit value it was stored as;
 * - e is raised to floor (-32768: unchanged; 0: only a rise counts);
 * - e * e is below 2^31, so bits 14 to 29 of the product are the high
 *   2 bits of its low half and the low 14 bits of its high half. */
struct Difference8 {
  __m128i d, sq;
};
static inline Difference8 difference8_sse2(const int16_t *__restrict src, int16_t *__restrict mean,
                                           int16_t *__restrict mdiff, size_t i,
                                           __m128i mean_weights, __m128i mdiff_weights,
                                           __m128i floor) {
  const __m128i by8 = _mm_cvtsi32_si128(8);
  const __m128i s = _mm_loadu_si128((const __m128i *)(src + i));
  const __m128i m =
      weighted_sum_shift(_mm_loadu_si128((const __m128i *)(mean + i)), s, mean_weights, by8);
  const __m128i negative = _mm_cmplt_epi16(s, m);
  const __m128i d = _mm_sub_epi16(_mm_xor_si128(_mm_sub_epi16(s, m), negative), negative);
  const __m128i md =
      weighted_sum_shift(_mm_loadu_si128((const __m128i *)(mdiff + i)), d, mdiff_weights, by8);
  const __m128i e = _mm_max_epi16(_mm_sub_epi16(d, md), floor);
  _mm_storeu_si128((__m128i *)(mean + i), m);
  _mm_storeu_si128((__m128i *)(mdiff + i), md);
  return {d, _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(e, e), 14),
                          _mm_slli_epi16(_mm_mulhi_epi16(e, e), 2))};
}

/* ---- keying -------------------------------------------------------------- */

/* The keying eight pixels at a time, deciding exactly what in_key_windows
 * decides: the same cases, numerators, divisors and clamped bounds, with
 * the channels, the value and the case masks in 16-bit lanes and the
 * products in two 32-bit halves. Every product comes from _mm_madd_epi16,
 * which forms a * x + b * y of 16-bit lanes exactly in 32 bits:
 *   hue numerator         5461 * x - 5461 * y     (x - y the channel difference),
 *   saturation numerator  32767 * val - 32767 * smallest,
 *   k * D, saturation     k * (D - 1) + k         (D - 1 in 0..32767),
 *   k * D, hue            k * (D - 32768) + 2k * 16384
 *                                                 (D in 1..65535, |k| <= 5462).
 * The two tests of a window fold into one comparison each:
 *   trunc(N / D) >= k  <=>  N >= k * D - (k <= 0 ? D - 1 : 0),
 *   trunc(N / D) <= k  <=>  N <= k * D + (k >= 0 ? D - 1 : 0). */
struct KeyConsts {
  __m128i hue_k0[4], hue_k1[4]; /* clamped hue bounds for the offsets 0, 10922, 21845, 32767 */
  __m128i sat_k0, sat_k1;       /* saturation bounds as (k, k) pairs */
  __m128i sat_k0_le0, sat_k1_ge0;
  __m128i val0, val1;
};

/* Eight pixels in 16-bit lanes: what the products need. */
struct KeyLanes {
  __m128i val, smallest;
  __m128i hx, hy;          /* hue numerator 5461 * (hx - hy) */
  __m128i hue_d;           /* hue divisor, 1..65535 taken unsigned */
  __m128i hue_k0, hue_k1;  /* the pixel's clamped hue bounds */
  __m128i sat_on, sat_neg; /* saturation numerator present / negated */
  __m128i sat_dm1;         /* saturation divisor - 1 */
};

static KeyConsts key_consts(const KEY_WINDOWS &w) {
  static const int32_t offsets[4] = {0, 10922, 21845, 32767};
  KeyConsts c;
  for (int i = 0; i < 4; i++) {
    c.hue_k0[i] = _mm_set1_epi16((int16_t)clamp_hue_bound(w.start_hue - offsets[i]));
    c.hue_k1[i] = _mm_set1_epi16((int16_t)clamp_hue_bound(w.end_hue - offsets[i]));
  }
  c.sat_k0 = _mm_set1_epi16((int16_t)w.start_sat);
  c.sat_k1 = _mm_set1_epi16((int16_t)w.end_sat);
  c.sat_k0_le0 = _mm_set1_epi32(w.start_sat <= 0 ? -1 : 0);
  c.sat_k1_ge0 = _mm_set1_epi32(w.end_sat >= 0 ? -1 : 0);
  c.val0 = _mm_set1_epi16((int16_t)w.start_val);
  c.val1 = _mm_set1_epi16((int16_t)w.end_val);
  return c;
}

template <bool kHigh>
static inline __m128i interleave(__m128i a, __m128i b) {
  return kHigh ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
}

/* 32-bit lanes where trunc(N / D) lies outside k0..k1, given k0 * D,
 * k1 * D and D - 1. */
static inline __m128i quotient_outside(__m128i N, __m128i k0d, __m128i k1d, __m128i dm1,
                                       __m128i k0_le0, __m128i k1_ge0) {
  const __m128i low = _mm_sub_epi32(k0d, _mm_and_si128(k0_le0, dm1));
  const __m128i high = _mm_add_epi32(k1d, _mm_and_si128(k1_ge0, dm1));
  return _mm_or_si128(_mm_cmpgt_epi32(low, N), _mm_cmpgt_epi32(N, high));
}

/* Saturation and hue of four of the eight pixels: all ones where either
 * lies outside its window. */
template <bool kHigh>
static inline __m128i sat_hue_outside(const KeyLanes &p, const KeyConsts &c) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);

  const __m128i sat_neg = interleave<kHigh>(p.sat_neg, p.sat_neg);
  __m128i sn = _mm_madd_epi16(
      interleave<kHigh>(_mm_and_si128(p.sat_on, p.val), _mm_and_si128(p.sat_on, p.smallest)),
      pair_weights(32767, -32767));
  sn = _mm_sub_epi32(_mm_xor_si128(sn, sat_neg), sat_neg);
  const __m128i sd_pairs = interleave<kHigh>(p.sat_dm1, one);
  const __m128i sat_out =
      quotient_outside(sn, _mm_madd_epi16(sd_pairs, c.sat_k0), _mm_madd_epi16(sd_pairs, c.sat_k1),
                       interleave<kHigh>(p.sat_dm1, zero), c.sat_k0_le0, c.sat_k1_ge0);

  const __m128i hn = _mm_madd_epi16(interleave<kHigh>(p.hx, p.hy), pair_weights(5461, -5461));
  const __m128i hd_pairs =
      interleave<kHigh>(_mm_xor_si128(p.hue_d, _mm_set1_epi16(-32768)), _mm_set1_epi16(16384));
  const __m128i k0_le0 = _mm_cmplt_epi16(p.hue_k0, one);
  const __m128i k1_ge0 = _mm_cmpgt_epi16(p.hue_k1, _mm_set1_epi16(-1));
  const __m128i hue_out = quotient_outside(
      hn, _mm_madd_epi16(hd_pairs, interleave<kHigh>(p.hue_k0, _mm_add_epi16(p.hue_k0, p.hue_k0))),
      _mm_madd_epi16(hd_pairs, interleave<kHigh>(p.hue_k1, _mm_add_epi16(p.hue_k1, p.hue_k1))),
      _mm_sub_epi32(interleave<kHigh>(p.hue_d, zero), _mm_set1_epi32(1)),
      interleave<kHigh>(k0_le0, k0_le0), interleave<kHigh>(k1_ge0, k1_ge0));
  return _mm_or_si128(sat_out, hue_out);
}

/* One of four broadcast values by the pixel's case (the three masks are
 * exclusive; none set takes the first). */
static inline __m128i select_by_case(const __m128i v[4], __m128i green, __m128i blue,
                                     __m128i red_wraps) {
  const __m128i other = _mm_or_si128(_mm_or_si128(green, blue), red_wraps);
  return _mm_or_si128(_mm_or_si128(_mm_andnot_si128(other, v[0]), _mm_and_si128(green, v[1])),
                      _mm_or_si128(_mm_and_si128(blue, v[2]), _mm_and_si128(red_wraps, v[3])));
}

/* All ones for each of the eight pixels that stays, 0 for one keyed out. */
static inline __m128i key_keep(__m128i b, __m128i g, __m128i r, const KeyConsts &c) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i red = _mm_and_si128(_mm_cmpgt_epi16(r, g), _mm_cmpgt_epi16(r, b));
  const __m128i green = _mm_andnot_si128(red, _mm_cmpgt_epi16(g, b));
  const __m128i blue = _mm_andnot_si128(red, _mm_cmpgt_epi16(b, g));
  const __m128i red_wraps = _mm_and_si128(red, _mm_cmplt_epi16(g, b));
  const __m128i coloured = _mm_or_si128(red, _mm_or_si128(green, blue));
  KeyLanes p;
  p.val = _mm_max_epi16(_mm_max_epi16(b, g), r);
  p.smallest = _mm_min_epi16(_mm_min_epi16(b, g), r);
  p.hx = _mm_or_si128(_mm_and_si128(red, g),
                      _mm_or_si128(_mm_and_si128(green, b), _mm_and_si128(blue, r)));
  p.hy = _mm_or_si128(_mm_and_si128(red, b),
                      _mm_or_si128(_mm_and_si128(green, r), _mm_and_si128(blue, g)));
  p.hue_d = _mm_or_si128(_mm_and_si128(coloured, _mm_sub_epi16(p.val, p.smallest)),
                         _mm_andnot_si128(coloured, one));
  p.hue_k0 = select_by_case(c.hue_k0, green, blue, red_wraps);
  p.hue_k1 = select_by_case(c.hue_k1, green, blue, red_wraps);
  p.sat_neg = _mm_cmplt_epi16(p.val, zero);
  p.sat_on = _mm_and_si128(coloured, _mm_or_si128(p.sat_neg, _mm_cmpgt_epi16(p.val, zero)));
  const __m128i abs_val = _mm_sub_epi16(_mm_xor_si128(p.val, p.sat_neg), p.sat_neg);
  p.sat_dm1 = _mm_max_epi16(_mm_sub_epi16(abs_val, one), zero); /* |-32768| - 1 wraps to 32767 */
  const __m128i val_out =
      _mm_or_si128(_mm_cmpgt_epi16(c.val0, p.val), _mm_cmpgt_epi16(p.val, c.val1));
  return _mm_or_si128(val_out,
                      _mm_packs_epi32(sat_hue_outside<false>(p, c), sat_hue_outside<true>(p, c)));
}

/* One channel of eight interleaved pixels: lane k from a[3 * k]. */
static inline __m128i gather_channel(const int16_t *a) {
  __m128i v = _mm_cvtsi32_si128((uint16_t)a[0]);
  v = _mm_insert_epi16(v, a[3], 1);
  v = _mm_insert_epi16(v, a[6], 2);
  v = _mm_insert_epi16(v, a[9], 3);
  v = _mm_insert_epi16(v, a[12], 4);
  v = _mm_insert_epi16(v, a[15], 5);
  v = _mm_insert_epi16(v, a[18], 6);
  return _mm_insert_epi16(v, a[21], 7);
}

/* The eight pixels at a, their samples kept where keep is all ones, stored
 * at o (which may be a). */
static inline void store_kept(int16_t *o, const int16_t *a, __m128i keep) {
  /* each pixel's mask over its three samples: pixels 0-2 and a third, ... */
  const __m128i m0 = _mm_unpacklo_epi64(_mm_shufflelo_epi16(keep, _MM_SHUFFLE(1, 0, 0, 0)),
                                        _mm_shufflelo_epi16(keep, _MM_SHUFFLE(2, 2, 1, 1)));
  const __m128i m1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(keep, _MM_SHUFFLE(3, 3, 3, 2)),
                                         _MM_SHUFFLE(1, 0, 0, 0));
  const __m128i m2 = _mm_unpackhi_epi64(_mm_shufflehi_epi16(keep, _MM_SHUFFLE(2, 2, 1, 1)),
                                        _mm_shufflehi_epi16(keep, _MM_SHUFFLE(3, 3, 3, 2)));
  const __m128i a0 = _mm_loadu_si128((const __m128i *)a);
  const __m128i a1 = _mm_loadu_si128((const __m128i *)(a + 8));
  const __m128i a2 = _mm_loadu_si128((const __m128i *)(a + 16));
  _mm_storeu_si128((__m128i *)o, _mm_and_si128(a0, m0)); /* written only now: o may be a */
  _mm_storeu_si128((__m128i *)(o + 8), _mm_and_si128(a1, m1));
  _mm_storeu_si128((__m128i *)(o + 16), _mm_and_si128(a2, m2));
}

#endif
