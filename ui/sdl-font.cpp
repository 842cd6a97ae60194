/* sdl-font — a proportional bitmap font cut from a BMP picture, and text
 * drawn with it.
 *
 * The picture holds the glyphs of the characters 33, 34, 35, ... side by
 * side in one band, white (or coloured) on black. After conversion to the
 * window's pixel format (4 bytes a pixel) a pixel is ink when its first byte
 * is not zero. The line box runs from the first to the last picture row with
 * any ink; a glyph is a maximal run of columns with ink somewhere in the line
 * box. At most 128 glyphs are kept; ink further right is ignored.
 *
 * Characters are taken as signed 8-bit values: codes up to 32 (space and the
 * control characters), codes above 127 (negative) and codes past the last
 * glyph have no glyph and advance by spacelen. Characters of a string are
 * set spacing pixels apart.
 *
 * Drawing blends the glyph's box over the surface, each of bytes 0..2 of a
 * font pixel weighting the matching colour component against the surface:
 * d = (d * (255 - s) + s * colour) >> 8. The whole box goes through the
 * blend, so even a font byte of 0 darkens the surface by one step. The
 * target must be a 4-byte surface; others are not drawn on. The target is
 * not locked here (callers bracket drawing with lock_surface); the font
 * picture is locked around reading it if the window library requires. */
#include "sdl-font.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "sdl-2dgfx.h"

namespace {

bool row_has_ink(const SDL_Surface *bitmap, int y) {
  for (int x = 0; x < bitmap->w; x++)
    if (surface_pixel(bitmap, x, y)[0] != 0) return true;
  return false;
}

bool column_has_ink(const SDL_Surface *bitmap, int x, int top, int bottom) {
  for (int y = top; y <= bottom; y++)
    if (surface_pixel(bitmap, x, y)[0] != 0) return true;
  return false;
}

/* Finds the line box and cuts the glyphs; false when the picture has no ink. */
bool scan_font(FONT *fnt) {
  const SDL_Surface *bitmap = fnt->bitmap;
  int top = 0;
  while (top < bitmap->h && !row_has_ink(bitmap, top)) top++;
  if (top == bitmap->h) return false;
  int bottom = bitmap->h - 1;
  while (!row_has_ink(bitmap, bottom)) bottom--;
  fnt->top = static_cast<short>(top);
  fnt->bottom = static_cast<short>(bottom);

  const int capacity = static_cast<int>(sizeof fnt->glyphs / sizeof fnt->glyphs[0]);
  int widest = 0;
  bool inside = false;
  fnt->nglyphs = 0;
  for (int px = 0; px <= bitmap->w && fnt->nglyphs < capacity; px++) {
    /* The column past the right edge counts as empty, ending a glyph that
     * runs to the edge. */
    bool ink = px < bitmap->w && column_has_ink(bitmap, px, top, bottom);
    GLYPH *g = &fnt->glyphs[fnt->nglyphs];
    if (!inside && ink) {
      g->x1 = static_cast<short>(px);
      inside = true;
    } else if (inside && !ink) {
      g->x2 = static_cast<short>(px);
      g->len = static_cast<short>(px - g->x1);
      if (g->len > widest) widest = g->len;
      fnt->nglyphs++;
      inside = false;
    }
  }

  fnt->spacing = static_cast<short>(widest / 8 > 0 ? widest / 8 : 1);
  fnt->spacelen = static_cast<short>(4 * fnt->spacing);
  return true;
}

/* The glyph of c, or none. */
const GLYPH *find_glyph(const FONT *fnt, char c) {
  int code = static_cast<signed char>(c);
  if (code <= 32 || code - 33 >= fnt->nglyphs) return nullptr;
  return &fnt->glyphs[code - 33];
}

Uint8 blend(Uint8 d, Uint8 s, int colour) {
  return static_cast<Uint8>((d * (255 - s) + s * colour) >> 8);
}

/* The window library's BMP reader trusts the header's bits per pixel: an
 * odd value (say 6145) gives a surface whose conversion reads through a null
 * pointer. The header is checked here first, and the reader left where it
 * was. False, with the window library's error set, for a depth BMP files do
 * not have; headers too short to tell are left to the library to refuse. */
bool bmp_depth_supported(SDL_RWops *rw) {
  Uint8 head[30] = {};
  const int start = SDL_RWtell(rw);
  const int got = SDL_RWread(rw, head, 1, sizeof head);
  SDL_RWseek(rw, start, RW_SEEK_SET);
  auto le16 = [&](int at) { return head[at] | head[at + 1] << 8; };
  const Uint32 info_size =
      head[14] | head[15] << 8 | head[16] << 16 | static_cast<Uint32>(head[17]) << 24;
  const int depth_at = info_size == 12 ? 24 : 28; /* the old core header or the later ones */
  if (got < depth_at + 2) return true;
  const int depth = le16(depth_at);
  for (int known : {1, 4, 8, 16, 24, 32})
    if (depth == known) return true;
  SDL_SetError("BMP files have no %d bits per pixel", depth);
  return false;
}

/* "what: reason", as perror prints it: the system's text for err when it
 * is set, else the window library's message. */
void report_failure(const char *what, int err) {
  const char *reason = err ? strerror(err) : SDL_GetError();
  if (!reason || !*reason) reason = "unknown reason";
  fprintf(stderr, "%s: %s\n", what, reason);
}

/* The file as a reader, when it is a regular file: it is opened without
 * blocking, so that a FIFO in its place cannot hang the program, and then
 * checked. NULL with errno set when it cannot be opened, or with the window
 * library's error set when it is no regular file. */
SDL_RWops *open_regular(const char *filename) {
  const int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    close(fd);
    SDL_SetError("%s is not a regular file%s", filename, folder ? " (it is a folder)" : "");
    errno = 0;
    return nullptr;
  }
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    const int err = errno;
    close(fd);
    errno = err;
    return nullptr;
  }
  SDL_RWops *rw = SDL_RWFromFP(f, 1);
  if (!rw) fclose(f);
  return rw;
}
}  // namespace

FONT *load_font(const char *filename) {
  FONT *fnt = static_cast<FONT *>(calloc(1, sizeof(FONT)));
  if (!fnt) {
    perror("load_font: could not malloc - ");
    return nullptr;
  }

  /* The reason printed after a failure is the one that belongs to it: the
   * system's error text when the file cannot be opened, the window
   * library's own when it cannot be read as a picture or converted (errno
   * then holds whatever an unrelated call left in it). */
  SDL_ClearError();
  errno = 0;
  SDL_RWops *rw = open_regular(filename);
  const int open_errno = errno;
  SDL_Surface *loaded = nullptr;
  if (rw && bmp_depth_supported(rw))
    loaded = SDL_LoadBMP_RW(rw, 1);
  else if (rw)
    SDL_RWclose(rw);
  if (!loaded) {
    report_failure("load_font: could not load font bitmap file - ", rw ? 0 : open_errno);
    free(fnt);
    return nullptr;
  }

  SDL_ClearError();
  fnt->bitmap = SDL_DisplayFormat(loaded);
  SDL_FreeSurface(loaded);
  if (!fnt->bitmap) {
    report_failure("Convert failed - ", 0);
    free(fnt);
    return nullptr;
  }

  if (fnt->bitmap->format->BytesPerPixel != 4) {
    fprintf(stderr, "load_font: font bitmap is only %d Bpp\n", fnt->bitmap->format->BytesPerPixel);
    SDL_FreeSurface(fnt->bitmap);
    free(fnt);
    return nullptr;
  }

  lock_surface(fnt->bitmap);
  bool found = scan_font(fnt);
  unlock_surface(fnt->bitmap);
  if (!found) {
    fprintf(stderr, "load_font: down scan found no glyphs\n");
    SDL_FreeSurface(fnt->bitmap);
    free(fnt);
    return nullptr;
  }
  return fnt;
}

short char_len(const FONT *fnt, char c) {
  if (!fnt) return 0;
  const GLYPH *g = find_glyph(fnt, c);
  return g ? g->len : fnt->spacelen;
}

short draw_char(SDL_Surface *screen, const FONT *fnt, char c, int x, int y, int red, int green,
                int blue) {
  if (!fnt) return 0;
  const GLYPH *g = find_glyph(fnt, c);
  if (!g) return fnt->spacelen;
  if (!screen || !screen->pixels || screen->format->BytesPerPixel != 4) return g->len;

  lock_surface(fnt->bitmap);
  for (int sy = fnt->top; sy <= fnt->bottom; sy++) {
    int dy = y + (sy - fnt->top);
    if (dy < 0 || dy >= screen->h) continue;
    for (int sx = g->x1; sx < g->x2; sx++) {
      int dx = x + (sx - g->x1);
      if (dx < 0 || dx >= screen->w) continue;
      const Uint8 *s = surface_pixel(fnt->bitmap, sx, sy);
      Uint8 *d = surface_pixel(screen, dx, dy);
      d[0] = blend(d[0], s[0], blue);
      d[1] = blend(d[1], s[1], green);
      d[2] = blend(d[2], s[2], red);
    }
  }
  unlock_surface(fnt->bitmap);
  return g->len;
}

short draw_string(SDL_Surface *screen, const FONT *fnt, const char *text, int x, int y, int halign,
                  int valign, int red, int green, int blue) {
  if (!fnt || !text || !*text) return 0;

  short width = static_cast<short>(-fnt->spacing);
  for (const char *p = text; *p; p++)
    width = static_cast<short>(width + fnt->spacing + char_len(fnt, *p));

  /* Division truncates toward zero, also for negative alignments. */
  x -= (halign * width) / 2;
  y -= (valign * (fnt->bottom - fnt->top)) / 2;
  for (const char *p = text; *p; p++)
    x += draw_char(screen, fnt, *p, x, y, red, green, blue) + fnt->spacing;
  return width;
}

short draw_int(SDL_Surface *screen, const FONT *fnt, int n, int x, int y, int halign, int valign,
               int red, int green, int blue) {
  char text[20];
  snprintf(text, sizeof text, "%d", n);
  return draw_string(screen, fnt, text, x, y, halign, valign, red, green, blue);
}

short draw_float(SDL_Surface *screen, const FONT *fnt, float n, int x, int y, int halign,
                 int valign, int red, int green, int blue) {
  char text[20];
  snprintf(text, sizeof text, "%g", static_cast<double>(n));
  return draw_string(screen, fnt, text, x, y, halign, valign, red, green, blue);
}
