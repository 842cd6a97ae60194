/* bit32 — bit-packed mask records and operations. */
#include "bit32.h"

#include "create_image.h"

static Uint16 words_per_row(Uint16 w) { return (Uint16)((w >> 5) + ((w & 31) ? 1 : 0)); }

BIT32IMAGE *create_BIT32IMAGE(Uint16 w, Uint16 h) {
  BIT32IMAGE *img = create_image<BIT32IMAGE, Uint32>(w, h, words_per_row(w), 1, &BIT32IMAGE::bits);
  if (img) img->l = words_per_row(w);
  return img;
}

void free_BIT32IMAGE(BIT32IMAGE *img) { free_image(img, &BIT32IMAGE::bits); }
