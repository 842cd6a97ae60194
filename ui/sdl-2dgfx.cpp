/* sdl-2dgfx — the drawing primitives for overlays on the window surface.
 *
 * Every primitive writes straight into the surface memory: pixel (x, y)
 * starts at byte y * pitch + 4 * x, and a drawn pixel gets blue, green and
 * red (the low 8 bits of each) in bytes 0, 1 and 2 while byte 3 keeps its
 * old value. Surfaces of any other pixel size than 4 bytes are left alone.
 *
 * Clipping is against the whole surface (0 <= x < w, 0 <= y < h); the
 * surface's own clip rectangle is not used. Rectangles and straight lines
 * are clamped corner by corner, so an edge lying off the surface is drawn
 * along its border instead. Lines are walked point by point with the
 * Bresenham stepping and every point is clipped on its own.
 *
 * The primitives never lock: callers bracket a group of drawing calls with
 * lock_surface / unlock_surface, which lock only surfaces that the window
 * library says must be locked. */
#include "sdl-2dgfx.h"

#include <algorithm>
#include <utility>

namespace {

bool is_4bpp(const SDL_Surface *screen) {
  return screen && screen->format && screen->pixels && screen->format->BytesPerPixel == 4;
}

void put_bgr(Uint8 *p, int red, int green, int blue) {
  p[0] = static_cast<Uint8>(blue);
  p[1] = static_cast<Uint8>(green);
  p[2] = static_cast<Uint8>(red);
}

/* Orders the corners and clamps them to the surface; false when nothing of
 * the box lies on it. */
bool clip_box(const SDL_Surface *screen, int &x1, int &y1, int &x2, int &y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x2 < 0 || y2 < 0) return false;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  if (x1 >= screen->w || y1 >= screen->h) return false;
  x2 = std::min(x2, screen->w - 1);
  y2 = std::min(y2, screen->h - 1);
  return true;
}

/* Fills an already clipped box, both corners included. */
void fill_box(SDL_Surface *screen, int x1, int y1, int x2, int y2, int red, int green, int blue) {
  for (int y = y1; y <= y2; y++) {
    Uint8 *p = surface_pixel(screen, x1, y);
    for (int x = x1; x <= x2; x++, p += 4) put_bgr(p, red, green, blue);
  }
}

}  // namespace

void set_pixel(SDL_Surface *screen, int x, int y, int red, int green, int blue) {
  if (!is_4bpp(screen)) return;
  if (x < 0 || y < 0 || x >= screen->w || y >= screen->h) return;
  put_bgr(surface_pixel(screen, x, y), red, green, blue);
}

void line_draw(SDL_Surface *screen, int x0, int y0, int x1, int y1, int red, int green, int blue) {
  /* The walk runs in 64 bits so that far-apart end points cannot overflow
   * the doubled deltas; every point it reaches lies between the ends. */
  long long dx = static_cast<long long>(x1) - x0;
  long long dy = static_cast<long long>(y1) - y0;
  int stepx = 1, stepy = 1;
  if (dy < 0) {
    dy = -dy;
    stepy = -1;
  }
  if (dx < 0) {
    dx = -dx;
    stepx = -1;
  }
  dy *= 2;
  dx *= 2;

  set_pixel(screen, x0, y0, red, green, blue);
  if (dx > dy) {
    long long fraction = dy - dx / 2;
    while (x0 != x1) {
      if (fraction >= 0) {
        y0 += stepy;
        fraction -= dx;
      }
      x0 += stepx;
      fraction += dy;
      set_pixel(screen, x0, y0, red, green, blue);
    }
  } else {
    long long fraction = dx - dy / 2;
    while (y0 != y1) {
      if (fraction >= 0) {
        x0 += stepx;
        fraction -= dy;
      }
      y0 += stepy;
      fraction += dx;
      set_pixel(screen, x0, y0, red, green, blue);
    }
  }
}

void rectangle_draw(SDL_Surface *screen, int x1, int y1, int x2, int y2, int red, int green,
                    int blue) {
  if (!is_4bpp(screen)) return;
  if (!clip_box(screen, x1, y1, x2, y2)) return;
  fill_box(screen, x1, y1, x2, y1, red, green, blue);
  fill_box(screen, x1, y2, x2, y2, red, green, blue);
  fill_box(screen, x1, y1, x1, y2, red, green, blue);
  fill_box(screen, x2, y1, x2, y2, red, green, blue);
}

void solid_rectangle_draw(SDL_Surface *screen, int x1, int y1, int x2, int y2, int red, int green,
                          int blue) {
  if (!is_4bpp(screen)) return;
  if (!clip_box(screen, x1, y1, x2, y2)) return;
  fill_box(screen, x1, y1, x2, y2, red, green, blue);
}

/* A horizontal or vertical line is a box one pixel thick: the box clipping
 * gives exactly the line's own tests (off-surface row or column draws
 * nothing, the span is clamped). */
void hline_draw(SDL_Surface *screen, int x1, int x2, int y, int red, int green, int blue) {
  solid_rectangle_draw(screen, x1, y, x2, y, red, green, blue);
}

void vline_draw(SDL_Surface *screen, int x, int y1, int y2, int red, int green, int blue) {
  solid_rectangle_draw(screen, x, y1, x, y2, red, green, blue);
}

/* SDL_MUSTLOCK: a non-zero offset or any of the hardware, asynchronous-blit
 * and run-length flags. The lock's own result is of no use to the callers. */
void lock_surface(SDL_Surface *screen) {
  if (screen && SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
}

void unlock_surface(SDL_Surface *screen) {
  if (screen && SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
}
