/* pixel_kernels — the hot per-pixel loops, in one table per instruction set.
 *
 * Every set gives exactly the same results as the plain loops; the sets
 * differ only in speed. The program takes the best set the processor can
 * run once, at the first call of pixel_kernels(); tests and benchmarks run
 * every set through pixel_kernel_sets(). Setting AMBULO_NO_AVX2 in the
 * environment keeps the AVX2 set out of both (so the SSE2 set is checked
 * whole on machines that have AVX2).
 *
 * The sets live in kernels_plain.cpp, kernels_sse2.cpp and
 * kernels_avx2.cpp, each compiled for its own instruction set.
 */
#ifndef AMBULO_PIXEL_KERNELS_H
#define AMBULO_PIXEL_KERNELS_H

#include <cstdint>

#include <cstddef>

#include "bgr16.h"

/* The colour sweep's two running averages, both shifted right by 8:
 *   mean  <- (mean * background_keep + frame * background_take) >> 8
 *   mdiff <- (mdiff * difference_keep + |frame - mean| * difference_take) >> 8
 * and the motion threshold on the sum of a pixel's three squared excesses
 * ((|frame - mean| - mdiff)^2 >> 14). With rising_only, an excess below
 * zero (a difference that fell below its running mean, as where someone
 * stood a while ago) counts as zero. */
typedef struct _SWEEP_WEIGHTS {
  int16_t background_keep, background_take;
  int16_t difference_keep, difference_take;
  int16_t motion_threshold; /* -32767..32767 */
  int16_t rising_only;      /* 0: both signs square alike; 1: only a rise counts */
} SWEEP_WEIGHTS;

typedef struct _PIXEL_KERNELS {
  const char *name; /* "plain", "sse2", "avx2" */

  /* n pixels of A into res (which may be A): blanked where the pixel lies
   * inside all three windows, copied otherwise. */
  void (*key_pixels)(int16_t *res, const int16_t *A, size_t n, const KEY_WINDOWS *win);

  /* The w pixels at A (3 * w samples) into the mask words at res: bit set
   * where blue + green + red reaches cT; a partial last word keeps its
   * padding bits. */
  void (*threshold_row)(uint32_t *res, const int16_t *A, int w, int32_t cT);

  /* res[i] = (res[i] * cR + A[i] * cA) >> cS for n samples, the sum wrapping
   * at 32 bits, stored as its low 16 bits; cS in 0..31. */
  void (*iir_samples)(int16_t *res, const int16_t *A, size_t n, int32_t cR, int32_t cA, int32_t cS);

  /* The colour sweep on n samples: the background mean and the mean
   * difference updated in place, the absolute difference into diff and the
   * squared excess into out (each step's result stored as 16 bits and read
   * back as such by the next). */
  void (*difference_samples)(const int16_t *src, int16_t *mean, int16_t *diff, int16_t *mdiff,
                             int16_t *out, size_t n, const SWEEP_WEIGHTS *w);

  /* The same for the first `words` whole mask words of a row (32 pixels,
   * 96 samples each), keeping only the averages and writing the motion
   * words (bit set where the squared excesses reach the threshold). */
  void (*motion_words)(const int16_t *src, int16_t *mean, int16_t *mdiff, uint32_t *thr, int words,
                       const SWEEP_WEIGHTS *w);

  /* Index of the first non-zero sample among the n at p, or n. */
  size_t (*first_nonzero)(const int16_t *p, size_t n);

  /* n pixels of packed RGB24 bytes (red first) at rgb into the samples at
   * bgr in the 14-bit scale: blue, green, red, each byte shifted left by 6. */
  void (*rgb24_samples)(const uint8_t *rgb, int16_t *bgr, size_t n);

  /* The grid match's strip (signature_grid.h): for each column shift dx
   * from -2 to 2, out[dx + 2] is the sum over `rows` rows (row r at
   * a + r * stride and b + r * stride) of the squared differences
   * (a[x] - b[x - dx])^2 over x in 0..63; b[-2 .. 65] of each row are read. */
  void (*strip_distances)(const uint8_t *a, const uint8_t *b, int stride, int rows,
                          int32_t out[5]);
} PIXEL_KERNELS;

/* The fastest set this processor runs (AMBULO_NO_AVX2 honoured), chosen once. */
const PIXEL_KERNELS *pixel_kernels(void);

/* Every set this processor runs, plainest first; *count receives how many. */
const PIXEL_KERNELS *const *pixel_kernel_sets(int *count);

#endif
