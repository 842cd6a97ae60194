/* gs16_png — greyscale images as 8-bit greyscale PNG bytes.
 *
 * Samples are scaled so that the largest positive sample becomes 255
 * (rounded to nearest); zero and negative samples become 0, and an image
 * with no positive sample stays black. A signature of any depth so shows
 * its whole range.
 */
#ifndef AMBULO_GS16_PNG_H
#define AMBULO_GS16_PNG_H

#include <string>

#include "gs16.h"

/* Encodes img into png (replacing its contents); 0 on success, -1 when img
 * or its buffer is missing or the encoder fails (a message naming the
 * function goes to standard error and png is left empty). */
int GS16IMAGE_to_png(std::string *png, const GS16IMAGE *img);

#endif
