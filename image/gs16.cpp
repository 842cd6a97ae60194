/* gs16 — greyscale image records and operations.
 *
 * One signed 16-bit sample a pixel, rows top first without gaps. Arithmetic
 * is done on samples widened to 32 bits and the result is stored as its low
 * 16 bits, unless an operation says it clamps. Signed 32-bit sums that could
 * leave the 32-bit range are formed in unsigned arithmetic, which wraps the
 * same way without undefined behaviour.
 *
 * The unit falls into four groups (drawing onto the window's surfaces, and
 * reading them, is ui/image_draw.cpp's):
 *  - pixel-by-pixel arithmetic, thresholds and conversions: one flat pass over
 *    w*h samples of the destination, every source read at the same index, so
 *    the destination may also be a source (per_sample);
 *  - disc dilation and erosion (disc_morph) and the rectangle copy and
 *    isolation (rect_walk), which clip rather than fail;
 *  - the plain PGM writer;
 *  - signature shaping (bounding box, crop, resampling to 256 x 256 with
 *    integer accumulators) and the Sobel and non-maximum-suppression edge
 *    operators over the interior.
 */
#include "gs16.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "create_image.h"

GS16IMAGE *create_GS16IMAGE(uint16_t w, uint16_t h) {
  return create_image<GS16IMAGE, int16_t>(w, h, w, 1, &GS16IMAGE::gs);
}

void free_GS16IMAGE(GS16IMAGE *img) {
  if (img) free_image(img, &GS16IMAGE::gs, img->w, 1);
}

namespace {

bool missing(const GS16IMAGE *img) { return !img || !img->gs; }
bool missing(const BGR16IMAGE *img) { return !img || !img->bgr; }

/* Runs f(i) for every sample index of res; the caller has checked records. */
template <typename F>
void per_sample(GS16IMAGE *res, F f) {
  const uint32_t n = (uint32_t)res->w * res->h;
  int16_t *out = res->gs;
  for (uint32_t i = 0; i < n; i++) out[i] = (int16_t)f(i);
}

/* a*b + c*d in 32 bits, wrapping like the machine's signed arithmetic. */
int32_t wrap_mac(int32_t a, int32_t b, int32_t c, int32_t d) {
  return (int32_t)((uint32_t)a * (uint32_t)b + (uint32_t)c * (uint32_t)d);
}

/* Disc structuring element of radius Sr: for every pixel of res at least Sr
 * from each edge, looks for a "hit" sample of A under the disc; the pixel
 * becomes on_hit if one is found and on_miss otherwise. The frame of width Sr
 * is not written. */
template <typename Hit>
void disc_morph(GS16IMAGE *res, const GS16IMAGE *A, int16_t Sr, Hit hit, int16_t on_hit,
                int16_t on_miss) {
  if (missing(res) || missing(A) || Sr < 0) return;
  const int r = Sr, r2 = r * r;
  const int w = res->w, h = res->h, aw = A->w;
  for (int y = r; y < h - r; y++) {
    for (int x = r; x < w - r; x++) {
      bool found = false;
      /* Row sy of the disc spans columns -half..half, half = the largest sx
       * with sx*sx + sy*sy <= r*r; it only shrinks as |sy| grows. */
      int half = r;
      for (int sy = 0; sy <= r && !found; sy++) {
        while (half * half + sy * sy > r2) half--;
        for (int side = (sy == 0 ? 1 : -1); side <= 1 && !found; side += 2) {
          const int16_t *row = A->gs + (uint32_t)(y + side * sy) * aw + x;
          for (int sx = -half; sx <= half; sx++) {
            if (hit(row[sx])) {
              found = true;
              break;
            }
          }
        }
      }
      res->gs[(uint32_t)y * w + x] = found ? on_hit : on_miss;
    }
  }
}

/* Shared by copy and isolate: the argument checks with their messages, then
 * put(source sample) for every pixel of the inclusive source rectangle that
 * lies inside the source and whose destination lies inside dst. The clip is
 * computed per axis, which gives the same pixels as testing each one. */
template <typename Put>
void rect_walk(const char *name, const GS16IMAGE *src, int src_x1, int src_y1, int src_x2,
               int src_y2, GS16IMAGE *dst, int dst_x1, int dst_y1, Put put) {
  if (missing(src)) {
    fprintf(stderr, "%s: passed NULL src\n", name);
    return;
  }
  if (missing(dst)) {
    fprintf(stderr, "%s: passed NULL dst\n", name);
    return;
  }
  if (src_x1 > src_x2 || src_y1 > src_y2) {
    fprintf(stderr, "%s: passed invalid src xy coords\n", name);
    return;
  }
  /* Source columns sx with 0 <= sx < src.w and 0 <= dst_x1 + sx - src_x1 < dst.w;
   * 64-bit so that extreme int arguments cannot overflow. */
  const long long ox = (long long)dst_x1 - src_x1, oy = (long long)dst_y1 - src_y1;
  const long long x0 = std::max({(long long)src_x1, 0LL, -ox});
  const long long x1 = std::min({(long long)src_x2, (long long)src->w - 1, dst->w - 1 - ox});
  const long long y0 = std::max({(long long)src_y1, 0LL, -oy});
  const long long y1 = std::min({(long long)src_y2, (long long)src->h - 1, dst->h - 1 - oy});
  for (long long sy = y0; sy <= y1; sy++) {
    const int16_t *s = src->gs + sy * src->w;
    int16_t *d = dst->gs + (sy + oy) * dst->w;
    for (long long sx = x0; sx <= x1; sx++) d[sx + ox] = put(s[sx]);
  }
}

/* One axis of the resampling to 256: a stretched axis (n <= 256) steps once
 * per destination index, a shrunk one (n > 256) once per source index. The
 * accumulator carries the fractional position, so s and d always satisfy
 * s = floor(d*n/256) when stretching and d = floor(s*256/n) when shrinking. */
struct AXIS_WALK {
  int n;   /* source size along the axis */
  int s;   /* source index */
  int d;   /* destination index */
  int acc; /* accumulator */
};

constexpr int NORM_SIZE = NORMALISED_SIZE;

int walk_steps(const AXIS_WALK &a) { return a.n <= NORM_SIZE ? NORM_SIZE : a.n; }

void walk_start(AXIS_WALK &a, int n) { a = AXIS_WALK{n, 0, 0, 0}; }

void walk_step(AXIS_WALK &a) {
  if (a.n <= NORM_SIZE) {
    a.d++;
    a.acc += a.n;
    if (a.acc > NORM_SIZE - 1) {
      a.s++;
      a.acc -= NORM_SIZE;
    }
  } else {
    a.s++;
    a.acc += NORM_SIZE;
    if (a.acc >= a.n) {
      a.d++;
      a.acc -= a.n;
    }
  }
}

/* Sobel scaling by 256, rounding away from zero. */
int16_t scale_gradient(int32_t g) { return (int16_t)(g > 0 ? (g + 255) >> 8 : g >> 8); }

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

/* ---- pixel by pixel ---- */

void clear_GS16IMAGE(GS16IMAGE *res) {
  if (missing(res)) return;
  per_sample(res, [](uint32_t) { return 0; });
}

void lsh_GS16IMAGE(GS16IMAGE *res, int16_t lsh) {
  if (missing(res)) return;
  const int16_t *a = res->gs;
  per_sample(res, [=](uint32_t i) { return (int32_t)a[i] << lsh; });
}

void sub_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, const GS16IMAGE *B) {
  if (missing(res) || missing(A) || missing(B)) return;
  const int16_t *a = A->gs, *b = B->gs;
  per_sample(res, [=](uint32_t i) { return (int32_t)a[i] - b[i]; });
}

void abssub_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, const GS16IMAGE *B) {
  if (missing(res) || missing(A) || missing(B)) return;
  const int16_t *a = A->gs, *b = B->gs;
  per_sample(res, [=](uint32_t i) { return abs((int32_t)a[i] - b[i]); });
}

void min_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, const GS16IMAGE *B) {
  if (missing(res) || missing(A) || missing(B)) return;
  const int16_t *a = A->gs, *b = B->gs;
  per_sample(res, [=](uint32_t i) { return std::min(a[i], b[i]); });
}

void iir_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, int32_t cR, int32_t cA, int32_t cS) {
  if (missing(res) || missing(A)) return;
  const int16_t *r = res->gs, *a = A->gs;
  per_sample(res, [=](uint32_t i) { return wrap_mac(r[i], cR, a[i], cA) >> cS; });
}

void addsat_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A) {
  if (missing(res) || missing(A)) return;
  const int16_t *r = res->gs, *a = A->gs;
  per_sample(res, [=](uint32_t i) { return std::clamp((int32_t)r[i] + a[i], -32768, 32767); });
}

void BGR16IMAGE_TO_GS16IMAGE(GS16IMAGE *res, const BGR16IMAGE *A) {
  if (missing(res) || missing(A)) return;
  const int16_t *p = A->bgr;
  per_sample(res, [=](uint32_t i) {
    const int32_t b = p[3 * i], g = p[3 * i + 1], r = p[3 * i + 2];
    /* three squares of -32768 leave the signed range: sum them wrapping */
    return (int32_t)((uint32_t)(b * b) + (uint32_t)(g * g) + (uint32_t)(r * r)) >> 14;
  });
}

void threshold_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, int32_t cT) {
  if (missing(res) || missing(A)) return;
  const int16_t *a = A->gs;
  per_sample(res, [=](uint32_t i) { return a[i] >= cT ? 255 : 0; });
}

void threshold_BGR16IMAGE2GS(GS16IMAGE *res, const BGR16IMAGE *A, int32_t cT) {
  if (missing(res) || missing(A)) return;
  const int16_t *p = A->bgr;
  per_sample(res, [=](uint32_t i) {
    return (int32_t)p[3 * i] + p[3 * i + 1] + p[3 * i + 2] >= cT ? 255 : 0;
  });
}

/* ---- morphology and rectangles ---- */

void dilate_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, int16_t Sr) {
  disc_morph(
      res, A, Sr, [](int16_t v) { return v > 0; }, 255, 0);
}

void erode_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, int16_t Sr) {
  disc_morph(
      res, A, Sr, [](int16_t v) { return v == 0; }, 0, 255);
}

void copy_GS16IMAGE(const GS16IMAGE *src, int src_x1, int src_y1, int src_x2, int src_y2,
                    GS16IMAGE *dst, int dst_x1, int dst_y1) {
  rect_walk("copy_GS16IMAGE", src, src_x1, src_y1, src_x2, src_y2, dst, dst_x1, dst_y1,
            [](int16_t v) { return v; });
}

void isolate_GS16IMAGE(const GS16IMAGE *src, int src_x1, int src_y1, int src_x2, int src_y2,
                       int16_t comp, GS16IMAGE *dst, int dst_x1, int dst_y1) {
  rect_walk("isolate_GS16IMAGE", src, src_x1, src_y1, src_x2, src_y2, dst, dst_x1, dst_y1,
            [=](int16_t v) { return (int16_t)(v == comp ? 255 : 0); });
}

void isolate_labels_GS16IMAGE(const GS16IMAGE *src, int src_x1, int src_y1, int src_x2, int src_y2,
                              const uint8_t *labels, int nlabels, GS16IMAGE *dst, int dst_x1,
                              int dst_y1) {
  if (!labels) return;
  rect_walk(
      "isolate_labels_GS16IMAGE", src, src_x1, src_y1, src_x2, src_y2, dst, dst_x1, dst_y1,
      [=](int16_t v) { return (int16_t)(v >= 1 && v <= nlabels && labels[v - 1] ? 255 : 0); });
}

/* ---- PGM output ---- */

void save_GS16IMAGE(const GS16IMAGE *img, const char *filename, int8_t rshift) {
  if (missing(img) || !filename) return;
  const uint32_t n = (uint32_t)img->w * img->h;
  int16_t maxval = 0;
  for (uint32_t i = 0; i < n; i++) maxval = std::max(maxval, img->gs[i]);

  FILE *f = fopen(filename, "w");
  if (!f) {
    perror("save_GS16IMAGE: open failed");
    return;
  }
  /* Width and height are unsigned: a PGM size is never negative. */
  bool ok = fprintf(f, "P2\n%hu %hu\n%hd\n", img->w, img->h, maxval) >= 0;
  for (int y = 0; ok && y < img->h; y++) {
    const int16_t *row = img->gs + (uint32_t)y * img->w;
    for (int x = 0; ok && x < img->w; x++)
      ok = fprintf(f, "%hd ", (int16_t)(row[x] >> rshift)) >= 0;
    if (ok) ok = fputc('\n', f) != EOF;
  }
  /* Buffered data may only fail to reach the disk when the file is closed. */
  if (ferror(f)) ok = false;
  if (fclose(f) != 0) ok = false;
  if (!ok) perror("save_GS16IMAGE: write failed");
}

/* ---- signature shaping ---- */

/* The inclusive box of the samples >= least (least >= 1). */
static int bounds_from(const GS16IMAGE *src, int16_t least, int *sx, int *sy, int *ex, int *ey) {
  if (missing(src)) return 0;
  int x0 = src->w, y0 = src->h, x1 = -1, y1 = -1;
  for (int y = 0; y < src->h; y++) {
    const int16_t *row = src->gs + (uint32_t)y * src->w;
    for (int x = 0; x < src->w; x++) {
      if (row[x] < least) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = y;
    }
  }
  if (x1 < 0) return 0;
  *sx = x0;
  *sy = y0;
  *ex = x1;
  *ey = y1;
  return 1;
}

int bounds_GS16IMAGE(const GS16IMAGE *src, int *sx, int *sy, int *ex, int *ey) {
  return bounds_from(src, 1, sx, sy, ex, ey);
}

int strong_bounds_GS16IMAGE(const GS16IMAGE *src, int percent, int *sx, int *sy, int *ex, int *ey) {
  if (missing(src)) return 0;
  int16_t largest = 0;
  const size_t n = (size_t)src->w * src->h;
  for (size_t i = 0; i < n; i++) largest = std::max(largest, src->gs[i]);
  /* In 64 bits: a share of a few thousand per cent of a large sample is
   * past a 32-bit product. */
  const int64_t least = percent > 0 ? ((int64_t)largest * percent + 99) / 100 : 1;
  return bounds_from(src, (int16_t)std::clamp<int64_t>(least, 1, std::max<int64_t>(largest, 1)), sx,
                     sy, ex, ey);
}

GS16IMAGE *autocrop_GS16IMAGE(const GS16IMAGE *src) {
  if (missing(src)) {
    fputs("autocrop_GS16IMAGE: passed NULL src\n", stderr);
    return nullptr;
  }
  int sx, sy, ex, ey;
  if (!bounds_GS16IMAGE(src, &sx, &sy, &ex, &ey)) return nullptr;
  return crop_GS16IMAGE(src, sx, sy, ex, ey);
}

GS16IMAGE *crop_GS16IMAGE(const GS16IMAGE *src, int sx, int sy, int ex, int ey) {
  GS16IMAGE *res = create_GS16IMAGE((uint16_t)(ex - sx + 1), (uint16_t)(ey - sy + 1));
  copy_GS16IMAGE(src, sx, sy, ex, ey, res, 0, 0); /* reports a missing res */
  return res;
}

GS16IMAGE *normalise_GS16IMAGE(const GS16IMAGE *src) {
  if (missing(src)) {
    fputs("normalise_GS16IMAGE: passed NULL src\n", stderr);
    return nullptr;
  }
  GS16IMAGE *res = create_GS16IMAGE(NORM_SIZE, NORM_SIZE);
  if (!res) return nullptr;
  /* Rows outside, columns inside; each axis stretches or shrinks on its own.
   * Every visited pair keeps the larger of the result (0 at the start) and
   * the source sample, so shrinking combines by maximum. */
  AXIS_WALK row, col;
  walk_start(row, src->h);
  for (int i = walk_steps(row); i > 0; i--, walk_step(row)) {
    const int16_t *s = src->gs + (uint32_t)row.s * src->w;
    int16_t *d = res->gs + row.d * NORM_SIZE;
    walk_start(col, src->w);
    for (int j = walk_steps(col); j > 0; j--, walk_step(col))
      d[col.d] = std::max(d[col.d], s[col.s]);
  }
  return res;
}

/* ---- edge operators ---- */

void sobel_GS16IMAGE(const GS16IMAGE *src, GS16IMAGE *dx, GS16IMAGE *dy) {
  if (missing(src)) {
    fputs("sobel_GS16IMAGE: passed NULL src\n", stderr);
    return;
  }
  if (missing(dx)) {
    fputs("sobel_GS16IMAGE: passed NULL dx\n", stderr);
    return;
  }
  if (missing(dy)) {
    fputs("sobel_GS16IMAGE: passed NULL dy\n", stderr);
    return;
  }
  const int w = src->w, h = src->h;
  for (int y = 1; y < h - 1; y++) {
    /* eight neighbours of (1, y), advanced together one column at a time */
    const int16_t *nw = src->gs + (uint32_t)(y - 1) * w, *n = nw + 1, *ne = nw + 2;
    const int16_t *wp = nw + w, *ep = wp + 2;
    const int16_t *sw = wp + w, *s = sw + 1, *se = sw + 2;
    int16_t *ox = dx->gs + (uint32_t)y * dx->w + 1, *oy = dy->gs + (uint32_t)y * dy->w + 1;
    for (int x = 1; x < w - 1; x++) {
      const int16_t gx = (int16_t)((*ne + 2 * *ep + *se) - (*nw + 2 * *wp + *sw));
      const int16_t gy = (int16_t)((*nw + 2 * *n + *ne) - (*sw + 2 * *s + *se));
      *ox++ = scale_gradient(gx);
      *oy++ = scale_gradient(gy);
      nw++, n++, ne++, wp++, ep++, sw++, s++, se++;
    }
  }
}

void nms_GS16IMAGE(GS16IMAGE *dx, GS16IMAGE *dy) {
  if (missing(dx)) {
    fputs("nms_GS16IMAGE: passed NULL dx\n", stderr);
    return;
  }
  if (missing(dy)) {
    fputs("nsm_GS16IMAGE: passed NULL dy\n", stderr);
    return;
  }
  GS16IMAGE *mask = create_GS16IMAGE(dx->w, dx->h);
  if (!mask) return;
  const size_t w = dx->w, h = dx->h, yw = dy->w;
  /* First pass reads only: keep (-1) the pixels at least as strong as the
   * neighbour their gradient points to. Squared magnitudes are unsigned so
   * that two components of -32768 cannot overflow. */
  for (size_t y = 1; y + 1 < h; y++) {
    for (size_t x = 1; x + 1 < w; x++) {
      const int X = dx->gs[y * w + x], Y = dy->gs[y * yw + x];
      if (X == 0 || Y == 0) continue;
      const int ax = abs(X), ay = abs(Y);
      int ox = sign(X), oy = sign(Y);
      if (256 * ax < 98 * ay)
        ox = 0; /* mostly vertical */
      else if (256 * ay < 98 * ax)
        oy = 0; /* mostly horizontal */
      const size_t ny = y + oy, nx = x + ox;
      const int Xn = dx->gs[ny * w + nx], Yn = dy->gs[ny * yw + nx];
      const uint32_t m = (uint32_t)(X * X) + (uint32_t)(Y * Y);
      const uint32_t mn = (uint32_t)(Xn * Xn) + (uint32_t)(Yn * Yn);
      if (m >= mn) mask->gs[y * w + x] = -1;
    }
  }
  /* Second pass writes only. */
  for (size_t y = 1; y + 1 < h; y++) {
    for (size_t x = 1; x + 1 < w; x++) {
      dx->gs[y * w + x] &= mask->gs[y * w + x];
      dy->gs[y * yw + x] &= mask->gs[y * w + x];
    }
  }
  free_GS16IMAGE(mask);
}
