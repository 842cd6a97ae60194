/* The per-frame segmentation: a running background, the running mean of the
 * frame-to-background difference, the squared excess over that mean as the
 * motion mask, the backdrop's key colour removed, a closing and an opening,
 * then the label image and its largest component. */
#include "ambulo.h"
#include "lanes16.h"

/* Key-colour windows: hue from just short of pure green up to cyan,
 * saturated, not too dark. */
static const int KEY_HUE_START = 10012, KEY_HUE_END = 16383;
static const int KEY_SAT_START = 13106, KEY_SAT_END = 32767;
static const int KEY_VAL_START = 1638, KEY_VAL_END = 26214;
/* A pixel moves where its three squared excesses add up to this; it is not
 * of the key colour where the keyed frame's channels add up to this. */
static const int MOTION_THRESHOLD = 200, KEY_THRESHOLD = 10;

/* The colour steps as separate image operations, one pass over the frame
 * each: the way for images that are missing. */
static void segment_colour_by_steps(DRIVER_STATE *st) {
  iir_BGR16IMAGE(st->meanimg, st->srcimg, 254, 2, 8); /* background, new frame weighs 1/128 */
  abssub_BGR16IMAGE(st->diffimg, st->srcimg, st->meanimg);
  iir_BGR16IMAGE(st->mdiffimg, st->diffimg, 254, 3, 8); /* settles at 1.5 x a steady difference */
  sub_BGR16IMAGE(st->outimg, st->diffimg, st->mdiffimg);
  sqr_BGR16IMAGE(st->outimg, st->outimg);
  threshold_BGR16IMAGE2BITS(st->thrimg, st->outimg, MOTION_THRESHOLD);

  if (st->chroma == 1) {
    chroma_key_BGR16IMAGE(st->rgbimg, st->srcimg, KEY_HUE_START, KEY_HUE_END, KEY_SAT_START,
                          KEY_SAT_END, KEY_VAL_START, KEY_VAL_END);
    threshold_BGR16IMAGE2BITS(st->keyimg, st->rgbimg, KEY_THRESHOLD);
    and_BIT32IMAGE(st->minimg, st->keyimg, st->thrimg);
  } else {
    and_BIT32IMAGE(st->minimg, st->thrimg, st->thrimg);
  }
}

/* Steps 1 to 4 of the colour part on n samples: the same arithmetic as
 * iir_BGR16IMAGE, abssub_BGR16IMAGE, iir_BGR16IMAGE, sub_BGR16IMAGE and
 * sqr_BGR16IMAGE one after the other, each result stored as its low 16 bits
 * and read back as such by the next step. No sum leaves 32 bits: samples are
 * 16-bit and the weights add up to at most 257 << 8. */
void difference_samples_scalar(const Sint16 *__restrict src, Sint16 *__restrict mean,
                               Sint16 *__restrict diff, Sint16 *__restrict mdiff,
                               Sint16 *__restrict out, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const Sint32 s = src[i];
    const Sint16 m = (Sint16)((mean[i] * 254 + s * 2) >> 8);
    const Sint32 ds = s - m;
    const Sint16 d = (Sint16)(ds < 0 ? -ds : ds);
    const Sint16 md = (Sint16)((mdiff[i] * 254 + d * 3) >> 8);
    const Sint16 e = (Sint16)(d - md);
    mean[i] = m;
    diff[i] = d;
    mdiff[i] = md;
    out[i] = (Sint16)((e * e) >> 14);
  }
}

#ifdef __SSE2__
/* The eight-sample step at offset i, every value as the scalar loop gives
 * it; the averages are stored, the difference and squared excess returned.
 * - s < m compares exactly in 16 bits, and the wrapping difference of the
 *   two taken in the right order is the low 16 bits of |s - m|;
 * - d enters the second average as the signed 16-bit value it was stored as;
 * - e * e is below 2^31, so bits 14 to 29 of the product are the high
 *   2 bits of its low half and the low 14 bits of its high half. */
struct Difference8 {
  __m128i d, sq;
};
static inline Difference8 difference8_sse2(const Sint16 *__restrict src, Sint16 *__restrict mean,
                                           Sint16 *__restrict mdiff, size_t i) {
  const __m128i by8 = _mm_cvtsi32_si128(8);
  const __m128i s = _mm_loadu_si128((const __m128i *)(src + i));
  const __m128i m = weighted_sum_shift(_mm_loadu_si128((const __m128i *)(mean + i)), s,
                                       pair_weights(254, 2), by8);
  const __m128i negative = _mm_cmplt_epi16(s, m);
  const __m128i d = _mm_sub_epi16(_mm_xor_si128(_mm_sub_epi16(s, m), negative), negative);
  const __m128i md = weighted_sum_shift(_mm_loadu_si128((const __m128i *)(mdiff + i)), d,
                                        pair_weights(254, 3), by8);
  const __m128i e = _mm_sub_epi16(d, md);
  _mm_storeu_si128((__m128i *)(mean + i), m);
  _mm_storeu_si128((__m128i *)(mdiff + i), md);
  return {d, _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(e, e), 14),
                          _mm_slli_epi16(_mm_mulhi_epi16(e, e), 2))};
}

void difference_samples_sse2(const Sint16 *__restrict src, Sint16 *__restrict mean,
                             Sint16 *__restrict diff, Sint16 *__restrict mdiff,
                             Sint16 *__restrict out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Difference8 r = difference8_sse2(src, mean, mdiff, i);
    _mm_storeu_si128((__m128i *)(diff + i), r.d);
    _mm_storeu_si128((__m128i *)(out + i), r.sq);
  }
  difference_samples_scalar(src + i, mean + i, diff + i, mdiff + i, out + i, n - i);
}

/* The first `words` whole words of a row, as motion_words_avx2 does them,
 * eight samples at a time. */
static void motion_words_sse2(const Sint16 *__restrict src, Sint16 *__restrict mean,
                              Sint16 *__restrict mdiff, Uint32 *__restrict thr, int words) {
  const __m128i below = _mm_set1_epi16(MOTION_THRESHOLD - 1);
  alignas(16) Sint16 out[96];
  for (int w = 0; w < words; w++) {
    const size_t at = (size_t)96 * w;
    for (int k = 0; k < 96; k += 8) {
      _mm_store_si128((__m128i *)(out + k), difference8_sse2(src, mean, mdiff, at + k).sq);
    }
    thr[w] = threshold32_sse2(out, below, MOTION_THRESHOLD);
  }
}
#else
void difference_samples_sse2(const Sint16 *__restrict src, Sint16 *__restrict mean,
                             Sint16 *__restrict diff, Sint16 *__restrict mdiff,
                             Sint16 *__restrict out, size_t n) {
  difference_samples_scalar(src, mean, diff, mdiff, out, n);
}
#endif

#ifdef LANES16_AVX2
/* The sixteen-sample step at offset i: the eight-sample loop's arithmetic,
 * the averages stored, the difference and squared excess returned. */
struct Difference16 {
  __m256i d, sq;
};
__attribute__((target("avx2"))) static inline Difference16 difference16_avx2(
    const Sint16 *__restrict src, Sint16 *__restrict mean, Sint16 *__restrict mdiff, size_t i) {
  const __m256i mean_weights = _mm256_set1_epi32(254 | 2 << 16);
  const __m256i mdiff_weights = _mm256_set1_epi32(254 | 3 << 16);
  const __m256i s = _mm256_loadu_si256((const __m256i *)(src + i));
  const __m256i m =
      weighted_sum_shift8_avx2(_mm256_loadu_si256((const __m256i *)(mean + i)), s, mean_weights);
  const __m256i negative = _mm256_cmpgt_epi16(m, s);
  const __m256i d = _mm256_sub_epi16(_mm256_xor_si256(_mm256_sub_epi16(s, m), negative), negative);
  const __m256i md =
      weighted_sum_shift8_avx2(_mm256_loadu_si256((const __m256i *)(mdiff + i)), d, mdiff_weights);
  const __m256i e = _mm256_sub_epi16(d, md);
  _mm256_storeu_si256((__m256i *)(mean + i), m);
  _mm256_storeu_si256((__m256i *)(mdiff + i), md);
  return {d, _mm256_or_si256(_mm256_srli_epi16(_mm256_mullo_epi16(e, e), 14),
                             _mm256_slli_epi16(_mm256_mulhi_epi16(e, e), 2))};
}

__attribute__((target("avx2"))) static void difference_samples_avx2_unit(
    const Sint16 *__restrict src, Sint16 *__restrict mean, Sint16 *__restrict diff,
    Sint16 *__restrict mdiff, Sint16 *__restrict out, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const Difference16 r = difference16_avx2(src, mean, mdiff, i);
    _mm256_storeu_si256((__m256i *)(diff + i), r.d);
    _mm256_storeu_si256((__m256i *)(out + i), r.sq);
  }
  _mm256_zeroupper(); /* the tail runs legacy SSE code, slow with the upper halves in use */
  difference_samples_sse2(src + i, mean + i, diff + i, mdiff + i, out + i, n - i);
}

/* The first `words` whole words of a row: the running averages updated and
 * the motion words made, 32 pixels at a time without leaving the unit; the
 * squared excess of a word passes through a buffer in the first-level cache. */
__attribute__((target("avx2"))) static void motion_words_avx2(const Sint16 *__restrict src,
                                                              Sint16 *__restrict mean,
                                                              Sint16 *__restrict mdiff,
                                                              Uint32 *__restrict thr, int words) {
  const __m256i below = _mm256_set1_epi16(MOTION_THRESHOLD - 1);
  alignas(32) Sint16 out[96];
  for (int w = 0; w < words; w++) {
    const size_t at = (size_t)96 * w;
    for (int k = 0; k < 96; k += 16) {
      _mm256_store_si256((__m256i *)(out + k), difference16_avx2(src, mean, mdiff, at + k).sq);
    }
    thr[w] = threshold32_avx2(out, below, MOTION_THRESHOLD);
  }
  _mm256_zeroupper();
}
#endif

/* The running averages and the motion words of a row's first `words` whole
 * words in the vector unit; returns how many it did (none without one). */
static int motion_words(const Sint16 *src, Sint16 *mean, Sint16 *mdiff, Uint32 *thr, int words) {
#ifdef LANES16_AVX2
  if (have_avx2()) {
    motion_words_avx2(src, mean, mdiff, thr, words);
    return words;
  }
#endif
#ifdef __SSE2__
  motion_words_sse2(src, mean, mdiff, thr, words);
  return words;
#else
  return 0;
#endif
}

void difference_samples_avx2(const Sint16 *__restrict src, Sint16 *__restrict mean,
                             Sint16 *__restrict diff, Sint16 *__restrict mdiff,
                             Sint16 *__restrict out, size_t n) {
#ifdef LANES16_AVX2
  if (have_avx2()) return difference_samples_avx2_unit(src, mean, diff, mdiff, out, n);
#endif
  difference_samples_sse2(src, mean, diff, mdiff, out, n);
}

void difference_samples(const Sint16 *__restrict src, Sint16 *__restrict mean,
                        Sint16 *__restrict diff, Sint16 *__restrict mdiff, Sint16 *__restrict out,
                        size_t n) {
  difference_samples_avx2(src, mean, diff, mdiff, out, n);
}

/* The colour part in one sweep over the frame, 32 pixels (one mask word) at
 * a time, so that the samples of a word never leave the first-level cache.
 * Only what later frames and steps read is stored: the two running averages
 * and the motion and foreground masks. The difference and the squared
 * excess live in a word's scratch buffers, and the key colour is tested
 * only where something moves, because a word without motion gives an empty
 * foreground word whatever its colour. The images that only views show
 * (diffimg, outimg, rgbimg) are made when their view is drawn, by
 * make_view_image; keyimg is left as it is. Every stored value is the one
 * segment_colour_by_steps stores. All images have the frame's size. */
void segment_colour(DRIVER_STATE *st) {
  const bool chroma = st->chroma == 1;
  const BGR16IMAGE *colour[] = {st->srcimg, st->meanimg, st->mdiffimg};
  const BIT32IMAGE *masks[] = {st->thrimg, st->minimg};
  for (const BGR16IMAGE *img : colour) {
    if (!img || !img->bgr) return segment_colour_by_steps(st);
  }
  for (const BIT32IMAGE *img : masks) {
    if (!img || !img->bits) return segment_colour_by_steps(st);
  }

  static const KEY_WINDOWS win = make_KEY_WINDOWS(KEY_HUE_START, KEY_HUE_END, KEY_SAT_START,
                                                  KEY_SAT_END, KEY_VAL_START, KEY_VAL_END);
  alignas(16) Sint16 diff[96], out[96];
  const int w = st->srcimg->w, l = st->thrimg->l;
  for (int y = 0; y < st->srcimg->h; y++) {
    const size_t row = (size_t)w * 3 * y;
    const Sint16 *src = st->srcimg->bgr + row;
    Sint16 *mean = st->meanimg->bgr + row, *mdiff = st->mdiffimg->bgr + row;
    Uint32 *thr = st->thrimg->bits + (size_t)l * y;
    Uint32 *min = st->minimg->bits + (size_t)l * y;
    int i = motion_words(src, mean, mdiff, thr, w / 32);
    for (; i < l; i++) {
      const int x = 32 * i, n = w - x < 32 ? w - x : 32;
      const size_t at = (size_t)x * 3;
      difference_samples(src + at, mean + at, diff, mdiff + at, out, (size_t)n * 3);
      threshold_BGR16ROW2BITS(&thr[i], out, n, MOTION_THRESHOLD);
    }
    for (i = 0; i < l; i++) {
      min[i] = thr[i];
      if (chroma && thr[i]) {
        const int x = 32 * i, n = w - x < 32 ? w - x : 32;
        Uint32 key = 0;
        key_BGR16PIXELS(out, src + (size_t)x * 3, n, &win); /* the keyed pixels, reusing out */
        threshold_BGR16ROW2BITS(&key, out, n, KEY_THRESHOLD);
        min[i] &= key;
      }
    }
  }
}

/* The image the selected view shows, when it is one the sweep leaves out:
 * made from the frame and the running averages exactly as the separate
 * operations make it. */
void make_view_image(DRIVER_STATE *st) {
  switch (st->dimg) {
    case 2:
      abssub_BGR16IMAGE(st->diffimg, st->srcimg, st->meanimg);
      break;
    case 4:
      abssub_BGR16IMAGE(st->diffimg, st->srcimg, st->meanimg);
      sub_BGR16IMAGE(st->outimg, st->diffimg, st->mdiffimg);
      sqr_BGR16IMAGE(st->outimg, st->outimg);
      break;
    case 6:
      if (st->chroma == 1)
        chroma_key_BGR16IMAGE(st->rgbimg, st->srcimg, KEY_HUE_START, KEY_HUE_END, KEY_SAT_START,
                              KEY_SAT_END, KEY_VAL_START, KEY_VAL_END);
      break;
    default:
      break;
  }
}

void run_pipeline(DRIVER_STATE *st) {
  const int r = st->mradius;
  segment_colour(st);

  dilate_BIT32IMAGE(st->dleimg, st->minimg, r); /* closing */
  erode_BIT32IMAGE(st->eroimg, st->dleimg, r);
  erode_BIT32IMAGE(st->eroimg2, st->eroimg, r); /* opening */
  dilate_BIT32IMAGE(st->dleimg2, st->eroimg2, r);

  free_GS16IMAGE(st->gsimg);
  st->gsimg = BIT32IMAGE_to_GS16IMAGE(st->dleimg2);
  if (!st->gsimg) st->ccares->count = 0; /* no label image: nothing to follow this frame */
  cca_GS16IMAGE(st->gsimg, st->ccares);
  st->largest = largest_component(st->ccares);
}

int largest_component(const CCAOBJS *cco) {
  int best = 0;
  Uint32 best_area = 0;
  for (int i = 0; i < cco->count; i++) {
    if (cco->comps[i].area > best_area) {
      best = i;
      best_area = cco->comps[i].area;
    }
  }
  return best;
}
