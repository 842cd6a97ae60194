/* cca — 4-connected component labelling of a greyscale image.
 *
 * cca_GS16IMAGE relabels the non-zero pixels of img in place (component i gets
 * label i + 1, components numbered in raster order of their first pixel) and
 * fills cco with each component's area, centre of mass and inclusive box.
 */
#ifndef AMBULO_CCA_H
#define AMBULO_CCA_H

#include <cstdint>
#include "gs16.h"

typedef struct _CONCOM {
  uint32_t area;
  uint32_t com_x; /* coordinate sums while labelling, then the truncated means */
  uint32_t com_y;
  uint16_t left;
  uint16_t right; /* inclusive */
  uint16_t top;
  uint16_t bottom; /* inclusive */
} CONCOM;

typedef struct _CCAOBJS {
  CONCOM *comps;  /* max_count entries */
  uint16_t count; /* entries 0..count-1 hold the last labelling's components */
  uint16_t max_count;
} CCAOBJS;

CCAOBJS *create_CCAOBJS(int max_count);
void free_CCAOBJS(CCAOBJS *cco);

/* What a labelling came to. At either limit the table holds what the
 * labelling left (count 0 after a full link table; count = max_count with
 * freshly initialised entries after too many objects), which describes no
 * component of the image. Every outcome but CCA_DONE has written its message
 * to standard error. */
enum CCA_STATUS {
  CCA_DONE = 0,         /* image relabelled 1..count, count components measured */
  CCA_BAD_ARGUMENT,     /* a missing record or buffer: nothing touched */
  CCA_LINK_TABLE_FULL,  /* "cca_GS16IMAGE: Link-table full" */
  CCA_TOO_MANY_OBJECTS, /* "cca_GS16IMAGE: too many objects!" */
  CCA_NO_MEMORY,        /* "cca_GS16IMAGE: malloc 1 failed": the caller ends the run */
};
int cca_GS16IMAGE(GS16IMAGE *img, CCAOBJS *cco);

#endif
