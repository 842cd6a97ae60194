/* lanes16 — helpers for eight signed 16-bit samples at a time in the SSE2
 * unit, shared by the image operations and the per-frame sweep. */
#ifndef LANES16_H
#define LANES16_H

#ifdef __SSE2__
#include <emmintrin.h>

#include <SDL.h>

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
#endif

#endif
