/* image_draw — the image records onto the window's surfaces and back.
 *
 * Moved unchanged from the image library (bgr16.cpp, gs16.cpp, bit32.cpp),
 * which no longer knows the window library: the same bytes, pixel for pixel.
 */
#include "image_draw.h"

#include <algorithm>
#include <cstddef>

/* ---- colour ------------------------------------------------------------ */

static bool is_bgrx_surface(const SDL_Surface *s) {
  return s && s->format && s->format->BytesPerPixel == 4;
}

BGR16IMAGE *convert_BGR16IMAGE(SDL_Surface *srcimg) {
  if (!is_bgrx_surface(srcimg)) return NULL;
  BGR16IMAGE *img = create_BGR16IMAGE((uint16_t)srcimg->w, (uint16_t)srcimg->h);
  if (!img) return NULL;
  if (!srcimg->pixels) { /* an unlocked hardware surface: nothing to read */
    free_BGR16IMAGE(img);
    return NULL;
  }
  int16_t *out = img->bgr;
  for (uint32_t y = 0; y < img->h; y++) {
    const uint8_t *row = (const uint8_t *)srcimg->pixels + (size_t)srcimg->pitch * y;
    for (uint32_t x = 0; x < img->w; x++, out += 3) {
      out[0] = row[4 * x + 0];
      out[1] = row[4 * x + 1];
      out[2] = row[4 * x + 2];
    }
  }
  return img;
}

void draw_BGR16IMAGE(const BGR16IMAGE *img, SDL_Surface *surf, int8_t rshift) {
  if (!img || !img->bgr || !is_bgrx_surface(surf) || !surf->pixels) return;
  const int16_t *in = img->bgr;
  for (uint32_t y = 0; y < img->h; y++) {
    uint8_t *row = (uint8_t *)surf->pixels + (size_t)surf->pitch * y;
    for (uint32_t x = 0; x < img->w; x++, in += 3) {
      for (int k = 0; k < 3; k++) { /* byte 3 is left alone */
        const int32_t v = (int32_t)in[k] >> rshift;
        row[4 * x + k] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
}

/* ---- greyscale --------------------------------------------------------- */

namespace {

bool missing(const GS16IMAGE *img) { return !img || !img->gs; }

int32_t clamp_byte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

/* Writes every pixel of the area shared by img and a 4-byte surface:
 * put(sample, bytes) fills bytes 0..2 of the surface pixel; byte 3 is never
 * touched. Surfaces of another pixel size are left alone. */
template <typename Put>
void draw_walk(const GS16IMAGE *img, SDL_Surface *surf, Put put) {
  if (missing(img) || !surf || !surf->pixels || !surf->format) return;
  if (surf->format->BytesPerPixel != 4) return;
  const int16_t iw = (int16_t)std::min<int>(img->w, surf->w);
  const int16_t ih = (int16_t)std::min<int>(img->h, surf->h);
  for (int y = 0; y < ih; y++) {
    const int16_t *row = img->gs + (uint32_t)y * img->w;
    uint8_t *p = (uint8_t *)surf->pixels + (size_t)y * surf->pitch;
    for (int x = 0; x < iw; x++, p += 4) put(row[x], p);
  }
}

void put_grey(uint8_t *p, uint8_t c) { p[0] = p[1] = p[2] = c; }

}  // namespace

GS16IMAGE *convert_GS16IMAGE(SDL_Surface *srcimg) {
  if (!srcimg || !srcimg->pixels || !srcimg->format) return nullptr;
  if (srcimg->format->BytesPerPixel != 3) return nullptr;
  GS16IMAGE *img = create_GS16IMAGE((uint16_t)srcimg->w, (uint16_t)srcimg->h);
  if (!img) return nullptr;
  for (int y = 0; y < img->h; y++) {
    const uint8_t *p = (const uint8_t *)srcimg->pixels + (size_t)y * srcimg->pitch;
    int16_t *out = img->gs + (uint32_t)y * img->w;
    /* luma weights for blue, green, red; they add up to 256 */
    for (int x = 0; x < img->w; x++, p += 3)
      out[x] = (int16_t)((28 * p[0] + 151 * p[1] + 77 * p[2]) >> 8);
  }
  return img;
}

void draw_GS16IMAGE(const GS16IMAGE *img, SDL_Surface *surf, int8_t rshift) {
  draw_walk(img, surf,
            [=](int16_t s, uint8_t *p) { put_grey(p, (uint8_t)clamp_byte(s >> rshift)); });
}

void draw_signed_GS16IMAGE(const GS16IMAGE *img, SDL_Surface *surf, int8_t rshift) {
  draw_walk(img, surf, [=](int16_t s, uint8_t *p) {
    const int32_t v = s >> rshift;
    if (v >= 0) {
      put_grey(p, (uint8_t)clamp_byte(v));
    } else {
      p[0] = 0;
      p[1] = (uint8_t)clamp_byte(-v);
      p[2] = 0;
    }
  });
}

void draw_lbl_GS16IMAGE(const GS16IMAGE *img, SDL_Surface *surf) {
  /* blue, green, red of label & 7: labels 1..8 get eight different colours */
  static constexpr uint8_t colours[8][3] = {
      {255, 0, 0},   {255, 128, 0}, {255, 255, 0}, {0, 255, 0},
      {0, 255, 128}, {0, 255, 255}, {0, 0, 255},   {255, 0, 255},
  };
  draw_walk(img, surf, [](int16_t s, uint8_t *p) {
    if (s <= 0) {
      put_grey(p, 0);
      return;
    }
    const uint8_t *c = colours[s & 7];
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
  });
}

/* ---- masks ------------------------------------------------------------- */

namespace {

/* kGrey[b][j]: the grey byte (255 or 0) of pixel j of mask byte b. */
struct GreyTable {
  uint8_t v[256][8];
};
constexpr GreyTable make_grey_table() {
  GreyTable t{};
  for (int b = 0; b < 256; b++) {
    for (int j = 0; j < 8; j++) t.v[b][j] = (uint8_t)(((b >> j) & 1) ? 255 : 0);
  }
  return t;
}
constexpr GreyTable kGrey = make_grey_table();

/* Calls put(x, byte, n) for the w pixels of one mask row, eight at a time:
 * pixels x .. x+n-1 are bits 0 .. n-1 of byte. Full words give four full
 * bytes; only the last word of the row stops at w, so its padding bits are
 * never passed on. (The same walk as the image library's conversion to
 * greyscale, in bit32.cpp.) */
template <typename Put>
inline void expand_row(const uint32_t *row, uint16_t w, Put put) {
  int full = w >> 5;
  for (int i = 0; i < full; i++) {
    uint32_t word = row[i];
    for (int k = 0; k < 4; k++) put(i * 32 + k * 8, (word >> (8 * k)) & 0xFFu, 8);
  }
  uint32_t word = (w & 31) ? row[full] : 0;
  for (int x = full * 32; x < w; x += 8, word >>= 8) put(x, word & 0xFFu, w - x < 8 ? w - x : 8);
}

}  // namespace

void draw_BIT32IMAGE(const BIT32IMAGE *img, SDL_Surface *surf) {
  if (surf->format->BytesPerPixel != 4) return;
  for (int y = 0; y < img->h; y++) {
    uint8_t *dst = (uint8_t *)surf->pixels + (size_t)surf->pitch * y;
    expand_row(img->bits + (size_t)y * img->l, img->w, [dst](int x, uint32_t byte, int n) {
      for (int j = 0; j < n; j++) {
        uint8_t *p = dst + (x + j) * 4;
        p[0] = p[1] = p[2] = kGrey.v[byte][j]; /* byte 3 is left alone */
      }
    });
  }
}
