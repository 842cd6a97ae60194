/* bit32 — bit-packed mask records and operations.
 *
 * A mask row is l words of 32 pixels, pixel x in bit (x & 31) of word x >> 5.
 * Because the lowest bit is the leftmost pixel, `word << k` moves pixels k
 * places to the right and `word >> k` k places to the left; the bits that
 * fall off one word are carried in from the neighbouring word of the same row.
 *
 * Morphology with the disc D(r) = {(dx, dy) : dx*dx + dy*dy <= r*r}. Each row
 * is taken as 32*l pixels (padding bits are pixels) and everything outside the
 * row counts as 0. The disc is split into columns: column dx covers the rows
 * |dy| <= span[|dx|], where span[d] is the largest e with d*d + e*e <= r*r.
 * For one destination row y:
 *
 *   V_t   = rows y-t .. y+t of the source combined word by word (OR for
 *           dilation, AND for erosion); no shifts, grown one t at a time;
 *   res_y = combination over dx = -r .. r of V_span[|dx|] shifted by dx.
 *
 * The columns are visited from dx = r (shortest) down to dx = 0 (tallest),
 * so V only ever grows. Per destination word this costs 2r vertical terms and
 * 2r shifted terms instead of two shifted terms for every offset of the disc.
 * V lives in a stack buffer with a zero guard word on either side, so the
 * carries need no special first or last word and the inner loops vectorise.
 * Nothing is allocated and nothing is kept between calls.
 */
#include "bit32.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "create_image.h"

static Uint16 words_per_row(Uint16 w) { return (Uint16)((w >> 5) + ((w & 31) ? 1 : 0)); }

BIT32IMAGE *create_BIT32IMAGE(Uint16 w, Uint16 h) {
  BIT32IMAGE *img = create_image<BIT32IMAGE, Uint32>(w, h, words_per_row(w), 1, &BIT32IMAGE::bits);
  if (img) img->l = words_per_row(w);
  return img;
}

void free_BIT32IMAGE(BIT32IMAGE *img) { free_image(img, &BIT32IMAGE::bits); }

/* kGrey[b][j]: the grey value (255 or 0) of pixel j of mask byte b. */
struct GreyTable {
  Sint16 v[256][8];
};
static constexpr GreyTable make_grey_table() {
  GreyTable t{};
  for (int b = 0; b < 256; b++) {
    for (int j = 0; j < 8; j++) t.v[b][j] = (Sint16)(((b >> j) & 1) ? 255 : 0);
  }
  return t;
}
static constexpr GreyTable kGrey = make_grey_table();

/* Calls put(x, byte, n) for the w pixels of one mask row, eight at a time:
 * pixels x .. x+n-1 are bits 0 .. n-1 of byte. Full words give four full
 * bytes; only the last word of the row stops at w, so its padding bits are
 * never passed on. */
template <typename Put>
static inline void expand_row(const Uint32 *row, Uint16 w, Put put) {
  int full = w >> 5;
  for (int i = 0; i < full; i++) {
    Uint32 word = row[i];
    for (int k = 0; k < 4; k++) put(i * 32 + k * 8, (word >> (8 * k)) & 0xFFu, 8);
  }
  Uint32 word = (w & 31) ? row[full] : 0;
  for (int x = full * 32; x < w; x += 8, word >>= 8) put(x, word & 0xFFu, w - x < 8 ? w - x : 8);
}

BIT32IMAGE *GS16IMAGE_to_BIT32IMAGE(const GS16IMAGE *srcimg) {
  if (!srcimg || !srcimg->gs) return nullptr;
  BIT32IMAGE *img = create_BIT32IMAGE(srcimg->w, srcimg->h);
  if (!img) return nullptr;
  for (int y = 0; y < srcimg->h; y++) {
    const Sint16 *src = srcimg->gs + (size_t)y * srcimg->w;
    Uint32 *row = img->bits + (size_t)y * img->l;
    for (int x = 0; x < srcimg->w; x++) {
      if (src[x] > 0) row[x >> 5] |= 1u << (x & 31);
    }
  }
  return img;
}

GS16IMAGE *BIT32IMAGE_to_GS16IMAGE(const BIT32IMAGE *img) {
  if (!img || !img->bits) return nullptr;
  GS16IMAGE *res = create_GS16IMAGE(img->w, img->h);
  if (!res) return nullptr;
  for (int y = 0; y < img->h; y++) {
    Sint16 *dst = res->gs + (size_t)y * img->w;
    expand_row(img->bits + (size_t)y * img->l, img->w, [dst](int x, Uint32 byte, int n) {
      if (n == 8) {
        memcpy(dst + x, kGrey.v[byte], sizeof kGrey.v[byte]);
      } else {
        for (int j = 0; j < n; j++) dst[x + j] = kGrey.v[byte][j];
      }
    });
  }
  return res;
}

void draw_BIT32IMAGE(const BIT32IMAGE *img, SDL_Surface *surf) {
  if (surf->format->BytesPerPixel != 4) return;
  for (int y = 0; y < img->h; y++) {
    Uint8 *dst = (Uint8 *)surf->pixels + (size_t)surf->pitch * y;
    expand_row(img->bits + (size_t)y * img->l, img->w, [dst](int x, Uint32 byte, int n) {
      for (int j = 0; j < n; j++) {
        Uint8 *p = dst + (x + j) * 4;
        p[0] = p[1] = p[2] = (Uint8)kGrey.v[byte][j]; /* byte 3 is left alone */
      }
    });
  }
}

static bool missing(const BIT32IMAGE *img) { return !img || !img->bits; }

void and_BIT32IMAGE(BIT32IMAGE *res, const BIT32IMAGE *A, const BIT32IMAGE *B) {
  if (missing(res) || missing(A) || missing(B)) return;
  Uint32 n = (Uint32)res->l * res->h;
  for (Uint32 i = 0; i < n; i++) res->bits[i] = A->bits[i] & B->bits[i];
}

void or_BIT32IMAGE(BIT32IMAGE *res, const BIT32IMAGE *A, const BIT32IMAGE *B) {
  if (missing(res) || missing(A) || missing(B)) return;
  Uint32 n = (Uint32)res->l * res->h;
  for (Uint32 i = 0; i < n; i++) res->bits[i] = A->bits[i] | B->bits[i];
}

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
#endif

void threshold_BGR16ROW2BITS(Uint32 *row, const Sint16 *src, int w, Sint32 cT) {
  int x0 = 0;
#ifdef __SSE2__
  if (cT > -32768 && cT <= 32767) {
    const __m128i below = _mm_set1_epi16((Sint16)(cT - 1));
    const __m128i limit = _mm_set1_epi16(10922);
    for (; x0 + 32 <= w; x0 += 32) {
      const Sint16 *p = src + 3 * x0;
      __m128i hi = _mm_set1_epi16(-32768), lo = _mm_set1_epi16(32767);
      Uint32 word = 0;
      for (int k = 0; k < 4; k++) word |= threshold8_sse2(p + 24 * k, below, hi, lo) << (8 * k);
      const __m128i outside =
          _mm_or_si128(_mm_cmpgt_epi16(hi, limit),
                       _mm_cmplt_epi16(lo, _mm_sub_epi16(_mm_setzero_si128(), limit)));
      if (_mm_movemask_epi8(outside)) word = threshold_word(p, 32, cT); /* 16-bit sums could wrap */
      row[x0 >> 5] = word;
    }
  }
#endif
  for (; x0 < w; x0 += 32) {
    const int n = w - x0 < 32 ? w - x0 : 32;
    const Uint32 keep = n == 32 ? 0u : ~0u << n; /* a partial last word keeps its padding bits */
    row[x0 >> 5] = (row[x0 >> 5] & keep) | threshold_word(src + 3 * x0, n, cT);
  }
}

void threshold_BGR16IMAGE2BITS(BIT32IMAGE *res, const BGR16IMAGE *A, Sint32 cT) {
  if (missing(res) || !A || !A->bgr) return;
  for (int y = 0; y < A->h; y++) {
    threshold_BGR16ROW2BITS(res->bits + (size_t)y * res->l, A->bgr + (size_t)y * A->w * 3, A->w,
                            cT);
  }
}

/* ---- morphology ---- */

/* A row has at most 65535 pixels, so at most 2048 words. */
enum { kMaxRowWords = 2048 };

template <bool kDilate>
static inline Uint32 combine(Uint32 a, Uint32 b) {
  return kDilate ? (a | b) : (a & b);
}

/* dst[i] combined with a[i] and b[i], for i < l. */
template <bool kDilate>
static void combine_rows(Uint32 *__restrict dst, const Uint32 *__restrict a,
                         const Uint32 *__restrict b, int l) {
  for (int i = 0; i < l; i++) dst[i] = combine<kDilate>(dst[i], combine<kDilate>(a[i], b[i]));
}

/* The pixels of v moved k places right and k places left (1 <= k <= 31),
 * combined with each other and, unless first, with acc. v[-1] and v[l] are
 * zero guard words, so the carries of the end words bring in zeros. */
template <bool kDilate>
static void combine_shifted(Uint32 *__restrict acc, const Uint32 *__restrict v, int l, int k,
                            bool first) {
  int rk = 32 - k;
  for (int i = 0; i < l; i++) {
    Uint32 from_left = (v[i] << k) | (v[i - 1] >> rk);  /* the neighbour at x - k */
    Uint32 from_right = (v[i] >> k) | (v[i + 1] << rk); /* the neighbour at x + k */
    Uint32 both = combine<kDilate>(from_left, from_right);
    acc[i] = first ? both : combine<kDilate>(acc[i], both);
  }
}

template <bool kDilate>
static void morph_BIT32IMAGE(BIT32IMAGE *res, const BIT32IMAGE *A, int r) {
  if (missing(res) || missing(A)) return;
  if (r < 0 || r > 31) return; /* outside the disc's domain; nothing written */
  int h = res->h, l = res->l;
  if (r >= h - r) return;

  /* span[d]: half-width of the disc at offset d from its centre */
  int span[32];
  for (int d = 0, e = r; d <= r; d++) {
    while (d * d + e * e > r * r) e--;
    span[d] = e;
  }

  Uint32 buf[kMaxRowWords + 2];
  Uint32 *v = buf + 1;
  const size_t sl = A->l;
  for (int y = r; y < h - r; y++) {
    const Uint32 *src = A->bits + sl * y;
    Uint32 *acc = res->bits + (size_t)l * y;
    if (r == 0) {
      memcpy(acc, src, sizeof(Uint32) * l);
      continue;
    }
    memcpy(v, src, sizeof(Uint32) * l);
    v[-1] = 0;
    v[l] = 0;
    int t = 0; /* v holds V_t */
    for (int dx = r; dx >= 0; dx--) {
      for (; t < span[dx]; t++) {
        combine_rows<kDilate>(v, src - sl * (t + 1), src + sl * (t + 1), l);
      }
      if (dx > 0) {
        combine_shifted<kDilate>(acc, v, l, dx, dx == r);
      } else {
        for (int i = 0; i < l; i++) acc[i] = combine<kDilate>(acc[i], v[i]);
      }
    }
  }
}

void dilate_BIT32IMAGE(BIT32IMAGE *res, const BIT32IMAGE *A, int Sr) {
  morph_BIT32IMAGE<true>(res, A, Sr);
}

void erode_BIT32IMAGE(BIT32IMAGE *res, const BIT32IMAGE *A, int Sr) {
  morph_BIT32IMAGE<false>(res, A, Sr);
}
