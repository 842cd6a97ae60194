/* hsv_reference — hue, saturation and value written out plainly, with
 * divisions, and the key-colour test built on them.
 *
 * The program's own conversion avoids most divisions; this is the formula
 * it must agree with case for case, tie rules included. The tests check the
 * program against it, and walkgen uses it to keep a walker's colours out of
 * the key window (or, for the clothes that are meant to test the key, to
 * know which pixels fall inside it).
 *
 * Samples are on the 14-bit scale (an 8-bit value v is v << 6); hue and
 * saturation run from 0 to 32767. Header only, so tests and tools need no
 * library code for it. */
#ifndef AMBULO_HSV_REFERENCE_H
#define AMBULO_HSV_REFERENCE_H

#include "pipeline_constants.h"

namespace walkgen {

struct Hsv {
  int h, s, v;
};

/* Hue, saturation and value of one pixel. The largest channel decides the
 * sector (red wins ties against both others, then green against blue); a
 * value of 0, which only pixels with negative channels can have, gives
 * saturation 0. */
inline Hsv hsv_of(int r, int g, int b) {
  auto sat = [](int v, int m) { return v == 0 ? 0 : (v - m) * 32767 / v; };
  if (r > g && r > b) {
    int m = g < b ? g : b;
    int h = g < b ? 5461 * (g - b) / (r - g) + 32767 : 5461 * (g - b) / (r - b);
    return {h, sat(r, m), r};
  }
  if (g > b) {
    int m = r <= b ? r : b;
    return {5461 * (b - r) / (g - m) + 10922, sat(g, m), g};
  }
  if (b > g) {
    int m = r <= g ? r : g;
    return {5461 * (r - g) / (b - m) + 21845, sat(b, m), b};
  }
  return {0, 0, b};
}

/* True when a pixel lies inside the six windows (bounds inclusive). */
inline bool in_windows(const Hsv &c, int h0, int h1, int s0, int s1, int v0, int v1) {
  return h0 <= c.h && c.h <= h1 && s0 <= c.s && c.s <= s1 && v0 <= c.v && c.v <= v1;
}

/* True when an 8-bit RGB pixel falls inside ambulo's key window. */
inline bool is_key_colour(int r8, int g8, int b8) {
  using namespace pipeline;
  return in_windows(hsv_of(r8 << 6, g8 << 6, b8 << 6), kKeyHueStart, kKeyHueEnd, kKeySatStart,
                    kKeySatEnd, kKeyValStart, kKeyValEnd);
}

}  // namespace walkgen

#endif
