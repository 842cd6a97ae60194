/* bgr16 — colour image records and operations.
 *
 * Colour images hold three signed 16-bit channels a pixel (blue, green, red),
 * usually in the 14-bit scale of the video frames (0..16320). Every sample is
 * widened to 32 bits, computed on and stored back as its low 16 bits; shifts
 * are arithmetic and divisions truncate toward zero.
 *
 * The element-wise operations are each a single flat pass over the 3*w*h
 * values of the destination, written through one helper (each_value) whose
 * loop the compiler vectorises; the destination may be one of the sources
 * because every value is read before its own slot is written. The running
 * average and the keying, which run on every frame, take the fastest kernel
 * set (pixel_kernels.h).
 *
 * Hue, saturation and value come from one helper (hsv_terms, in
 * kernels_internal.h) used both by BGR16IMAGE_TO_HSV16IMAGE and by the
 * keying, so the two always agree; the conversion divides (hsv_sat,
 * hsv_hue), the keying decides the same windows without dividing.
 *
 * Images with negative channels are outside the colour-space domain; they
 * still give a defined result: a pixel whose value (largest channel) is 0
 * gets saturation 0, and no other divisor can be 0 (see hsv_terms).
 */
#include "bgr16.h"

#include <cstddef>
#include <cstdio>

#include "create_image.h"
#include "kernels_internal.h"

BGR16IMAGE *create_BGR16IMAGE(uint16_t w, uint16_t h) {
  return create_image<BGR16IMAGE, int16_t>(w, h, w, 3, &BGR16IMAGE::bgr);
}

void free_BGR16IMAGE(BGR16IMAGE *img) {
  if (img) free_image(img, &BGR16IMAGE::bgr, img->w, 3);
}

HSV16IMAGE *create_HSV16IMAGE(uint16_t w, uint16_t h) {
  return create_image<HSV16IMAGE, int16_t>(w, h, w, 3, &HSV16IMAGE::hsv);
}

void free_HSV16IMAGE(HSV16IMAGE *img) {
  if (img) free_image(img, &HSV16IMAGE::hsv, img->w, 3);
}

/* ---- element-wise arithmetic ------------------------------------------- */

/* Number of samples in a colour or hue-saturation-value image. */
template <typename Image>
static size_t value_count(const Image *img) {
  return (size_t)img->w * img->h * 3;
}

/* res[i] = op(A[i], B[i]) for every value of res, stored as the low 16 bits.
 * One flat loop without branches, so that it vectorises. */
template <typename Op>
static inline void each_value(BGR16IMAGE *res, const BGR16IMAGE *A, const BGR16IMAGE *B, Op op) {
  if (!res || !res->bgr || !A || !A->bgr || !B || !B->bgr) return;
  const size_t n = value_count(res);
  int16_t *r = res->bgr;
  const int16_t *a = A->bgr, *b = B->bgr;
  for (size_t i = 0; i < n; i++) r[i] = (int16_t)op((int32_t)a[i], (int32_t)b[i]);
}

void sub_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, const BGR16IMAGE *B) {
  each_value(res, A, B, [](int32_t a, int32_t b) { return a - b; });
}

void abssub_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, const BGR16IMAGE *B) {
  each_value(res, A, B, [](int32_t a, int32_t b) {
    const int32_t d = a - b;
    return d < 0 ? -d : d;
  });
}

void min_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, const BGR16IMAGE *B) {
  each_value(res, A, B, [](int32_t a, int32_t b) { return a < b ? a : b; });
}

void iir_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int32_t cR, int32_t cA, int32_t cS) {
  /* res is its own previous state; see the kernels' iir_samples. */
  if (!res || !res->bgr || !A || !A->bgr) return;
  pixel_kernels()->iir_samples(res->bgr, A->bgr, value_count(res), cR, cA, cS);
}

void sqr_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A) {
  each_value(res, A, A, [](int32_t a, int32_t) { return (a * a) >> 14; });
}

void threshold_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int32_t cT) {
  if (!res || !res->bgr || !A || !A->bgr) return;
  const size_t n = value_count(res);
  int16_t *r = res->bgr;
  const int16_t *a = A->bgr;
  for (size_t i = 0; i < n; i += 3) {
    const int32_t s = (int32_t)a[i] + a[i + 1] + a[i + 2];
    const int16_t m = (int16_t)(255 * (s >= cT));
    r[i] = m;
    r[i + 1] = m;
    r[i + 2] = m;
  }
}

/* ---- square-window morphology ------------------------------------------- */

/* Dilation (any window value > 0 gives 255) and erosion (any window value
 * == 0 gives 0) of each channel separately over the (2r+1)-square window.
 * Loop bounds come from res, the source is addressed with its own width;
 * the band of width r along the edges of res is not written. A negative r
 * writes nothing. */
template <bool kDilate>
static void morph_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int r) {
  if (!res || !res->bgr || !A || !A->bgr || r < 0) return;
  const int w = res->w, h = res->h;
  if (r >= h - r || r >= w - r) return;
  const size_t sw = A->w, span = 2 * (size_t)r + 1;
  for (int y = r; y < h - r; y++) {
    int16_t *out = res->bgr + ((size_t)y * w + r) * 3;
    for (int x = r; x < w - r; x++) {
      const int16_t *corner = A->bgr + ((size_t)(y - r) * sw + (x - r)) * 3;
      for (int c = 0; c < 3; c++) {
        bool hit = false;
        for (size_t dy = 0; dy < span && !hit; dy++) {
          const int16_t *p = corner + dy * sw * 3 + c;
          for (size_t dx = 0; dx < span; dx++) hit |= kDilate ? p[3 * dx] > 0 : p[3 * dx] == 0;
        }
        *out++ = hit == kDilate ? 255 : 0;
      }
    }
  }
}

void dilate_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int Sr) {
  morph_BGR16IMAGE<true>(res, A, Sr);
}

void erode_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int Sr) {
  morph_BGR16IMAGE<false>(res, A, Sr);
}

/* ---- hue, saturation, value -------------------------------------------- */

/* Saturation span * 32767 / val; a value of 0 (only with negative channels
 * beside it) gives 0 instead of dividing by zero. */
static inline int32_t hsv_sat(const HsvTerms &t) { return t.val != 0 ? t.span * 32767 / t.val : 0; }

static inline int32_t hsv_hue(const HsvTerms &t) {
  return t.span != 0 ? t.hnum / t.span + t.hoff : 0;
}

void BGR16IMAGE_TO_HSV16IMAGE(HSV16IMAGE *res, const BGR16IMAGE *A) {
  if (!res || !res->hsv || !A || !A->bgr) return;
  const size_t n = value_count(res);
  const int16_t *a = A->bgr;
  int16_t *o = res->hsv;
  for (size_t i = 0; i < n; i += 3) {
    const HsvTerms t = hsv_terms(a[i], a[i + 1], a[i + 2]);
    o[i] = (int16_t)hsv_hue(t);
    o[i + 1] = (int16_t)hsv_sat(t);
    o[i + 2] = (int16_t)t.val;
  }
}

/* The reverse conversion. Sector = (H / 5461) % 6 in truncating arithmetic,
 * fraction F = 6 * (H - 5461 * sector). Everything is computed in 64 bits:
 * for hues 0..32765 and saturations and values of the usual scales this is
 * exactly the 32-bit result, and for the rest nothing overflows. Hues 32766
 * and 32767 (and -32768..-32766, -5460..-1) land in sector 0 with a fraction
 * outside 0..32760; what they give is what this 64-bit computation gives,
 * stored as its low 16 bits. Hues -32765..-5461 give a negative sector,
 * which is reported and leaves the destination pixel unchanged. */
void HSV16IMAGE_TO_BGR16IMAGE(BGR16IMAGE *res, const HSV16IMAGE *A) {
  if (!res || !res->bgr || !A || !A->hsv) return;
  const size_t n = value_count(res);
  const int16_t *a = A->hsv;
  int16_t *o = res->bgr;
  for (size_t i = 0; i < n; i += 3) {
    const int64_t H = a[i], S = a[i + 1], V = a[i + 2];
    const int64_t sector = (H / 5461) % 6;
    if (sector < 0) {
      fprintf(stderr, "regHi = %hd\n", (int16_t)sector);
      continue;
    }
    const int64_t F = 6 * (H - 5461 * sector);
    const int16_t P = (int16_t)(((32767 - S) * V) >> 15);
    const int16_t Q = (int16_t)((V * (32767 - ((S * F) >> 15))) >> 15);
    const int16_t T = (int16_t)((V * (32767 - ((S * (32767 - F)) >> 15))) >> 15);
    const int16_t v = (int16_t)V;
    int16_t b, g, r;
    switch (sector) {
      case 0:
        b = P, g = T, r = v;
        break;
      case 1:
        b = P, g = v, r = Q;
        break;
      case 2:
        b = T, g = v, r = P;
        break;
      case 3:
        b = v, g = Q, r = P;
        break;
      case 4:
        b = v, g = P, r = T;
        break;
      default:
        b = Q, g = P, r = v;
        break;
    }
    o[i] = b;
    o[i + 1] = g;
    o[i + 2] = r;
  }
}

void blue_BGR16IMAGE(BGR16IMAGE *res) {
  if (!res || !res->bgr) return;
  const size_t n = value_count(res);
  int16_t *o = res->bgr;
  for (size_t i = 0; i < n; i += 3) o[i + 1] = o[i + 2] = 0;
}

/* ---- keying -------------------------------------------------------------- */

KEY_WINDOWS make_KEY_WINDOWS(int start_hue, int end_hue, int start_sat, int end_sat, int start_val,
                             int end_val) {
  return KEY_WINDOWS{(int16_t)start_hue, (int16_t)end_hue,   (int16_t)start_sat,
                     (int16_t)end_sat,   (int16_t)start_val, (int16_t)end_val};
}

/* The keying decides the windows without dividing (see quotient_at_least in
 * kernels_internal.h), in the fastest kernel set. */
void key_BGR16PIXELS(int16_t *res, const int16_t *A, size_t n, const KEY_WINDOWS *win) {
  pixel_kernels()->key_pixels(res, A, n, win);
}

/* Blanks every pixel whose hue, saturation and value all lie in the
 * inclusive windows and copies the others. */
void chroma_key_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int start_hue, int end_hue,
                           int start_sat, int end_sat, int start_val, int end_val) {
  if (!res || !res->bgr || !A || !A->bgr) return;
  const KEY_WINDOWS win =
      make_KEY_WINDOWS(start_hue, end_hue, start_sat, end_sat, start_val, end_val);
  key_BGR16PIXELS(res->bgr, A->bgr, (size_t)res->w * res->h, &win);
}
