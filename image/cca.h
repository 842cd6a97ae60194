/* cca — 4-connected component labelling of a greyscale image.
 *
 * cca_GS16IMAGE relabels the non-zero pixels of img in place (component i gets
 * label i + 1, components numbered in raster order of their first pixel) and
 * fills cco with each component's area, centre of mass and inclusive box.
 */
#ifndef AMBULO_CCA_H
#define AMBULO_CCA_H

#include <SDL.h>
#include "gs16.h"

typedef struct _CONCOM {
  Uint32 area;
  Uint32 com_x; /* coordinate sums while labelling, then the truncated means */
  Uint32 com_y;
  Uint16 left;
  Uint16 right; /* inclusive */
  Uint16 top;
  Uint16 bottom; /* inclusive */
} CONCOM;

typedef struct _CCAOBJS {
  CONCOM *comps; /* max_count entries */
  Uint16 count;  /* entries 0..count-1 hold the last labelling's components */
  Uint16 max_count;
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
