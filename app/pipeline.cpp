/* The per-frame segmentation: a running background, the running mean of the
 * frame-to-background difference, the squared excess over that mean as the
 * motion mask, the backdrop's key colour removed, a closing and an opening,
 * then the label image and its largest component. */
#include <cstring>

#include "ambulo.h"
#include "lanes16.h"

/* Key-colour windows: hue from just short of pure green up to cyan,
 * saturated, not too dark. */
static const int KEY_HUE_START = 10012, KEY_HUE_END = 16383;
static const int KEY_SAT_START = 13106, KEY_SAT_END = 32767;
static const int KEY_VAL_START = 1638, KEY_VAL_END = 26214;

/* The colour steps as separate image operations, one pass over the frame
 * each: the way for images that are missing. */
static void segment_colour_by_steps(DRIVER_STATE *st) {
  iir_BGR16IMAGE(st->meanimg, st->srcimg, 254, 2, 8); /* background, new frame weighs 1/128 */
  abssub_BGR16IMAGE(st->diffimg, st->srcimg, st->meanimg);
  iir_BGR16IMAGE(st->mdiffimg, st->diffimg, 254, 3, 8); /* settles at 1.5 x a steady difference */
  sub_BGR16IMAGE(st->outimg, st->diffimg, st->mdiffimg);
  sqr_BGR16IMAGE(st->outimg, st->outimg);
  threshold_BGR16IMAGE2BITS(st->thrimg, st->outimg, 200);

  if (st->chroma == 1) {
    chroma_key_BGR16IMAGE(st->rgbimg, st->srcimg, KEY_HUE_START, KEY_HUE_END, KEY_SAT_START,
                          KEY_SAT_END, KEY_VAL_START, KEY_VAL_END);
    threshold_BGR16IMAGE2BITS(st->keyimg, st->rgbimg, 10);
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
/* Eight samples at a time, every value as the scalar loop gives it:
 * - s < m compares exactly in 16 bits, and the wrapping difference of the
 *   two taken in the right order is the low 16 bits of |s - m|;
 * - d enters the second average as the signed 16-bit value it was stored as;
 * - e * e is below 2^31, so bits 14 to 29 of the product are the high
 *   2 bits of its low half and the low 14 bits of its high half. */
void difference_samples(const Sint16 *__restrict src, Sint16 *__restrict mean,
                        Sint16 *__restrict diff, Sint16 *__restrict mdiff, Sint16 *__restrict out,
                        size_t n) {
  const __m128i mean_weights = pair_weights(254, 2);
  const __m128i mdiff_weights = pair_weights(254, 3);
  const __m128i by8 = _mm_cvtsi32_si128(8);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i s = _mm_loadu_si128((const __m128i *)(src + i));
    const __m128i m =
        weighted_sum_shift(_mm_loadu_si128((const __m128i *)(mean + i)), s, mean_weights, by8);
    const __m128i negative = _mm_cmplt_epi16(s, m);
    const __m128i d = _mm_sub_epi16(_mm_xor_si128(_mm_sub_epi16(s, m), negative), negative);
    const __m128i md =
        weighted_sum_shift(_mm_loadu_si128((const __m128i *)(mdiff + i)), d, mdiff_weights, by8);
    const __m128i e = _mm_sub_epi16(d, md);
    const __m128i sq = _mm_or_si128(_mm_srli_epi16(_mm_mullo_epi16(e, e), 14),
                                    _mm_slli_epi16(_mm_mulhi_epi16(e, e), 2));
    _mm_storeu_si128((__m128i *)(mean + i), m);
    _mm_storeu_si128((__m128i *)(diff + i), d);
    _mm_storeu_si128((__m128i *)(mdiff + i), md);
    _mm_storeu_si128((__m128i *)(out + i), sq);
  }
  difference_samples_scalar(src + i, mean + i, diff + i, mdiff + i, out + i, n - i);
}
#else
void difference_samples(const Sint16 *__restrict src, Sint16 *__restrict mean,
                        Sint16 *__restrict diff, Sint16 *__restrict mdiff, Sint16 *__restrict out,
                        size_t n) {
  difference_samples_scalar(src, mean, diff, mdiff, out, n);
}
#endif

/* The colour part in one sweep over the frame, a row at a time, so that each
 * row's samples are still in the cache for the masks. Leaves every image as
 * segment_colour_by_steps does; all images have the frame's size. */
void segment_colour(DRIVER_STATE *st) {
  const bool chroma = st->chroma == 1;
  BGR16IMAGE *colour[] = {st->srcimg,   st->meanimg, st->diffimg,
                          st->mdiffimg, st->outimg,  chroma ? st->rgbimg : st->srcimg};
  BIT32IMAGE *masks[] = {st->thrimg, chroma ? st->keyimg : st->thrimg, st->minimg};
  for (const BGR16IMAGE *img : colour) {
    if (!img || !img->bgr) return segment_colour_by_steps(st);
  }
  for (const BIT32IMAGE *img : masks) {
    if (!img || !img->bits) return segment_colour_by_steps(st);
  }

  static const KEY_WINDOWS win = make_KEY_WINDOWS(KEY_HUE_START, KEY_HUE_END, KEY_SAT_START,
                                                  KEY_SAT_END, KEY_VAL_START, KEY_VAL_END);
  const int w = st->srcimg->w, l = st->thrimg->l;
  const size_t n = (size_t)w * 3;
  for (int y = 0; y < st->srcimg->h; y++) {
    const size_t at = n * y;
    Uint32 *thr = st->thrimg->bits + (size_t)l * y;
    Uint32 *min = st->minimg->bits + (size_t)l * y;
    difference_samples(st->srcimg->bgr + at, st->meanimg->bgr + at, st->diffimg->bgr + at,
                       st->mdiffimg->bgr + at, st->outimg->bgr + at, n);
    threshold_BGR16ROW2BITS(thr, st->outimg->bgr + at, w, 200);
    if (chroma) {
      Uint32 *key = st->keyimg->bits + (size_t)l * y;
      key_BGR16PIXELS(st->rgbimg->bgr + at, st->srcimg->bgr + at, w, &win);
      threshold_BGR16ROW2BITS(key, st->rgbimg->bgr + at, w, 10);
      for (int i = 0; i < l; i++) min[i] = key[i] & thr[i];
    } else {
      memcpy(min, thr, sizeof(Uint32) * l);
    }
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
