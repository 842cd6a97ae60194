/* gs16 — greyscale images: one signed 16-bit sample a pixel.
 *
 * Holds greys, masks of 0 and 255, component labels, summed signatures and
 * signed gradients. Conventions as in bgr16.h.
 */
#ifndef AMBULO_GS16_H
#define AMBULO_GS16_H

#include <cstdint>
#include "bgr16.h"

typedef struct _GS16IMAGE {
  int16_t *gs; /* w*h samples, rows top first */
  uint16_t w;
  uint16_t h;
} GS16IMAGE;

GS16IMAGE *create_GS16IMAGE(uint16_t w, uint16_t h);
void free_GS16IMAGE(GS16IMAGE *img);

void clear_GS16IMAGE(GS16IMAGE *res);
void lsh_GS16IMAGE(GS16IMAGE *res, int16_t lsh);

/* Drawing onto the window's surfaces and reading them: ui/image_draw.h. */

void sub_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, const GS16IMAGE *B);
void abssub_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, const GS16IMAGE *B);
void min_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, const GS16IMAGE *B);
void iir_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, int32_t cR, int32_t cA, int32_t cS);
/* res = res + A, saturated to -32768..32767 (a long capture never wraps). */
void addsat_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A);
void BGR16IMAGE_TO_GS16IMAGE(GS16IMAGE *res, const BGR16IMAGE *A);
void threshold_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, int32_t cT);
void threshold_BGR16IMAGE2GS(GS16IMAGE *res, const BGR16IMAGE *A, int32_t cT);

/* Disc morphology of radius 0..181; res must differ from A. The frame of
 * width Sr is not written; a negative radius writes nothing. */
void dilate_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, int16_t Sr);
void erode_GS16IMAGE(GS16IMAGE *res, const GS16IMAGE *A, int16_t Sr);

/* Rectangles: source first, destination last; clipped pixel by pixel. */
void copy_GS16IMAGE(const GS16IMAGE *src, int src_x1, int src_y1, int src_x2, int src_y2,
                    GS16IMAGE *dst, int dst_x1, int dst_y1);
void isolate_GS16IMAGE(const GS16IMAGE *src, int src_x1, int src_y1, int src_x2, int src_y2,
                       int16_t comp, GS16IMAGE *dst, int dst_x1, int dst_y1);
/* As isolate_GS16IMAGE for a set of labels: 255 where the source holds a
 * label v in 1..nlabels with labels[v - 1] set, 0 elsewhere. */
void isolate_labels_GS16IMAGE(const GS16IMAGE *src, int src_x1, int src_y1, int src_x2, int src_y2,
                              const uint8_t *labels, int nlabels, GS16IMAGE *dst, int dst_x1,
                              int dst_y1);

/* Plain-text PGM ("P2"), opened at exactly the given path; open and write
 * failures are reported through perror. */
void save_GS16IMAGE(const GS16IMAGE *img, const char *filename, int8_t rshift);

/* Signature shaping. bounds_GS16IMAGE finds the inclusive bounding box of the
 * positive samples (returns 0 and leaves the outputs alone when there are
 * none); autocrop cuts that box out; normalise resamples to
 * NORMALISED_SIZE x NORMALISED_SIZE. */
constexpr int NORMALISED_SIZE = 256;
int bounds_GS16IMAGE(const GS16IMAGE *src, int *sx, int *sy, int *ex, int *ey);
GS16IMAGE *autocrop_GS16IMAGE(const GS16IMAGE *src);
/* The inclusive box sx..ex x sy..ey of src as an image of its own (NULL,
 * reported, when it cannot be made). */
GS16IMAGE *crop_GS16IMAGE(const GS16IMAGE *src, int sx, int sy, int ex, int ey);

/* The same box for the samples of at least percent per cent of the image's
 * largest sample (and at least 1): faint samples, seen in few frames of a
 * sum, stay out of it. Percent 0 gives bounds_GS16IMAGE's box, 100 or more
 * the box of the largest samples. */
int strong_bounds_GS16IMAGE(const GS16IMAGE *src, int percent, int *sx, int *sy, int *ex, int *ey);
GS16IMAGE *normalise_GS16IMAGE(const GS16IMAGE *src);

/* Edge operators over the interior. */
void sobel_GS16IMAGE(const GS16IMAGE *src, GS16IMAGE *dx, GS16IMAGE *dy);
void nms_GS16IMAGE(GS16IMAGE *dx, GS16IMAGE *dy);

#endif
