/* PNG files of every colour type and bit depth for the tests of what reads
 * them, written with libpng's own writer: the pixels go in as given, with
 * no scaling, so a test says exactly which sample values a file holds. */
#ifndef AMBULO_TESTUTIL_PNG_H
#define AMBULO_TESTUTIL_PNG_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/* The colour types of PNG, by their channels. */
enum class PngKind { kGrey, kGreyAlpha, kPalette, kRgb, kRgba };

/* Samples a pixel of a kind: 1, 2, 1 (an index), 3, 4. */
int png_channels(PngKind kind);

/* libpng's colour type of a kind (PNG_COLOR_TYPE_GRAY ...). */
int png_colour_type(PngKind kind);

struct PngPicture {
  int w = 1, h = 1;
  PngKind kind = PngKind::kGrey;
  int depth = 8;                 /* bits a sample: 1, 2, 4, 8 or 16, as the kind allows */
  bool interlaced = false;       /* Adam7 */
  std::vector<uint32_t> samples; /* w * h * png_channels(kind), rows top first */
  std::vector<std::array<uint8_t, 3>> palette; /* red, green, blue; kPalette only */
};

/* The bytes of a PNG file holding pic; "" (and a test failure) when libpng
 * refuses it. */
std::string png_bytes(const PngPicture &pic);

/* The samples of an 8-bit grey PNG file, rows top first, its size in *w
 * and *h; empty (and a test failure) when it cannot be read. */
std::vector<uint8_t> png_grey8_samples(const std::string &path, int *w, int *h);

/* A grey 8-bit picture of w x h pixels, sample (x, y) = value(x, y). */
template <class Fn>
PngPicture grey_picture(int w, int h, Fn value) {
  PngPicture p;
  p.w = w;
  p.h = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.samples.push_back(value(x, y));
  return p;
}

#endif
