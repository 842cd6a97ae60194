/* bgr16 — colour image records and operations. */
#include "bgr16.h"

#include "create_image.h"

BGR16IMAGE *create_BGR16IMAGE(Uint16 w, Uint16 h) {
  return create_image<BGR16IMAGE, Sint16>(w, h, w, 3, &BGR16IMAGE::bgr);
}

void free_BGR16IMAGE(BGR16IMAGE *img) { free_image(img, &BGR16IMAGE::bgr); }

HSV16IMAGE *create_HSV16IMAGE(Uint16 w, Uint16 h) {
  return create_image<HSV16IMAGE, Sint16>(w, h, w, 3, &HSV16IMAGE::hsv);
}

void free_HSV16IMAGE(HSV16IMAGE *img) { free_image(img, &HSV16IMAGE::hsv); }
