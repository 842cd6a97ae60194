/* mkfont — renders the font picture that the program's text drawing loads.
 *
 *   mkfont font.ttf picture.bmp
 *
 * The characters 33 ('!') to 126 ('~') of the TrueType font are rendered
 * with anti-aliasing at a fixed pixel size and set side by side, in code
 * order, on a common baseline. Each pixel's 8-bit coverage is written as a
 * grey (white ink on black) into an uncompressed 24-bit BMP: file header,
 * 40-byte info header, rows bottom-up, each padded to 4 bytes.
 *
 * The font loader cuts glyphs at columns without ink, so the picture keeps
 * two rules: neighbouring glyphs are separated by kGap ink-free columns, and
 * every column inside a glyph has ink. A glyph whose own box has an empty
 * column (the double quote, the percent sign, ...) gets a faint ink value
 * of 1 in that column on the row just above the baseline, which keeps it
 * one glyph without showing. The picture is checked to cut into exactly
 * one glyph per character before it is written.
 *
 * The output depends only on the font file and the FreeType version. Exit
 * status: 0 on success, 1 on any failure, 2 on a wrong command line. */
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kFirstCode = 33;
constexpr int kLastCode = 126;
constexpr int kGlyphCount = kLastCode - kFirstCode + 1;
/* DejaVu Sans at 15 pixels gives a line box (tallest ascender to deepest
 * descender) of 16 rows. */
constexpr int kPixelSize = 15;
constexpr int kGap = 2;    /* empty columns between glyphs and at both sides */
constexpr int kMargin = 1; /* empty rows above and below the line box */

/* One rendered character, cropped to its inked columns. */
struct RenderedGlyph {
  int width; /* inked columns */
  int rows;
  int ascent;                    /* rows of the bitmap above the baseline */
  std::vector<uint8_t> coverage; /* rows * width, top row first */
};

/* A grey picture, one coverage byte a pixel, top row first. */
struct Picture {
  int w, h;
  std::vector<uint8_t> grey;
};

[[noreturn]] void fail(const char *what, int code) {
  fprintf(stderr, "mkfont: %s (code %d)\n", what, code);
  exit(1);
}

RenderedGlyph render_glyph(FT_Face face, int code) {
  FT_Error err = FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL);
  if (err) fail("cannot render character", code);
  const FT_Bitmap &bm = face->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.num_grays != 256)
    fail("character not rendered as 8-bit grey", code);

  auto cov = [&](int x, int y) { return bm.buffer[y * bm.pitch + x]; };
  auto column_inked = [&](int x) {
    for (int y = 0; y < static_cast<int>(bm.rows); y++)
      if (cov(x, y)) return true;
    return false;
  };
  int first = 0, last = static_cast<int>(bm.width) - 1;
  while (first <= last && !column_inked(first)) first++;
  while (last >= first && !column_inked(last)) last--;
  if (first > last) fail("character has no ink", code);

  RenderedGlyph g{last - first + 1, static_cast<int>(bm.rows), face->glyph->bitmap_top, {}};
  g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
  for (int y = 0; y < g.rows; y++)
    for (int x = 0; x < g.width; x++) g.coverage[y * g.width + x] = cov(first + x, y);
  return g;
}

/* Sets the glyphs on one baseline, kGap columns apart, and bridges the
 * empty columns inside each glyph with faint ink. */
Picture compose(const std::vector<RenderedGlyph> &glyphs) {
  int ascent = 0, descent = 0, width = kGap;
  for (const RenderedGlyph &g : glyphs) {
    ascent = std::max(ascent, g.ascent);
    descent = std::max(descent, g.rows - g.ascent);
    width += g.width + kGap;
  }
  Picture pic{width, kMargin + ascent + descent + kMargin, {}};
  pic.grey.assign(static_cast<size_t>(pic.w) * pic.h, 0);
  const int baseline = kMargin + ascent; /* first row below the baseline */

  int x0 = kGap;
  for (const RenderedGlyph &g : glyphs) {
    const int y0 = baseline - g.ascent;
    for (int x = 0; x < g.width; x++) {
      bool inked = false;
      for (int y = 0; y < g.rows; y++) {
        uint8_t c = g.coverage[y * g.width + x];
        pic.grey[(y0 + y) * pic.w + x0 + x] = c;
        inked = inked || c != 0;
      }
      if (!inked) pic.grey[(baseline - 1) * pic.w + x0 + x] = 1;
    }
    x0 += g.width + kGap;
  }
  return pic;
}

/* The number of runs of inked columns, as the font loader will cut them. */
int count_glyph_runs(const Picture &pic) {
  int runs = 0;
  bool inside = false;
  for (int x = 0; x < pic.w; x++) {
    bool ink = false;
    for (int y = 0; y < pic.h && !ink; y++) ink = pic.grey[y * pic.w + x] != 0;
    if (ink && !inside) runs++;
    inside = ink;
  }
  return runs;
}

void put_le(std::vector<uint8_t> &out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool write_bmp(const char *path, const Picture &pic) {
  const uint32_t stride = (3u * pic.w + 3u) & ~3u;
  const uint32_t image_size = stride * pic.h;
  const uint32_t header_size = 14 + 40;
  std::vector<uint8_t> out;
  out.reserve(header_size + image_size);
  /* BITMAPFILEHEADER */
  out.push_back('B');
  out.push_back('M');
  put_le(out, header_size + image_size, 4);
  put_le(out, 0, 4); /* two reserved words */
  put_le(out, header_size, 4);
  /* BITMAPINFOHEADER: positive height, so rows run bottom-up */
  put_le(out, 40, 4);
  put_le(out, pic.w, 4);
  put_le(out, pic.h, 4);
  put_le(out, 1, 2);  /* planes */
  put_le(out, 24, 2); /* bits per pixel */
  put_le(out, 0, 4);  /* uncompressed */
  put_le(out, image_size, 4);
  put_le(out, 2835, 4); /* 72 dpi, both directions */
  put_le(out, 2835, 4);
  put_le(out, 0, 4); /* no palette */
  put_le(out, 0, 4);
  for (int y = pic.h - 1; y >= 0; y--) {
    for (int x = 0; x < pic.w; x++)
      for (int channel = 0; channel < 3; channel++) out.push_back(pic.grey[y * pic.w + x]);
    for (uint32_t pad = 3u * pic.w; pad < stride; pad++) out.push_back(0);
  }

  FILE *f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: mkfont font.ttf picture.bmp\n");
    return 2;
  }

  FT_Library lib;
  FT_Face face;
  FT_Error err = FT_Init_FreeType(&lib);
  if (err) fail("cannot start FreeType", err);
  err = FT_New_Face(lib, argv[1], 0, &face);
  if (err) {
    fprintf(stderr, "mkfont: cannot open font %s (code %d)\n", argv[1], err);
    return 1;
  }
  err = FT_Set_Pixel_Sizes(face, 0, kPixelSize);
  if (err) fail("cannot set the pixel size", err);

  std::vector<RenderedGlyph> glyphs;
  for (int code = kFirstCode; code <= kLastCode; code++) glyphs.push_back(render_glyph(face, code));
  FT_Done_Face(face);
  FT_Done_FreeType(lib);

  Picture pic = compose(glyphs);
  int runs = count_glyph_runs(pic);
  if (runs != kGlyphCount) {
    fprintf(stderr, "mkfont: picture cuts into %d glyphs instead of %d\n", runs, kGlyphCount);
    return 1;
  }
  if (!write_bmp(argv[2], pic)) {
    perror(argv[2]);
    return 1;
  }
  return 0;
}
