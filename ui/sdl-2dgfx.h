/* sdl-2dgfx — pixels, lines and rectangles drawn straight into a 4-byte
 * surface (bytes 0..2 blue, green, red; byte 3 untouched), clipped to the
 * whole surface. Colours are passed red, green, blue. Surfaces of any other
 * pixel size are left alone. Callers bracket drawing with lock/unlock. */
#ifndef AMBULO_SDL_2DGFX_H
#define AMBULO_SDL_2DGFX_H

#include <SDL.h>

#include <cstddef>

void set_pixel(SDL_Surface *screen, int x, int y, int red, int green, int blue);
void line_draw(SDL_Surface *screen, int x0, int y0, int x1, int y1, int red, int green, int blue);
void rectangle_draw(SDL_Surface *screen, int x1, int y1, int x2, int y2, int red, int green,
                    int blue);
void solid_rectangle_draw(SDL_Surface *screen, int x1, int y1, int x2, int y2, int red, int green,
                          int blue);
void hline_draw(SDL_Surface *screen, int x1, int x2, int y, int red, int green, int blue);
void vline_draw(SDL_Surface *screen, int x, int y1, int y2, int red, int green, int blue);
void lock_surface(SDL_Surface *screen);
void unlock_surface(SDL_Surface *screen);

/* First byte of pixel (x, y) of a 4-byte surface; no bounds check. */
inline Uint8 *surface_pixel(const SDL_Surface *screen, int x, int y) {
  return static_cast<Uint8 *>(screen->pixels) + static_cast<std::ptrdiff_t>(y) * screen->pitch +
         4 * x;
}

#endif
