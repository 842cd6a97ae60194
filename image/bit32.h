/* bit32 — binary masks packed 32 pixels to a word, least significant bit
 * first; each row starts on a new word (l words a row). Bits of a row's last
 * word past w are padding: morphology treats them as pixels, the greyscale
 * conversion and drawing (ui/image_draw.h) ignore them.
 */
#ifndef AMBULO_BIT32_H
#define AMBULO_BIT32_H

#include <cstdint>
#include "bgr16.h"
#include "gs16.h"

typedef struct _BIT32IMAGE {
  uint32_t *bits; /* l*h words */
  uint16_t w;
  uint16_t h;
  uint16_t l; /* words per row: ceil(w / 32) */
} BIT32IMAGE;

BIT32IMAGE *create_BIT32IMAGE(uint16_t w, uint16_t h);
void free_BIT32IMAGE(BIT32IMAGE *img);

BIT32IMAGE *GS16IMAGE_to_BIT32IMAGE(const GS16IMAGE *srcimg);
GS16IMAGE *BIT32IMAGE_to_GS16IMAGE(const BIT32IMAGE *img);
/* The same into an existing image of the mask's size (every sample written),
 * for a caller that converts a mask every frame; false when either is
 * missing or the sizes differ. */
bool BIT32IMAGE_to_GS16IMAGE_in(GS16IMAGE *res, const BIT32IMAGE *img);

void and_BIT32IMAGE(BIT32IMAGE *res, const BIT32IMAGE *A, const BIT32IMAGE *B);
void or_BIT32IMAGE(BIT32IMAGE *res, const BIT32IMAGE *A, const BIT32IMAGE *B);
void threshold_BGR16IMAGE2BITS(BIT32IMAGE *res, const BGR16IMAGE *A, int32_t cT);
/* The same for one row: the w pixels at A (3*w samples) into the row's words
 * at res; a partial last word keeps its padding bits. */
void threshold_BGR16ROW2BITS(uint32_t *res, const int16_t *A, int w, int32_t cT);

/* Disc morphology of radius 0..31; res must differ from A. The Sr rows at the
 * top and bottom of res are not written. A missing image or a radius outside
 * 0..31 leaves res untouched. */
void dilate_BIT32IMAGE(BIT32IMAGE *res, const BIT32IMAGE *A, int Sr);
void erode_BIT32IMAGE(BIT32IMAGE *res, const BIT32IMAGE *A, int Sr);

#endif
