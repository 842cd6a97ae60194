/* walkgen_key — the backdrop's key-colour window, as ambulo applies it.
 *
 * ambulo keys out as backdrop every pixel whose hue lies between 10012 and
 * 16383 (green 10922 up to cyan 16383 on a 0..32767 hue circle), whose
 * saturation is at least 13106 of 32767 (40 %) and whose value is at least
 * 1638 on its 14-bit sample scale (an 8-bit sample v is v << 6). The hue,
 * saturation and value come from the integer formulas below, which match the
 * program's own conversion case for case, including its tie rules.
 *
 * walkgen uses this to keep the walker's colours out of the window and the
 * tests use it to tell backdrop pixels from person pixels in decoded frames.
 * Header only, so the tests need no part of the generator's code beyond it. */
#ifndef WALKGEN_KEY_H
#define WALKGEN_KEY_H

namespace walkgen {

struct Hsv {
  int h, s, v;
};

/* Hue, saturation and value of one pixel given on the 14-bit scale. */
inline Hsv hsv_of(int r, int g, int b) {
  if (r > g && r > b) {
    int m = g < b ? g : b;
    int h = g < b ? 5461 * (g - b) / (r - g) + 32767 : 5461 * (g - b) / (r - b);
    return {h, (r - m) * 32767 / r, r};
  }
  if (g > b) {
    int m = r <= b ? r : b;
    return {5461 * (b - r) / (g - m) + 10922, (g - m) * 32767 / g, g};
  }
  if (b > g) {
    int m = r <= g ? r : g;
    return {5461 * (r - g) / (b - m) + 21845, (b - m) * 32767 / b, b};
  }
  return {0, 0, b};
}

/* True when an 8-bit RGB pixel falls inside ambulo's key window. */
inline bool is_key_colour(int r8, int g8, int b8) {
  Hsv c = hsv_of(r8 << 6, g8 << 6, b8 << 6);
  return c.h >= 10012 && c.h <= 16383 && c.s >= 13106 && c.v >= 1638;
}

}  // namespace walkgen

#endif
