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

#include "create_image.h"
#include "pixel_kernels.h"

static uint16_t words_per_row(uint16_t w) { return (uint16_t)((w >> 5) + ((w & 31) ? 1 : 0)); }

BIT32IMAGE *create_BIT32IMAGE(uint16_t w, uint16_t h) {
  BIT32IMAGE *img =
      create_image<BIT32IMAGE, uint32_t>(w, h, words_per_row(w), 1, &BIT32IMAGE::bits);
  if (img) img->l = words_per_row(w);
  return img;
}

void free_BIT32IMAGE(BIT32IMAGE *img) {
  if (img) free_image(img, &BIT32IMAGE::bits, img->l, 1);
}

/* kGrey[b][j]: the grey value (255 or 0) of pixel j of mask byte b. */
struct GreyTable {
  int16_t v[256][8];
};
static constexpr GreyTable make_grey_table() {
  GreyTable t{};
  for (int b = 0; b < 256; b++) {
    for (int j = 0; j < 8; j++) t.v[b][j] = (int16_t)(((b >> j) & 1) ? 255 : 0);
  }
  return t;
}
static constexpr GreyTable kGrey = make_grey_table();

/* Calls put(x, byte, n) for the w pixels of one mask row, eight at a time:
 * pixels x .. x+n-1 are bits 0 .. n-1 of byte. Full words give four full
 * bytes; only the last word of the row stops at w, so its padding bits are
 * never passed on. */
template <typename Put>
static inline void expand_row(const uint32_t *row, uint16_t w, Put put) {
  int full = w >> 5;
  for (int i = 0; i < full; i++) {
    uint32_t word = row[i];
    for (int k = 0; k < 4; k++) put(i * 32 + k * 8, (word >> (8 * k)) & 0xFFu, 8);
  }
  uint32_t word = (w & 31) ? row[full] : 0;
  for (int x = full * 32; x < w; x += 8, word >>= 8) put(x, word & 0xFFu, w - x < 8 ? w - x : 8);
}

BIT32IMAGE *GS16IMAGE_to_BIT32IMAGE(const GS16IMAGE *srcimg) {
  if (!srcimg || !srcimg->gs) return nullptr;
  BIT32IMAGE *img = create_BIT32IMAGE(srcimg->w, srcimg->h);
  if (!img) return nullptr;
  for (int y = 0; y < srcimg->h; y++) {
    const int16_t *src = srcimg->gs + (size_t)y * srcimg->w;
    uint32_t *row = img->bits + (size_t)y * img->l;
    for (int x = 0; x < srcimg->w; x++) {
      if (src[x] > 0) row[x >> 5] |= 1u << (x & 31);
    }
  }
  return img;
}

bool BIT32IMAGE_to_GS16IMAGE_in(GS16IMAGE *res, const BIT32IMAGE *img) {
  if (!res || !res->gs || !img || !img->bits || res->w != img->w || res->h != img->h) return false;
  for (int y = 0; y < img->h; y++) {
    int16_t *dst = res->gs + (size_t)y * img->w;
    expand_row(img->bits + (size_t)y * img->l, img->w, [dst](int x, uint32_t byte, int n) {
      if (n == 8) {
        memcpy(dst + x, kGrey.v[byte], sizeof kGrey.v[byte]);
      } else {
        for (int j = 0; j < n; j++) dst[x + j] = kGrey.v[byte][j];
      }
    });
  }
  return true;
}

GS16IMAGE *BIT32IMAGE_to_GS16IMAGE(const BIT32IMAGE *img) {
  if (!img || !img->bits) return nullptr;
  /* every sample is written by the conversion */
  GS16IMAGE *res =
      create_image<GS16IMAGE, int16_t>(img->w, img->h, img->w, 1, &GS16IMAGE::gs, false);
  if (res) BIT32IMAGE_to_GS16IMAGE_in(res, img);
  return res;
}

static bool missing(const BIT32IMAGE *img) { return !img || !img->bits; }

void and_BIT32IMAGE(BIT32IMAGE *res, const BIT32IMAGE *A, const BIT32IMAGE *B) {
  if (missing(res) || missing(A) || missing(B)) return;
  uint32_t n = (uint32_t)res->l * res->h;
  for (uint32_t i = 0; i < n; i++) res->bits[i] = A->bits[i] & B->bits[i];
}

void or_BIT32IMAGE(BIT32IMAGE *res, const BIT32IMAGE *A, const BIT32IMAGE *B) {
  if (missing(res) || missing(A) || missing(B)) return;
  uint32_t n = (uint32_t)res->l * res->h;
  for (uint32_t i = 0; i < n; i++) res->bits[i] = A->bits[i] | B->bits[i];
}

void threshold_BGR16ROW2BITS(uint32_t *row, const int16_t *src, int w, int32_t cT) {
  pixel_kernels()->threshold_row(row, src, w, cT);
}

void threshold_BGR16IMAGE2BITS(BIT32IMAGE *res, const BGR16IMAGE *A, int32_t cT) {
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
static inline uint32_t combine(uint32_t a, uint32_t b) {
  return kDilate ? (a | b) : (a & b);
}

/* dst[i] combined with a[i] and b[i], for i < l. */
template <bool kDilate>
static void combine_rows(uint32_t *__restrict dst, const uint32_t *__restrict a,
                         const uint32_t *__restrict b, int l) {
  for (int i = 0; i < l; i++) dst[i] = combine<kDilate>(dst[i], combine<kDilate>(a[i], b[i]));
}

/* The pixels of v moved k places right and k places left (1 <= k <= 31),
 * combined with each other and, unless first, with acc. v[-1] and v[l] are
 * zero guard words, so the carries of the end words bring in zeros. */
template <bool kDilate>
static void combine_shifted(uint32_t *__restrict acc, const uint32_t *__restrict v, int l, int k,
                            bool first) {
  int rk = 32 - k;
  for (int i = 0; i < l; i++) {
    uint32_t from_left = (v[i] << k) | (v[i - 1] >> rk);  /* the neighbour at x - k */
    uint32_t from_right = (v[i] >> k) | (v[i + 1] << rk); /* the neighbour at x + k */
    uint32_t both = combine<kDilate>(from_left, from_right);
    acc[i] = first ? both : combine<kDilate>(acc[i], both);
  }
}

/* The box of words of A holding a set bit (padding included): rows
 * top..bottom, word columns left..right; left > right when nothing is set. */
typedef struct {
  int top, bottom, left, right;
} WORD_BOX;
static WORD_BOX occupied(const BIT32IMAGE *A) {
  WORD_BOX box = {A->h, -1, A->l, -1};
  uint32_t columns[kMaxRowWords]; /* every row's words ORed together */
  memset(columns, 0, sizeof(uint32_t) * A->l);
  for (int y = 0; y < A->h; y++) {
    const uint32_t *row = A->bits + (size_t)A->l * y;
    uint32_t any = 0;
    for (int i = 0; i < A->l; i++) {
      any |= row[i];
      columns[i] |= row[i];
    }
    if (any) {
      if (box.top > y) box.top = y;
      box.bottom = y;
    }
  }
  for (int i = 0; i < A->l; i++) {
    if (!columns[i]) continue;
    if (box.left > i) box.left = i;
    box.right = i;
  }
  return box;
}

/* Each written row is the disc's rows combined: the centre row with rows
 * t above and below for t up to the disc's half-height at each column
 * offset, then shifted by that offset. Both operations give 0 wherever the
 * disc around a pixel holds no set bit of A (its centre included), so only
 * rows within r of a set row and words next to the set word columns are
 * computed; the rest is cleared. The result is what the whole computation
 * gives. */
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

  /* Rows top - r .. bottom + r and words a .. b - 1 (the set columns and
   * one word either side) can be set; a >= b when nothing is. */
  const WORD_BOX box = occupied(A);
  const int a = box.left > 0 ? box.left - 1 : 0;
  const int b = box.right + 2 < l ? box.right + 2 : l;

  uint32_t buf[kMaxRowWords + 2];
  uint32_t *v = buf + 1;
  const size_t sl = A->l;
  for (int y = r; y < h - r; y++) {
    const uint32_t *row = A->bits + sl * y;
    uint32_t *out = res->bits + (size_t)l * y;
    if (y + r < box.top || y - r > box.bottom || a >= b) {
      memset(out, 0, sizeof(uint32_t) * l); /* no set bit within r rows */
      continue;
    }
    if (r == 0) {
      memcpy(out, row, sizeof(uint32_t) * l);
      continue;
    }
    memset(out, 0, sizeof(uint32_t) * a);
    memset(out + b, 0, sizeof(uint32_t) * (l - b));
    const uint32_t *src = row + a;
    uint32_t *acc = out + a;
    const int n = b - a;
    memcpy(v, src, sizeof(uint32_t) * n);
    v[-1] = 0; /* word a - 1 and word b are clear in every row, or off the row */
    v[n] = 0;
    int t = 0; /* v holds V_t */
    for (int dx = r; dx >= 0; dx--) {
      for (; t < span[dx]; t++) {
        combine_rows<kDilate>(v, src - sl * (t + 1), src + sl * (t + 1), n);
      }
      if (dx > 0) {
        combine_shifted<kDilate>(acc, v, n, dx, dx == r);
      } else {
        for (int i = 0; i < n; i++) acc[i] = combine<kDilate>(acc[i], v[i]);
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
