/* The font loader over arbitrary bytes as a BMP picture, on a 32-bit window
 * of SDL's dummy driver. A font that loads must have a sane glyph table, and
 * every character drawn with it, anywhere around the window, must stay
 * inside both the font picture and the window. */
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "sdl-2dgfx.h"
#include "sdl-font.h"

namespace {

SDL_Surface *screen;

void check_font(const FONT *fnt) {
  const SDL_Surface *bm = fnt->bitmap;
  if (fnt->nglyphs < 0 || fnt->nglyphs > 128) mismatch("nglyphs", fnt->nglyphs, 128, 0);
  if (fnt->top < 0 || fnt->top > fnt->bottom || fnt->bottom >= bm->h)
    mismatch("line box", fnt->top, fnt->bottom, bm->h);
  for (int i = 0; i < fnt->nglyphs; ++i) {
    const GLYPH &g = fnt->glyphs[i];
    if (g.x1 < 0 || g.x2 <= g.x1 || g.x2 > bm->w || g.len != g.x2 - g.x1)
      mismatch("glyph columns", g.x1, g.x2, i);
  }
  if (fnt->spacing < 1 || fnt->spacelen != 4 * fnt->spacing)
    mismatch("spacing", fnt->spacing, fnt->spacelen, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO) < 0 || !(screen = SDL_SetVideoMode(64, 48, 32, SDL_SWSURFACE))) {
    fprintf(stderr, "fuzz_font: no window: %s\n", SDL_GetError());
    abort();
  }
  enter_scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  write_bytes("font1.bmp", data, size);
  FONT *fnt = load_font("font1.bmp");
  if (!fnt) return 0;
  check_font(fnt);
  char text[256];
  for (int i = 0; i < 255; ++i) text[i] = (char)(i + 1);
  text[255] = 0;
  lock_surface(screen);
  for (int y = -40; y <= 40; y += 20) draw_string(screen, fnt, text, -30, y, 0, 0, 200, 100, 50);
  draw_string(screen, fnt, "!~A", 32, 24, 1, 1, 255, 255, 255);
  unlock_surface(screen);
  SDL_FreeSurface(fnt->bitmap);
  free(fnt);
  return 0;
}
