/* The tests' helpers that need the window library: in-memory surfaces and
 * their owner. Only the test programs of ui/ and programs/ use them; the
 * rest of the helpers are testutil.h's, included here. */
#ifndef AMBULO_TESTUTIL_UI_H
#define AMBULO_TESTUTIL_UI_H

#include <SDL.h>

#include <memory>

#include "testutil.h"

/* An owning pointer for SDL surfaces. */
struct SurfaceFree {
  void operator()(SDL_Surface *p) const { SDL_FreeSurface(p); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

/* A software surface of the given bytes per pixel (1..4), zero-filled.
 * 4 bytes: blue, green, red masks in bytes 0..2. Free with SDL_FreeSurface. */
SDL_Surface *make_surface(int w, int h, int bytes_per_pixel);

#endif
