/* image_draw — the image records drawn onto the window's surfaces, and made
 * from them.
 *
 * The window's pixels are 4 bytes: bytes 0..2 blue, green, red; byte 3 is
 * never written. Samples are shifted right by rshift and clamped to 0..255.
 * A surface of another pixel size is left alone (drawing) or gives no image
 * (reading). The records and their operations are the image library's
 * (bgr16.h, gs16.h, bit32.h), which knows no window.
 */
#ifndef AMBULO_IMAGE_DRAW_H
#define AMBULO_IMAGE_DRAW_H

#include <SDL.h>

#include <cstdint>

#include "bgr16.h"
#include "bit32.h"
#include "gs16.h"

/* Colour images: 4 bytes a pixel, bytes 0..2 blue, green, red; others are
 * left alone. */
BGR16IMAGE *convert_BGR16IMAGE(SDL_Surface *srcimg);
void draw_BGR16IMAGE(const BGR16IMAGE *img, SDL_Surface *surf, int8_t rshift);

/* Greyscale images: convert reads 3-byte pixels (NULL for any other pixel
 * size); drawing writes bytes 0..2 of 4-byte pixels, clipped to the smaller
 * of image and surface, and leaves surfaces of any other pixel size alone. */
GS16IMAGE *convert_GS16IMAGE(SDL_Surface *srcimg);
void draw_GS16IMAGE(const GS16IMAGE *img, SDL_Surface *surf, int8_t rshift);
void draw_signed_GS16IMAGE(const GS16IMAGE *img, SDL_Surface *surf, int8_t rshift);
void draw_lbl_GS16IMAGE(const GS16IMAGE *img, SDL_Surface *surf);

/* Masks: white (255) and black (0) into bytes 0..2 of the mask's w x h
 * pixels of a 4-byte surface, which must hold them (there is no clipping);
 * the padding bits past w are not drawn. Surfaces of another pixel size are
 * left alone. */
void draw_BIT32IMAGE(const BIT32IMAGE *img, SDL_Surface *surf);

#endif
