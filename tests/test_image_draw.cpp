/* Drawing the image records onto the window's surfaces and reading them
 * back (ui/image_draw.h): colour images in and out, greyscale images in and
 * their three drawings, masks drawn. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image_draw.h"
#include "testutil_ui.h"

namespace {

/* ---- colour images ----------------------------------------------------- */

/* A w x h colour image holding the given samples (the rest stay 0). */
Bgr make_bgr(Uint16 w, Uint16 h, const std::vector<Sint16> &values = {}) {
  // The create call hands over a raw pointer and the Bgr wrapper owns it from here, so no test
  // frees the image itself.
  Bgr img(create_BGR16IMAGE(w, h));
  EXPECT_NE(img, nullptr);
  // Samples lie flat, three to a pixel in blue, green, red order, so a 2 x 2 image takes at most
  // 12 values; a shorter list fills only the first pixels.
  EXPECT_LE(values.size(), (size_t)w * h * 3);
  std::copy(values.begin(), values.end(), img->bgr);
  return img;
}

// Copies the samples into a vector without any row padding, since image rows follow each other
// directly. One EXPECT_EQ then compares both the count and the values.
std::vector<Sint16> samples(const BGR16IMAGE *img) {
  return std::vector<Sint16>(img->bgr, img->bgr + (size_t)img->w * img->h * 3);
}

// Steps 4 bytes a pixel whatever the surface's format, so it suits 32-bit surfaces only; pixel()
// below takes the step from the format. Rows are found by the pitch, which may exceed 4 * w.
Uint8 *pixel_bytes(SDL_Surface *s, int x, int y) {
  return (Uint8 *)s->pixels + (size_t)s->pitch * y + 4 * x;
}

TEST(ConvertBGR16, CopiesBytesUnshiftedAndHonoursPitch) {
  /* A 3 x 2 surface whose rows are 20 bytes apart (8 bytes of padding). */
  std::vector<Uint8> buf(2 * 20, 0xEE);
  // Each byte gets a value that tells its place: pixel (2, 1) holds 121, 122, 123. The fourth byte
  // and the padding keep 0xEE, so a row stride of 12 instead of 20 would bring 0xEE into the
  // result.
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++)
      for (int k = 0; k < 3; k++) buf[20 * y + 4 * x + k] = (Uint8)(100 * y + 10 * x + k + 1);
  // SDL does not copy these pixels: the surface points into buf, which must outlive it. Being
  // declared first, buf is destroyed last.
  Surface s(SDL_CreateRGBSurfaceFrom(buf.data(), 3, 2, 32, 20, 0xFF0000, 0xFF00, 0xFF, 0));
  ASSERT_NE(s, nullptr);

  Bgr img(convert_BGR16IMAGE(s.get()));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->w, 3);
  EXPECT_EQ(img->h, 2);
  std::vector<Sint16> want;
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++)
      for (int k = 0; k < 3; k++) want.push_back((Sint16)(100 * y + 10 * x + k + 1));
  EXPECT_EQ(samples(img.get()), want);
}

// A byte of 0xFF must widen to 255. Read as a signed char it would become -1, and scaled up by 6
// bits it would become 16320.
TEST(ConvertBGR16, FullBytesStayBelow256) {
  Surface s(make_surface(1, 1, 4));
  memset(s->pixels, 0xFF, 4);
  Bgr img(convert_BGR16IMAGE(s.get()));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(samples(img.get()), (std::vector<Sint16>{255, 255, 255}));
}

TEST(ConvertBGR16, OtherPixelSizesGiveNothingSilently) {
  for (int bpp = 1; bpp <= 3; bpp++) {
    Surface s(make_surface(4, 3, bpp));
    ASSERT_NE(s, nullptr);
    // Capturing begins after the surface is made, so only what the conversion prints is compared.
    // The captured text is fetched before the pointer is checked, which ends the capture in every
    // round.
    testing::internal::CaptureStderr();
    BGR16IMAGE *img = convert_BGR16IMAGE(s.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << bpp;
    EXPECT_EQ(img, nullptr) << bpp;
    // EXPECT_EQ does not leave the test, so an image returned against expectation is still
    // released here.
    free_BGR16IMAGE(img);
  }
  EXPECT_EQ(convert_BGR16IMAGE(nullptr), nullptr);
}

TEST(ConvertBGR16, ZeroWidthSurfaceReportsLikeCreate) {
  /* made directly: a zero-width surface has no pixel buffer to clear */
  Surface s(SDL_CreateRGBSurface(SDL_SWSURFACE, 0, 5, 32, 0xFF0000, 0xFF00, 0xFF, 0));
  ASSERT_NE(s, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(convert_BGR16IMAGE(s.get()), nullptr);
  // Unlike a wrong pixel size, an empty surface is reported: the 4-byte format is accepted and the
  // size 0 x 5 reaches the image creation, whose message names both numbers.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "create_image: passed w=0, h=5\n");
}

TEST(DrawBGR16, ShiftsAndClampsEachChannel) {
  struct Case {
    Sint16 value;
    Sint8 rshift;
    Uint8 byte;
  };
  // The sample is shifted first and then limited to 0..255: 20000 >> 6 is 312 and becomes 255,
  // while 12345 >> 8 is 48 and stays. The shift keeps the sign, so -64 >> 6 is -1 and becomes 0;
  // an unsigned shift would give a large value and so 255.
  static constexpr Case cases[] = {
      {16320, 6, 255}, {63, 6, 0},      {64, 6, 1},    {-1, 6, 0},     {-32768, 6, 0},
      {20000, 6, 255}, {32767, 6, 255}, {255, 0, 255}, {256, 0, 255},  {-1, 0, 0},
      {0, 0, 0},       {12345, 8, 48},  {-64, 6, 0},   {16383, 15, 0}, {-32768, 15, 0},
  };
  for (const Case &c : cases) {
    // One channel at a time carries the value while the other two stay 0, so a swapped or smeared
    // channel shows up.
    for (int k = 0; k < 3; k++) {
      Surface s(make_surface(2, 1, 4));
      memset(s->pixels, 0xAB, 8);
      Bgr img = make_bgr(1, 1);
      img->bgr[k] = c.value;
      draw_BGR16IMAGE(img.get(), s.get(), c.rshift);
      const Uint8 *p = pixel_bytes(s.get(), 0, 0);
      for (int j = 0; j < 3; j++) {
        const Uint8 want = j == k ? c.byte : 0; /* the other channels hold 0 */
        EXPECT_EQ(p[j], want) << "value " << c.value << " >> " << (int)c.rshift << " channel " << k;
      }
      EXPECT_EQ(p[3], 0xAB) << "byte 3 is not the image's";
      // The surface is one pixel wider than the image; its second pixel is compared as a whole
      // word, which reads the same in either byte order.
      EXPECT_EQ(*(Uint32 *)pixel_bytes(s.get(), 1, 0), 0xABABABABu) << "outside the image";
    }
  }
}

TEST(DrawBGR16, PlacesRowsByPitch) {
  std::vector<Uint8> buf(3 * 24, 0x11);
  Surface s(SDL_CreateRGBSurfaceFrom(buf.data(), 5, 3, 32, 24, 0xFF0000, 0xFF00, 0xFF, 0));
  Bgr img = make_bgr(2, 3);
  // Shifted left by 6 here and right by 6 when drawn, the samples come out as the bytes 1 to 18.
  // Pixel (1, 2) therefore gets 16, 17, 18.
  for (int i = 0; i < 18; i++) img->bgr[i] = (Sint16)((i + 1) << 6);
  draw_BGR16IMAGE(img.get(), s.get(), 6);
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 5; x++) {
      for (int k = 0; k < 4; k++) {
        const Uint8 want = (x < 2 && k < 3) ? (Uint8)((y * 2 + x) * 3 + k + 1) : 0x11;
        EXPECT_EQ(buf[24 * y + 4 * x + k], want) << x << "," << y << " byte " << k;
      }
    }
  }
  // Bytes 20 to 23 lie between the five pixels of row 0 and the start of row 1 at byte 24.
  for (int i = 20; i < 24; i++) EXPECT_EQ(buf[i], 0x11) << "row padding";
}

TEST(DrawBGR16, LeavesOtherSurfacesAndMissingImagesAlone) {
  // Every sample would be drawn as 255, so a single write into the zeroed surfaces below would be
  // seen.
  Bgr img = make_bgr(2, 2, std::vector<Sint16>(12, 16320));
  for (int bpp = 1; bpp <= 3; bpp++) {
    Surface s(make_surface(2, 2, bpp));
    draw_BGR16IMAGE(img.get(), s.get(), 6);
    const Uint8 *p = (const Uint8 *)s->pixels;
    EXPECT_TRUE(std::all_of(p, p + (size_t)s->pitch * 2, [](Uint8 b) { return b == 0; })) << bpp;
  }
  Surface s(make_surface(2, 2, 4));
  // A record with a valid size but no samples: the size alone must not lead to a read.
  BGR16IMAGE empty = {nullptr, 2, 2};
  draw_BGR16IMAGE(&empty, s.get(), 6);
  draw_BGR16IMAGE(nullptr, s.get(), 6);
  draw_BGR16IMAGE(img.get(), nullptr, 6);
  const Uint8 *p = (const Uint8 *)s->pixels;
  EXPECT_TRUE(std::all_of(p, p + 16, [](Uint8 b) { return b == 0; }));
}

/* ---- greyscale images -------------------------------------------------- */

std::vector<Sint16> samples(const GS16IMAGE *img) {
  return std::vector<Sint16>(img->gs, img->gs + img->w * img->h);
}

// Works for every pixel size, since the step comes from the surface's format.
Uint8 *pixel(SDL_Surface *s, int x, int y) {
  return (Uint8 *)s->pixels + y * s->pitch + x * s->format->BytesPerPixel;
}

TEST(Gs16Surface, ConvertWeighsBlueGreenRed) {
  /* 3 pixels of 3 bytes: rows are padded to a pitch of 12, so the row stride
   * must come from the pitch. */
  Surface s(make_surface(3, 2, 3));
  ASSERT_TRUE(s);
  // Without padding, 9 bytes a row, a stride computed from the width would pass unnoticed.
  ASSERT_GT(s->pitch, 9);
  // Bytes are in blue, green, red order. The weights 28, 151 and 77 add up to 256, so white stays
  // 255. {10, 20, 30} gives 280 + 3020 + 2310 = 5610, and 5610 >> 8 is 21: the fraction is cut,
  // not rounded.
  const Uint8 px[2][3][3] = {{{255, 255, 255}, {0, 0, 255}, {255, 0, 0}},
                             {{0, 255, 0}, {10, 20, 30}, {0, 0, 0}}};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++)
      for (int k = 0; k < 3; k++) pixel(s.get(), x, y)[k] = px[y][x][k];
  Gs img(convert_GS16IMAGE(s.get()));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->w, 3);
  EXPECT_EQ(img->h, 2);
  /* (28*b + 151*g + 77*r) >> 8 */
  EXPECT_EQ(samples(img.get()), (std::vector<Sint16>{255, 76, 27, 150, 21, 0}));
}

// The grey conversion takes 3-byte pixels only, where the colour conversion above takes 4-byte
// pixels only.
TEST(Gs16Surface, ConvertRefusesOtherPixelSizes) {
  for (int bpp : {1, 2, 4}) {
    Surface s(make_surface(4, 4, bpp));
    EXPECT_EQ(convert_GS16IMAGE(s.get()), nullptr) << bpp << " bytes a pixel";
  }
  EXPECT_EQ(convert_GS16IMAGE(nullptr), nullptr);
}

/* A 4-byte surface whose every byte starts as 0xAB, so writes show. */
Surface marked_surface(int w, int h, int bpp = 4) {
  Surface s(make_surface(w, h, bpp));
  // Filling pitch * h bytes marks the row padding as well.
  memset(s->pixels, 0xAB, (size_t)s->pitch * s->h);
  return s;
}

// One sample with the bytes 0, 1 and 2 it must be drawn as.
struct DrawCase {
  Sint16 sample;
  Uint8 b, g, r;
};

/* Draws a one-row image of the samples and checks bytes 0..2, byte 3 left alone. */
void expect_drawn(const std::vector<DrawCase> &cases,
                  const std::function<void(const GS16IMAGE *, SDL_Surface *)> &draw) {
  // Each case becomes one pixel of a single row, so the index of a case is also its x position.
  std::vector<Sint16> v;
  for (const auto &c : cases) v.push_back(c.sample);
  Gs img = gs_image((int)v.size(), 1, v);
  Surface s = marked_surface((int)v.size(), 1);
  draw(img.get(), s.get());
  for (size_t i = 0; i < cases.size(); i++) {
    const Uint8 *p = pixel(s.get(), (int)i, 0);
    SCOPED_TRACE("sample " + std::to_string(cases[i].sample));
    EXPECT_EQ(p[0], cases[i].b);
    EXPECT_EQ(p[1], cases[i].g);
    EXPECT_EQ(p[2], cases[i].r);
    EXPECT_EQ(p[3], 0xAB);
  }
}

TEST(Gs16Draw, GreyIsShiftedAndClamped) {
  expect_drawn({{16320, 255, 255, 255},
                {63, 0, 0, 0},
                {64, 1, 1, 1},
                {-5, 0, 0, 0},
                {20000, 255, 255, 255},
                {6400, 100, 100, 100}},
               [](auto img, auto s) { draw_GS16IMAGE(img, s, 6); });
}

TEST(Gs16Draw, SignedShowsNegativesInGreen) {
  // Negative samples appear as their magnitude in green alone, limited to 255 (-300 gives 255);
  // the others appear as grey. In the second call, shifting the magnitude instead of the sample
  // would turn -3 into 1, not 2.
  expect_drawn({{-1, 0, 1, 0},
                {-300, 0, 255, 0},
                {-255, 0, 255, 0},
                {300, 255, 255, 255},
                {0, 0, 0, 0},
                {77, 77, 77, 77}},
               [](auto img, auto s) { draw_signed_GS16IMAGE(img, s, 0); });
  /* the shift comes first: -3 >> 1 is -2 */
  expect_drawn({{-3, 0, 2, 0}, {3, 1, 1, 1}},
               [](auto img, auto s) { draw_signed_GS16IMAGE(img, s, 1); });
}

TEST(Gs16Draw, LabelColours) {
  // Labels of 0 and below are black; positive ones repeat eight colours, so 9 looks like 1. For
  // 32767, (32767 - 1) % 8 is 6, the colour of label 7.
  expect_drawn({{0, 0, 0, 0},
                {-1, 0, 0, 0},
                {-32768, 0, 0, 0},
                {1, 255, 128, 0},
                {2, 255, 255, 0},
                {3, 0, 255, 0},
                {4, 0, 255, 128},
                {5, 0, 255, 255},
                {6, 0, 0, 255},
                {7, 255, 0, 255},
                {8, 255, 0, 0},
                {9, 255, 128, 0},
                {32767, 255, 0, 255}},
               [](auto img, auto s) { draw_lbl_GS16IMAGE(img, s); });
}

// The three drawings behind one signature, so the tests below can loop over them. Shift 0 draws
// small samples unchanged.
const std::function<void(const GS16IMAGE *, SDL_Surface *)> all_draws[] = {
    [](auto img, auto s) { draw_GS16IMAGE(img, s, 0); },
    [](auto img, auto s) { draw_signed_GS16IMAGE(img, s, 0); },
    [](auto img, auto s) { draw_lbl_GS16IMAGE(img, s); },
};

TEST(Gs16Draw, ClipsToTheSmallerOfImageAndSurface) {
  // All three drawings turn byte 1 into something other than 0xAB: 3, 3 and 255. That lets the
  // loop below tell drawn pixels by byte 1.
  Gs img = gs_image(320, 240, 3); /* grey 3, label 3 is green */
  for (const auto &draw : all_draws) {
    Surface s = marked_surface(200, 300);
    draw(img.get(), s.get());
    int written = 0, wrong = 0;
    for (int y = 0; y < 300; y++) {
      for (int x = 0; x < 200; x++) {
        const Uint8 *p = pixel(s.get(), x, y);
        // The surface limits the width (200 of 320) and the image the height (240 of 300), so
        // within the surface only y decides.
        const bool inside = y < 240;
        if (p[0] != 0xAB || p[1] != 0xAB || p[2] != 0xAB) written++;
        // Counts a pixel that is inside yet untouched, or outside yet written, and any change of
        // byte 3.
        if (inside == (p[1] == 0xAB) || p[3] != 0xAB) wrong++;
      }
    }
    EXPECT_EQ(written, 200 * 240);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(Gs16Draw, OtherPixelSizesAndMissingImagesAreLeftAlone) {
  Gs img = gs_image(4, 4, 100);
  GS16IMAGE hollow = {nullptr, 4, 4};
  for (const auto &draw : all_draws) {
    for (int bpp : {1, 2, 3}) {
      Surface s = marked_surface(4, 4, bpp);
      draw(img.get(), s.get());
      // The length is given explicitly, so the copy takes in the padding and does not end at a
      // zero byte.
      const std::string bytes((const char *)s->pixels, (size_t)s->pitch * s->h);
      EXPECT_EQ(bytes, std::string(bytes.size(), '\xAB')) << bpp << " bytes a pixel";
    }
    Surface s = marked_surface(4, 4);
    draw(nullptr, s.get());
    draw(&hollow, s.get());
    EXPECT_EQ(*pixel(s.get(), 0, 0), 0xAB);
  }
}

/* ---- masks ------------------------------------------------------------- */

Mask new_mask(int w, int h) {
  Mask m(create_BIT32IMAGE((Uint16)w, (Uint16)h));
  // ADD_FAILURE lets the function go on and return an empty Mask, so callers check it with
  // ASSERT_TRUE before use.
  if (!m) ADD_FAILURE() << "create_BIT32IMAGE(" << w << ", " << h << ") failed";
  return m;
}

/* x runs over the whole row of 32*l positions, padding included. */
bool bit(const BIT32IMAGE *m, int x, int y) {
  // A row takes l words and pixel 0 is the lowest bit of its first word. For x = 37, x >> 5 picks
  // word 1 and x & 31 picks bit 5.
  return (m->bits[(size_t)y * m->l + (x >> 5)] >> (x & 31)) & 1u;
}

// Changes one bit and keeps the other 31 of its word. There is no range check: x must stay below
// 32 * l and y below h.
void put_bit(BIT32IMAGE *m, int x, int y, bool on) {
  Uint32 &word = m->bits[(size_t)y * m->l + (x >> 5)];
  Uint32 b = 1u << (x & 31);
  word = on ? (word | b) : (word & ~b);
}

/* Every bit of every word (padding included) set with probability p. */
void fill_random(BIT32IMAGE *m, std::mt19937 &rng, double p) {
  std::bernoulli_distribution on(p);
  for (size_t i = 0; i < (size_t)m->l * m->h; i++) {
    Uint32 word = 0;
    for (int b = 0; b < 32; b++) word |= (Uint32)on(rng) << b;
    // Whole words are overwritten, so single bits must be put in after this call.
    m->bits[i] = word;
  }
}

TEST(Bit32Draw, WhiteAndBlackInBytesZeroToTwo) {
  // A 40-pixel row needs two words, leaving positions 40 to 63 as padding. The surface is 48 wide,
  // so columns 40 to 47 would show that padding if it were drawn.
  const int w = 40, h = 3, sw = 48;
  Surface s(make_surface(sw, h, 4));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->format->BytesPerPixel, 4);
  Uint8 *pix = (Uint8 *)s->pixels;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < sw; x++) {
      // 0x33 and 0x77 differ from both 0 and 255, so an untouched byte cannot pass for a drawn
      // one.
      memset(pix + y * s->pitch + x * 4, 0x33, 3);
      pix[y * s->pitch + x * 4 + 3] = 0x77;
    }
  }
  std::mt19937 rng(3);
  Mask m = new_mask(w, h);
  ASSERT_TRUE(m);
  fill_random(m.get(), rng, 0.5);
  for (int x = w; x < 64; x++) put_bit(m.get(), x, 1, true); /* padding must not show */

  draw_BIT32IMAGE(m.get(), s.get());
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < sw; x++) {
      const Uint8 *p = pix + y * s->pitch + x * 4;
      // Columns past the mask are decided first and must keep the fill; inside it, a set bit is
      // white and a clear bit black.
      Uint8 want = x >= w ? 0x33 : bit(m.get(), x, y) ? 255 : 0;
      ASSERT_EQ(p[0], want) << x << "," << y;
      ASSERT_EQ(p[1], want) << x << "," << y;
      ASSERT_EQ(p[2], want) << x << "," << y;
      ASSERT_EQ(p[3], 0x77) << x << "," << y;
    }
  }
}

TEST(Bit32Draw, OtherPixelSizesAreLeftAlone) {
  Mask m = new_mask(8, 2);
  ASSERT_TRUE(m);
  // Sets all 8 pixels of row 0, so a drawing that went ahead would leave white bytes.
  m->bits[0] = 0xFFu;
  for (int bpp : {1, 2, 3}) {
    Surface s(make_surface(8, 2, bpp));
    ASSERT_TRUE(s);
    // A copy taken beforehand makes the comparison independent of what the new surface holds.
    std::string before((const char *)s->pixels, (size_t)s->pitch * s->h);
    draw_BIT32IMAGE(m.get(), s.get());
    EXPECT_EQ(std::string((const char *)s->pixels, (size_t)s->pitch * s->h), before) << bpp;
  }
}

}  // namespace
