/* bgr16 — colour image records and operations.
 *
 * Colour images hold three signed 16-bit channels a pixel (blue, green, red),
 * usually in the 14-bit scale of the video frames (0..16320). Every sample is
 * widened to 32 bits, computed on and stored back as its low 16 bits; shifts
 * are arithmetic and divisions truncate toward zero.
 *
 * The element-wise operations run on every frame, so each one is a single
 * flat pass over the 3*w*h values of the destination written through one
 * helper (each_value) whose loop the compiler vectorises; the destination may
 * be one of the sources because every value is read before its own slot is
 * written.
 *
 * Hue, saturation and value come from one helper (hsv_terms) used both by
 * BGR16IMAGE_TO_HSV16IMAGE and by the keying, so the two always agree; the
 * conversion divides (hsv_sat, hsv_hue), the keying decides the same windows
 * without dividing (see quotient_at_least below).
 *
 * Images with negative channels are outside the colour-space domain; they
 * still give a defined result: a pixel whose value (largest channel) is 0
 * gets saturation 0, and no other divisor can be 0 (see hsv_terms).
 */
#include "bgr16.h"

#include <cstddef>
#include <cstdio>

#include "create_image.h"
#include "lanes16.h"

BGR16IMAGE *create_BGR16IMAGE(Uint16 w, Uint16 h) {
  return create_image<BGR16IMAGE, Sint16>(w, h, w, 3, &BGR16IMAGE::bgr);
}

void free_BGR16IMAGE(BGR16IMAGE *img) { free_image(img, &BGR16IMAGE::bgr); }

HSV16IMAGE *create_HSV16IMAGE(Uint16 w, Uint16 h) {
  return create_image<HSV16IMAGE, Sint16>(w, h, w, 3, &HSV16IMAGE::hsv);
}

void free_HSV16IMAGE(HSV16IMAGE *img) { free_image(img, &HSV16IMAGE::hsv); }

/* ---- surfaces ---------------------------------------------------------- */

static bool is_bgrx_surface(const SDL_Surface *s) {
  return s && s->format && s->format->BytesPerPixel == 4;
}

BGR16IMAGE *convert_BGR16IMAGE(SDL_Surface *srcimg) {
  if (!is_bgrx_surface(srcimg)) return NULL;
  BGR16IMAGE *img = create_BGR16IMAGE((Uint16)srcimg->w, (Uint16)srcimg->h);
  if (!img) return NULL;
  if (!srcimg->pixels) { /* an unlocked hardware surface: nothing to read */
    free_BGR16IMAGE(img);
    return NULL;
  }
  Sint16 *out = img->bgr;
  for (Uint32 y = 0; y < img->h; y++) {
    const Uint8 *row = (const Uint8 *)srcimg->pixels + (size_t)srcimg->pitch * y;
    for (Uint32 x = 0; x < img->w; x++, out += 3) {
      out[0] = row[4 * x + 0];
      out[1] = row[4 * x + 1];
      out[2] = row[4 * x + 2];
    }
  }
  return img;
}

void draw_BGR16IMAGE(const BGR16IMAGE *img, SDL_Surface *surf, Sint8 rshift) {
  if (!img || !img->bgr || !is_bgrx_surface(surf) || !surf->pixels) return;
  const Sint16 *in = img->bgr;
  for (Uint32 y = 0; y < img->h; y++) {
    Uint8 *row = (Uint8 *)surf->pixels + (size_t)surf->pitch * y;
    for (Uint32 x = 0; x < img->w; x++, in += 3) {
      for (int k = 0; k < 3; k++) { /* byte 3 is left alone */
        const Sint32 v = (Sint32)in[k] >> rshift;
        row[4 * x + k] = (Uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
}

/* ---- element-wise arithmetic ------------------------------------------- */

/* Number of samples in a colour or hue-saturation-value image, counted in
 * 32 bits as its buffer was. */
template <typename Image>
static size_t value_count(const Image *img) {
  return (Uint32)img->w * img->h * 3;
}

/* res[i] = op(A[i], B[i]) for every value of res, stored as the low 16 bits.
 * One flat loop without branches, so that it vectorises. */
template <typename Op>
static inline void each_value(BGR16IMAGE *res, const BGR16IMAGE *A, const BGR16IMAGE *B, Op op) {
  if (!res || !res->bgr || !A || !A->bgr || !B || !B->bgr) return;
  const size_t n = value_count(res);
  Sint16 *r = res->bgr;
  const Sint16 *a = A->bgr, *b = B->bgr;
  for (size_t i = 0; i < n; i++) r[i] = (Sint16)op((Sint32)a[i], (Sint32)b[i]);
}

void sub_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, const BGR16IMAGE *B) {
  each_value(res, A, B, [](Sint32 a, Sint32 b) { return a - b; });
}

void abssub_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, const BGR16IMAGE *B) {
  each_value(res, A, B, [](Sint32 a, Sint32 b) {
    const Sint32 d = a - b;
    return d < 0 ? -d : d;
  });
}

void min_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, const BGR16IMAGE *B) {
  each_value(res, A, B, [](Sint32 a, Sint32 b) { return a < b ? a : b; });
}

void iir_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, Sint32 cR, Sint32 cA, Sint32 cS) {
  /* res is its own previous state. The weighted sum wraps at 32 bits (done
   * unsigned, so that wrapping is defined) and the shift is arithmetic, so a
   * negative sum rounds toward minus infinity. cS is 0..31. */
  const auto step = [cR, cA, cS](Sint32 prev, Sint32 a) {
    const Sint32 t = (Sint32)((Uint32)prev * (Uint32)cR + (Uint32)a * (Uint32)cA);
    return t >> cS;
  };
#ifdef __SSE2__
  /* 16-bit weights: eight values at a time, the same sums (see
   * weighted_sum_shift), then the plain loop for the last few */
  if (res && res->bgr && A && A->bgr && cR == (Sint16)cR && cA == (Sint16)cA) {
    const size_t n = value_count(res);
    Sint16 *r = res->bgr;
    const Sint16 *a = A->bgr;
    const __m128i weights = pair_weights((Sint16)cR, (Sint16)cA), shift = _mm_cvtsi32_si128(cS);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m128i prev = _mm_loadu_si128((const __m128i *)(r + i));
      const __m128i src = _mm_loadu_si128((const __m128i *)(a + i));
      _mm_storeu_si128((__m128i *)(r + i), weighted_sum_shift(prev, src, weights, shift));
    }
    for (; i < n; i++) r[i] = (Sint16)step(r[i], a[i]);
    return;
  }
#endif
  each_value(res, res, A, step);
}

void sqr_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A) {
  each_value(res, A, A, [](Sint32 a, Sint32) { return (a * a) >> 14; });
}

void threshold_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, Sint32 cT) {
  if (!res || !res->bgr || !A || !A->bgr) return;
  const size_t n = value_count(res);
  Sint16 *r = res->bgr;
  const Sint16 *a = A->bgr;
  for (size_t i = 0; i < n; i += 3) {
    const Sint32 s = (Sint32)a[i] + a[i + 1] + a[i + 2];
    const Sint16 m = (Sint16)(255 * (s >= cT));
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
    Sint16 *out = res->bgr + ((size_t)y * w + r) * 3;
    for (int x = r; x < w - r; x++) {
      const Sint16 *corner = A->bgr + ((size_t)(y - r) * sw + (x - r)) * 3;
      for (int c = 0; c < 3; c++) {
        bool hit = false;
        for (size_t dy = 0; dy < span && !hit; dy++) {
          const Sint16 *p = corner + dy * sw * 3 + c;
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

/* Everything of one pixel's hue, saturation and value short of the two
 * divisions: val is the largest channel, span = val - smallest, and the hue
 * is hnum / span + hoff. The cases are tried in this order with strict
 * comparisons; ties fall as the order makes them (red = green above blue is
 * green's case, red = blue above green is blue's case).
 *
 * In the three coloured cases span > 0 whatever the channels' signs, so the
 * hue divisor is never 0; greys (and green = blue >= red) have span 0, hue 0
 * and saturation 0. All products fit in 32 bits for any 16-bit channels:
 * |hnum| <= 5461 * 65535 and span * 32767 <= 65535 * 32767 < 2^31. */
struct HsvTerms {
  Sint32 val, span, hnum, hoff;
};

static inline HsvTerms hsv_terms(Sint32 b, Sint32 g, Sint32 r) {
  if (r > g && r > b) {
    if (g < b) return {r, r - g, 5461 * (g - b), 32767};
    return {r, r - b, 5461 * (g - b), 0};
  }
  if (g > b) {
    const Sint32 m = r <= b ? r : b;
    return {g, g - m, 5461 * (b - r), 10922};
  }
  if (b > g) {
    const Sint32 m = r <= g ? r : g;
    return {b, b - m, 5461 * (r - g), 21845};
  }
  return {b, 0, 0, 0};
}

/* Saturation span * 32767 / val; a value of 0 (only with negative channels
 * beside it) gives 0 instead of dividing by zero. */
static inline Sint32 hsv_sat(const HsvTerms &t) { return t.val != 0 ? t.span * 32767 / t.val : 0; }

static inline Sint32 hsv_hue(const HsvTerms &t) {
  return t.span != 0 ? t.hnum / t.span + t.hoff : 0;
}

void BGR16IMAGE_TO_HSV16IMAGE(HSV16IMAGE *res, const BGR16IMAGE *A) {
  if (!res || !res->hsv || !A || !A->bgr) return;
  const size_t n = value_count(res);
  const Sint16 *a = A->bgr;
  Sint16 *o = res->hsv;
  for (size_t i = 0; i < n; i += 3) {
    const HsvTerms t = hsv_terms(a[i], a[i + 1], a[i + 2]);
    o[i] = (Sint16)hsv_hue(t);
    o[i + 1] = (Sint16)hsv_sat(t);
    o[i + 2] = (Sint16)t.val;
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
  const Sint16 *a = A->hsv;
  Sint16 *o = res->bgr;
  for (size_t i = 0; i < n; i += 3) {
    const Sint64 H = a[i], S = a[i + 1], V = a[i + 2];
    const Sint64 sector = (H / 5461) % 6;
    if (sector < 0) {
      fprintf(stderr, "regHi = %hd\n", (Sint16)sector);
      continue;
    }
    const Sint64 F = 6 * (H - 5461 * sector);
    const Sint16 P = (Sint16)(((32767 - S) * V) >> 15);
    const Sint16 Q = (Sint16)((V * (32767 - ((S * F) >> 15))) >> 15);
    const Sint16 T = (Sint16)((V * (32767 - ((S * (32767 - F)) >> 15))) >> 15);
    const Sint16 v = (Sint16)V;
    Sint16 b, g, r;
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
  Sint16 *o = res->bgr;
  for (size_t i = 0; i < n; i += 3) o[i + 1] = o[i + 2] = 0;
}

/* ---- keying -------------------------------------------------------------- */

/* The keying asks only whether trunc(N / D) lies in a window, and that can be
 * decided without dividing. For D > 0 and an integer k:
 *
 *   trunc(N / D) >= k   <=>   N >= k * D            when k > 0,
 *                             N > (k - 1) * D       when k <= 0;
 *   trunc(N / D) <= k   <=>   N < (k + 1) * D       when k >= 0,
 *                             N <= k * D            when k < 0.
 *
 * (For N >= 0 the quotient is floor(N / D); for N < 0 it is ceil(N / D),
 * never positive.) A negative divisor is folded in by negating both N and D,
 * which leaves a truncated quotient unchanged. So every pixel costs a few
 * multiplications and comparisons and no branches, and the loop vectorises.
 *
 * All products stay inside 32 bits: the saturation divisor is the value
 * (|D| <= 32768) and its bounds are 16-bit; the hue quotient lies within
 * +-5461 (its numerator is 5461 times a difference no larger than the span),
 * so its bounds can be clamped to +-5462 without changing any decision. */
static inline bool quotient_at_least(Sint32 N, Sint32 D, Sint32 k) {
  const Sint32 kd = k * D;
  return ((k > 0) & (N >= kd)) | ((k <= 0) & (N > kd - D));
}

static inline bool quotient_at_most(Sint32 N, Sint32 D, Sint32 k) {
  const Sint32 kd = k * D;
  return ((k >= 0) & (N < kd + D)) | ((k < 0) & (N <= kd));
}

static inline Sint32 clamp_hue_bound(Sint32 k) { return k < -5462 ? -5462 : k > 5462 ? 5462 : k; }

KEY_WINDOWS make_KEY_WINDOWS(int start_hue, int end_hue, int start_sat, int end_sat, int start_val,
                             int end_val) {
  return KEY_WINDOWS{(Sint16)start_hue, (Sint16)end_hue,   (Sint16)start_sat,
                     (Sint16)end_sat,   (Sint16)start_val, (Sint16)end_val};
}

/* Whether the pixel's hue, saturation and value all lie in the windows:
 * exactly hsv_sat and hsv_hue of hsv_terms compared with the bounds. */
static inline bool in_key_windows(Sint32 b, Sint32 g, Sint32 r, const KEY_WINDOWS &win) {
  const HsvTerms t = hsv_terms(b, g, r);
  /* saturation span * 32767 / val, 0 when val is 0 */
  const Sint32 sn = t.val > 0 ? t.span * 32767 : t.val < 0 ? -t.span * 32767 : 0;
  const Sint32 sd = t.val > 0 ? t.val : t.val < 0 ? -t.val : 1;
  /* hue hnum / span + hoff; span is never negative, 0 only with hue 0 */
  const Sint32 hn = t.hnum, hd = t.span == 0 ? 1 : t.span;
  const bool val_in = (win.start_val <= t.val) & (t.val <= win.end_val);
  const bool sat_in =
      quotient_at_least(sn, sd, win.start_sat) && quotient_at_most(sn, sd, win.end_sat);
  const bool hue_in = quotient_at_least(hn, hd, clamp_hue_bound(win.start_hue - t.hoff)) &&
                      quotient_at_most(hn, hd, clamp_hue_bound(win.end_hue - t.hoff));
  return val_in & sat_in & hue_in;
}

void key_BGR16PIXELS_scalar(Sint16 *res, const Sint16 *A, size_t n, const KEY_WINDOWS *win) {
  const KEY_WINDOWS w = *win;
  for (size_t i = 0; i < 3 * n; i += 3) {
    const Sint16 b = A[i], g = A[i + 1], r = A[i + 2];
    const Sint16 keep = (Sint16)(in_key_windows(b, g, r, w) - 1); /* 0 or all ones */
    res[i] = b & keep;
    res[i + 1] = g & keep;
    res[i + 2] = r & keep;
  }
}

#ifdef __SSE2__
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
  static const Sint32 offsets[4] = {0, 10922, 21845, 32767};
  KeyConsts c;
  for (int i = 0; i < 4; i++) {
    c.hue_k0[i] = _mm_set1_epi16((Sint16)clamp_hue_bound(w.start_hue - offsets[i]));
    c.hue_k1[i] = _mm_set1_epi16((Sint16)clamp_hue_bound(w.end_hue - offsets[i]));
  }
  c.sat_k0 = _mm_set1_epi16((Sint16)w.start_sat);
  c.sat_k1 = _mm_set1_epi16((Sint16)w.end_sat);
  c.sat_k0_le0 = _mm_set1_epi32(w.start_sat <= 0 ? -1 : 0);
  c.sat_k1_ge0 = _mm_set1_epi32(w.end_sat >= 0 ? -1 : 0);
  c.val0 = _mm_set1_epi16((Sint16)w.start_val);
  c.val1 = _mm_set1_epi16((Sint16)w.end_val);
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
static inline __m128i gather_channel(const Sint16 *a) {
  __m128i v = _mm_cvtsi32_si128((Uint16)a[0]);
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
static inline void store_kept(Sint16 *o, const Sint16 *a, __m128i keep) {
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

static bool fits_16_bits(Sint32 v) { return v == (Sint16)v; }

static bool vector_windows(const KEY_WINDOWS &w) {
  return fits_16_bits(w.start_hue) && fits_16_bits(w.end_hue) && fits_16_bits(w.start_sat) &&
         fits_16_bits(w.end_sat) && fits_16_bits(w.start_val) && fits_16_bits(w.end_val);
}

void key_BGR16PIXELS_sse2(Sint16 *res, const Sint16 *A, size_t n, const KEY_WINDOWS *win) {
  if (!vector_windows(*win)) {
    return key_BGR16PIXELS_scalar(res, A, n, win); /* bounds not made by make_KEY_WINDOWS */
  }
  const KeyConsts c = key_consts(*win);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Sint16 *a = A + 3 * i;
    store_kept(res + 3 * i, a,
               key_keep(gather_channel(a), gather_channel(a + 1), gather_channel(a + 2), c));
  }
  key_BGR16PIXELS_scalar(res + 3 * i, A + 3 * i, n - i, win);
}

#ifdef LANES16_AVX2
/* Byte-shuffle masks that gather one channel of eight pixels from one of
 * the three vectors holding their 24 samples: lane k of channel ch is sample
 * 3k + ch, found in vector (3k + ch) / 8 at lane (3k + ch) % 8. */
struct ChannelShuffles {
  Sint8 bytes[3][3][16]; /* [channel][vector][byte] */
};
static constexpr ChannelShuffles make_channel_shuffles() {
  ChannelShuffles t{};
  for (int ch = 0; ch < 3; ch++)
    for (int v = 0; v < 3; v++)
      for (int j = 0; j < 16; j++) {
        const int s = 3 * (j / 2) + ch;
        t.bytes[ch][v][j] = (Sint8)(s / 8 == v ? 2 * (s % 8) + j % 2 : -128);
      }
  return t;
}
static constexpr ChannelShuffles kChannelShuffles = make_channel_shuffles();

__attribute__((target("avx2"))) static inline __m128i shuffled_channel(__m128i a0, __m128i a1,
                                                                       __m128i a2, int ch) {
  const Sint8(*m)[16] = kChannelShuffles.bytes[ch];
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a0, _mm_loadu_si128((const __m128i *)m[0])),
                                   _mm_shuffle_epi8(a1, _mm_loadu_si128((const __m128i *)m[1]))),
                      _mm_shuffle_epi8(a2, _mm_loadu_si128((const __m128i *)m[2])));
}

/* The eight-pixel keying with the channels gathered by byte shuffles rather
 * than one insert a sample, and the arithmetic in the shorter AVX encoding. */
__attribute__((target("avx2"))) static void key_pixels_avx2_unit(Sint16 *res, const Sint16 *A,
                                                                 size_t n, const KEY_WINDOWS *win) {
  const KeyConsts c = key_consts(*win);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Sint16 *a = A + 3 * i;
    const __m128i a0 = _mm_loadu_si128((const __m128i *)a);
    const __m128i a1 = _mm_loadu_si128((const __m128i *)(a + 8));
    const __m128i a2 = _mm_loadu_si128((const __m128i *)(a + 16));
    store_kept(res + 3 * i, a,
               key_keep(shuffled_channel(a0, a1, a2, 0), shuffled_channel(a0, a1, a2, 1),
                        shuffled_channel(a0, a1, a2, 2), c));
  }
  _mm256_zeroupper();
  key_BGR16PIXELS_scalar(res + 3 * i, A + 3 * i, n - i, win);
}
#endif

void key_BGR16PIXELS_avx2(Sint16 *res, const Sint16 *A, size_t n, const KEY_WINDOWS *win) {
#ifdef LANES16_AVX2
  if (have_avx2() && vector_windows(*win)) return key_pixels_avx2_unit(res, A, n, win);
#endif
  key_BGR16PIXELS_sse2(res, A, n, win);
}

void key_BGR16PIXELS(Sint16 *res, const Sint16 *A, size_t n, const KEY_WINDOWS *win) {
  key_BGR16PIXELS_avx2(res, A, n, win);
}
#else
void key_BGR16PIXELS_sse2(Sint16 *res, const Sint16 *A, size_t n, const KEY_WINDOWS *win) {
  key_BGR16PIXELS_scalar(res, A, n, win);
}
void key_BGR16PIXELS_avx2(Sint16 *res, const Sint16 *A, size_t n, const KEY_WINDOWS *win) {
  key_BGR16PIXELS_scalar(res, A, n, win);
}
void key_BGR16PIXELS(Sint16 *res, const Sint16 *A, size_t n, const KEY_WINDOWS *win) {
  key_BGR16PIXELS_scalar(res, A, n, win);
}
#endif

/* Blanks every pixel whose hue, saturation and value all lie in the
 * inclusive windows and copies the others. */
void chroma_key_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int start_hue, int end_hue,
                           int start_sat, int end_sat, int start_val, int end_val) {
  if (!res || !res->bgr || !A || !A->bgr) return;
  const KEY_WINDOWS win =
      make_KEY_WINDOWS(start_hue, end_hue, start_sat, end_sat, start_val, end_val);
  key_BGR16PIXELS(res->bgr, A->bgr, (size_t)res->w * res->h, &win);
}
