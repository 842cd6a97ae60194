/* gs16 — greyscale image records and operations. */
#include "gs16.h"

#include "create_image.h"

GS16IMAGE *create_GS16IMAGE(Uint16 w, Uint16 h) {
  return create_image<GS16IMAGE, Sint16>(w, h, w, 1, &GS16IMAGE::gs);
}

void free_GS16IMAGE(GS16IMAGE *img) { free_image(img, &GS16IMAGE::gs); }
