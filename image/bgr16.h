/* bgr16 — colour images (blue, green, red) and hue–saturation–value images.
 *
 * Samples are signed 16-bit. Video frames use a 14-bit scale: an 8-bit value v
 * is stored as v << 6 (0..16320). Arithmetic is done in 32 bits and stored as
 * the low 16 bits; shifts are arithmetic and divisions truncate.
 *
 * Destination first, then sources, then parameters. A missing record or
 * buffer makes an operation do nothing. Element-wise operations take their
 * count from the destination and may write into one of their sources.
 */
#ifndef AMBULO_BGR16_H
#define AMBULO_BGR16_H

#include <cstddef>
#include <cstdint>

typedef struct _BGR16IMAGE {
  int16_t *bgr; /* w*h pixels, 3 samples each: blue, green, red */
  uint16_t w;
  uint16_t h;
} BGR16IMAGE;

typedef struct _HSV16IMAGE {
  int16_t *hsv; /* w*h pixels: hue (0..32767), saturation (0..32767), value */
  uint16_t w;
  uint16_t h;
} HSV16IMAGE;

/* Records: zero-filled; NULL (with a message) for a zero size or no memory. */
BGR16IMAGE *create_BGR16IMAGE(uint16_t w, uint16_t h);
void free_BGR16IMAGE(BGR16IMAGE *img);
HSV16IMAGE *create_HSV16IMAGE(uint16_t w, uint16_t h);
void free_HSV16IMAGE(HSV16IMAGE *img);

/* Drawing onto the window's surfaces and reading them: ui/image_draw.h. */

/* Element-wise arithmetic over 3*w*h values of res. */
void sub_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, const BGR16IMAGE *B);
void abssub_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, const BGR16IMAGE *B);
void min_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, const BGR16IMAGE *B);
void iir_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int32_t cR, int32_t cA, int32_t cS);
void sqr_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A);
void threshold_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int32_t cT);

/* Square-window morphology of channel masks; res must differ from A. */
void dilate_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int Sr);
void erode_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int Sr);

/* Colour spaces and keying. */
void BGR16IMAGE_TO_HSV16IMAGE(HSV16IMAGE *res, const BGR16IMAGE *A);
void HSV16IMAGE_TO_BGR16IMAGE(BGR16IMAGE *res, const HSV16IMAGE *A);
void blue_BGR16IMAGE(BGR16IMAGE *res);
void chroma_key_BGR16IMAGE(BGR16IMAGE *res, const BGR16IMAGE *A, int start_hue, int end_hue,
                           int start_sat, int end_sat, int start_val, int end_val);

/* The keying of chroma_key_BGR16IMAGE on a run of n pixels (3*n samples),
 * for callers that key a frame piece by piece: the six bounds as the keying
 * takes them (each reduced to signed 16-bit), then key_BGR16PIXELS. */
typedef struct _KEY_WINDOWS {
  int32_t start_hue, end_hue, start_sat, end_sat, start_val, end_val;
} KEY_WINDOWS;
KEY_WINDOWS make_KEY_WINDOWS(int start_hue, int end_hue, int start_sat, int end_sat, int start_val,
                             int end_val);
void key_BGR16PIXELS(int16_t *res, const int16_t *A, size_t n, const KEY_WINDOWS *win);

#endif
