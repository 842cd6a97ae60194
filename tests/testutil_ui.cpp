/*
 * Makes in-memory SDL surfaces for tests, choosing the channel masks from the pixel size.
 */
#include "testutil_ui.h"

#include <cstring>

SDL_Surface *make_surface(int w, int h, int bytes_per_pixel) {
  Uint32 r = 0, g = 0, b = 0;
  if (bytes_per_pixel >= 3) {
    r = 0x00FF0000;
    g = 0x0000FF00;
    b = 0x000000FF;
  } else if (bytes_per_pixel == 2) {
    r = 0xF800;
    g = 0x07E0;
    b = 0x001F;
  }
  SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, bytes_per_pixel * 8, r, g, b, 0);
  // pitch includes any row padding, so those bytes are cleared too.
  if (s && s->pixels) memset(s->pixels, 0, (size_t)s->pitch * s->h);
  return s;
}
