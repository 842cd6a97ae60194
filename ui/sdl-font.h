/* sdl-font — a proportional bitmap font cut from a BMP picture, and text
 * drawn with it. Glyph i is character 33 + i; the picture's first byte of a
 * pixel is its ink. The owner releases a font with SDL_FreeSurface(bitmap)
 * and then free(). */
#ifndef AMBULO_SDL_FONT_H
#define AMBULO_SDL_FONT_H

#include <SDL.h>

typedef struct _GLPYH {
  short x1;  /* first column in the picture */
  short x2;  /* first column after the glyph */
  short len; /* x2 - x1 */
} GLYPH;

typedef struct _FONT {
  GLYPH glyphs[128];
  int nglyphs;
  SDL_Surface *bitmap; /* in the window's pixel format; owned */
  short spacing;       /* gap between characters */
  short spacelen;      /* advance of a space or a character without glyph */
  short top;           /* line box rows, inclusive */
  short bottom;
} FONT;

/* The window must be open: the picture is converted to its format. */
FONT *load_font(const char *filename);

short char_len(const FONT *fnt, char c);
short draw_char(SDL_Surface *screen, const FONT *fnt, char c, int x, int y, int red, int green,
                int blue);
short draw_string(SDL_Surface *screen, const FONT *fnt, const char *text, int x, int y, int halign,
                  int valign, int red, int green, int blue);
short draw_int(SDL_Surface *screen, const FONT *fnt, int n, int x, int y, int halign, int valign,
               int red, int green, int blue);
short draw_float(SDL_Surface *screen, const FONT *fnt, float n, int x, int y, int halign,
                 int valign, int red, int green, int blue);

#endif
