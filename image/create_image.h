/* The one creation routine behind create_BGR16IMAGE, create_GS16IMAGE,
 * create_BIT32IMAGE and create_HSV16IMAGE: zero size refused with a message,
 * record and buffer zero-filled, nothing left allocated on failure. A caller
 * that writes every sample itself may ask for the buffer unfilled. */
#ifndef AMBULO_CREATE_IMAGE_H
#define AMBULO_CREATE_IMAGE_H

#include <cstdio>
#include <cstdlib>
#include <SDL.h>

template <typename Record, typename Sample>
Record *create_image(Uint16 w, Uint16 h, Uint16 words_per_row, Uint32 samples_per_word,
                     Sample *Record::*buffer, bool zero_filled = true) {
  if (w == 0 || h == 0) {
    fprintf(stderr, "create_image: passed w=%hd, h=%hd\n", (Sint16)w, (Sint16)h);
    return nullptr;
  }
  Record *img = static_cast<Record *>(calloc(1, sizeof(Record)));
  if (!img) {
    perror("create_image: malloc1 failed");
    return nullptr;
  }
  img->w = w;
  img->h = h;
  /* Counted in size_t: three 16-bit sizes multiplied can exceed 32 bits. */
  size_t count = (size_t)words_per_row * h * samples_per_word;
  img->*buffer = static_cast<Sample *>(zero_filled ? calloc(count, sizeof(Sample))
                                                   : malloc(count * sizeof(Sample)));
  if (!(img->*buffer)) {
    perror("create_image: malloc2 failed");
    free(img);
    return nullptr;
  }
  return img;
}

template <typename Record, typename Sample>
void free_image(Record *img, Sample *Record::*buffer) {
  if (!img) return;
  free(img->*buffer);
  free(img);
}

#endif
