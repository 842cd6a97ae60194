/* Colour spaces and keying against the plain formulas of
 * tools/hsv_reference.h: the chroma key with the backdrop's windows (the
 * pipeline's constants), and the conversion and the keying compared with a
 * plain transcription of the formulas on many random colours. */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "../tools/hsv_reference.h"
#include "bgr16.h"
#include "pipeline_constants.h"
#include "testutil.h"

namespace {

struct Triple {
  int16_t a, b, c; /* blue, green, red or hue, saturation, value */
  bool operator==(const Triple &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Triple &t) {
  return os << "(" << t.a << ", " << t.b << ", " << t.c << ")";
}

/* A colour image holding the given pixels in order: one row, or rows of
 * 1000 when there are more, the last row padded with black. */
Bgr make_row(const std::vector<Triple> &pixels) {
  const size_t w = std::min<size_t>(pixels.size(), 1000), h = (pixels.size() + w - 1) / w;
  Bgr img(create_BGR16IMAGE((uint16_t)w, (uint16_t)h));
  EXPECT_NE(img, nullptr);
  for (size_t i = 0; i < pixels.size(); i++) {
    img->bgr[3 * i] = pixels[i].a;
    img->bgr[3 * i + 1] = pixels[i].b;
    img->bgr[3 * i + 2] = pixels[i].c;
  }
  return img;
}

Triple pixel(const int16_t *samples, size_t i) {
  return {samples[3 * i], samples[3 * i + 1], samples[3 * i + 2]};
}

/* Hue, saturation and value written out plainly, with hardware division:
 * the one reference formula, channels given blue first as images hold them. */
using Ref = walkgen::Hsv;
Ref reference_hsv(int32_t b, int32_t g, int32_t r) { return walkgen::hsv_of(r, g, b); }

/* The application's backdrop windows. */
struct Windows {
  int h0, h1, s0, s1, v0, v1;
};
constexpr Windows kBackdrop = {pipeline::kKeyHueStart, pipeline::kKeyHueEnd,
                               pipeline::kKeySatStart, pipeline::kKeySatEnd,
                               pipeline::kKeyValStart, pipeline::kKeyValEnd};

void key(BGR16IMAGE *res, const BGR16IMAGE *A, const Windows &w) {
  chroma_key_BGR16IMAGE(res, A, w.h0, w.h1, w.s0, w.s1, w.v0, w.v1);
}

bool inside(const Ref &x, const Windows &w) {
  return w.h0 <= x.h && x.h <= w.h1 && w.s0 <= x.s && x.s <= w.s1 && w.v0 <= x.v && x.v <= w.v1;
}

/* ---- chroma key --------------------------------------------------------- */

constexpr Triple kGreen = {3000, 12000, 2000}; /* hue 11468, saturation 27305, value 12000 */
constexpr Triple kGreenRedder = {3000, 12000, 12001};

TEST(ChromaKey, BackdropGreenGoesBlackOthersAreCopied) {
  const std::vector<Triple> in = {
      kGreen, kGreenRedder, {0, 0, 0}, {16320, 16320, 16320}, {0, 16320, 0}, {2000, 12000, 2000}};
  Bgr a = make_row(in), res = make_row(std::vector<Triple>(in.size(), {77, 77, 77}));
  key(res.get(), a.get(), kBackdrop);
  const std::vector<Triple> want = {{0, 0, 0}, kGreenRedder, {0, 0, 0}, {16320, 16320, 16320},
                                    {0, 0, 0}, {0, 0, 0}};
  for (size_t i = 0; i < in.size(); i++) EXPECT_EQ(pixel(res->bgr, i), want[i]) << in[i];
}

TEST(ChromaKey, InPlaceAndCountFromDestination) {
  Bgr img = make_row({kGreen, kGreenRedder, kGreen, {100, 200, 300}, kGreen});
  key(img.get(), img.get(), kBackdrop);
  const std::vector<Triple> want = {{0, 0, 0}, kGreenRedder, {0, 0, 0}, {100, 200, 300}, {0, 0, 0}};
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(pixel(img->bgr, i), want[i]) << i;

  Bgr a = make_row({kGreen, kGreen});
  std::vector<int16_t> buf(6, 77);
  BGR16IMAGE res = {buf.data(), 1, 1};
  key(&res, a.get(), kBackdrop);
  EXPECT_EQ(buf, (std::vector<int16_t>{0, 0, 0, 77, 77, 77}));

  buf.assign(6, 77);
  BGR16IMAGE hollow = {nullptr, 1, 1};
  key(&res, nullptr, kBackdrop);
  key(&res, &hollow, kBackdrop);
  key(nullptr, a.get(), kBackdrop);
  key(&hollow, a.get(), kBackdrop);
  EXPECT_EQ(buf, std::vector<int16_t>(6, 77));
}

/* ---- against the plain formulas ----------------------------------------- */

class AgainstFormulas : public testing::Test {
 protected:
  /* Random colours of the video scale, then every combination of the edge
   * values, then colours with two equal channels. */
  static std::vector<Triple> video_colours() {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> any(0, 16320);
    std::vector<Triple> px;
    for (int i = 0; i < 300000; i++)
      px.push_back({(int16_t)any(rng), (int16_t)any(rng), (int16_t)any(rng)});
    const int16_t edges[] = {0, 1, 2, 64, 8000, 8001, 16319, 16320};
    for (int16_t b : edges)
      for (int16_t g : edges)
        for (int16_t r : edges) px.push_back({b, g, r});
    for (int i = 0; i < 30000; i++) {
      const int16_t u = (int16_t)any(rng), v = (int16_t)any(rng);
      px.push_back({u, u, v});
      px.push_back({u, v, u});
      px.push_back({v, u, u});
    }
    return px;
  }

  /* Colours anywhere in the 16-bit range, negative channels included. */
  static std::vector<Triple> any_colours() {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> any(-32768, 32767);
    std::vector<Triple> px;
    for (int i = 0; i < 200000; i++)
      px.push_back({(int16_t)any(rng), (int16_t)any(rng), (int16_t)any(rng)});
    return px;
  }

  static void check_conversion(const std::vector<Triple> &px) {
    Bgr a = make_row(px);
    Hsv res(create_HSV16IMAGE(a->w, a->h));
    BGR16IMAGE_TO_HSV16IMAGE(res.get(), a.get());
    size_t wrong = 0;
    for (size_t i = 0; i < px.size(); i++) {
      const Ref r = reference_hsv(px[i].a, px[i].b, px[i].c);
      const Triple want = {(int16_t)r.h, (int16_t)r.s, (int16_t)r.v};
      if (pixel(res->hsv, i) != want && wrong++ < 5)
        ADD_FAILURE() << px[i] << " gives " << pixel(res->hsv, i) << ", formulas " << want;
    }
    EXPECT_EQ(wrong, 0u);
  }

  /* Returns how many pixels the windows keyed. */
  static size_t check_keying(const std::vector<Triple> &px, const Windows &w) {
    Bgr a = make_row(px);
    Bgr res = make_row(std::vector<Triple>(px.size(), {77, 77, 77}));
    key(res.get(), a.get(), w);
    size_t wrong = 0, keyed = 0;
    for (size_t i = 0; i < px.size(); i++) {
      const bool in = inside(reference_hsv(px[i].a, px[i].b, px[i].c), w);
      keyed += in;
      const Triple want = in ? Triple{0, 0, 0} : px[i];
      if (pixel(res->bgr, i) != want && wrong++ < 5)
        ADD_FAILURE() << px[i] << " keyed to " << pixel(res->bgr, i) << ", formulas " << want;
    }
    EXPECT_EQ(wrong, 0u);
    return keyed;
  }
};

TEST_F(AgainstFormulas, ConversionOfVideoColours) { check_conversion(video_colours()); }

TEST_F(AgainstFormulas, ConversionOfAnyColours) { check_conversion(any_colours()); }

TEST_F(AgainstFormulas, KeyingOfVideoColours) {
  const std::vector<Triple> px = video_colours();
  const size_t keyed = check_keying(px, kBackdrop);
  EXPECT_GT(keyed, px.size() / 20) << "the windows must key a fair share";
  EXPECT_LT(keyed, px.size() / 2);
  /* Narrow windows put many pixels next to every bound. */
  check_keying(px, {5461, 5470, 32000, 32767, 16000, 16320});
  check_keying(px, {21000, 23000, 20000, 30000, 4000, 9000});
  check_keying(px, {0, 0, 0, 0, 0, 16320});
  check_keying(px, {27000, 32767, 0, 32767, 0, 16320});
}

TEST_F(AgainstFormulas, KeyingOfAnyColours) {
  const std::vector<Triple> px = any_colours();
  check_keying(px, kBackdrop);
  check_keying(px, {-32768, 0, -32768, 0, -32768, 0});
  check_keying(px, {-32768, 32767, -32768, 32767, -32768, 32767});
}

}  // namespace
