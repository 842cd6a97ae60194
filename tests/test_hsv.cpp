/* Colour spaces and keying: the forward and reverse hue-saturation-value
 * conversions, the blue channel and the chroma key's windows. (The key with
 * the backdrop's windows, and the conversion and the keying against a plain
 * transcription of the formulas, which takes the windows from the
 * pipeline's constants, are in test_hsv_formulas.cpp.) */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bgr16.h"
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

/* Six hue, saturation and value windows, in the order the keying takes them. */
struct Windows {
  int h0, h1, s0, s1, v0, v1;
};

void key(BGR16IMAGE *res, const BGR16IMAGE *A, const Windows &w) {
  chroma_key_BGR16IMAGE(res, A, w.h0, w.h1, w.s0, w.s1, w.v0, w.v1);
}

/* ---- forward conversion ------------------------------------------------- */

TEST(ToHSV, PrimariesGreysAndTies) {
  struct Case {
    Triple bgr, hsv;
  };
  static constexpr Case cases[] = {
      {{0, 0, 16320}, {0, 32767, 16320}},            /* red */
      {{0, 16320, 16320}, {5461, 32767, 16320}},     /* yellow */
      {{0, 16320, 0}, {10922, 32767, 16320}},        /* green */
      {{16320, 0, 0}, {21845, 32767, 16320}},        /* blue */
      {{16320, 0, 16320}, {27306, 32767, 16320}},    /* magenta */
      {{8000, 8000, 8000}, {0, 0, 8000}},            /* grey */
      {{0, 0, 0}, {0, 0, 0}},                        /* black */
      {{16320, 16320, 0}, {0, 0, 16320}},            /* cyan: green = blue, last case */
      {{1, 0, 10000}, {32767, 32767, 10000}},        /* red, blue just above green */
      {{3000, 12000, 2000}, {11468, 27305, 12000}},  /* backdrop green */
      {{0, 16320, 8160}, {8192, 32767, 16320}},      /* green largest, red rising */
      {{16320, 8160, 0}, {19115, 32767, 16320}},     /* blue largest, red lowest */
      {{16320, 0, 8160}, {24575, 32767, 16320}},     /* blue largest, green lowest */
      {{8160, 0, 16320}, {30037, 32767, 16320}},     /* red largest, green below blue */
      {{100, 100, 99}, {0, 0, 100}},                 /* green = blue above red */
      {{-5, -5, 0}, {0, 0, 0}},                      /* red largest at 0: no division by it */
      {{-5, 0, -7}, {10922 + 5461 * 2 / 7, 0, 0}},   /* value 0: saturation 0 */
      {{-32768, 32767, -32768}, {10922, -1, 32767}}, /* 65535 stored as 16 bits */
  };
  std::vector<Triple> in;
  for (const Case &c : cases) in.push_back(c.bgr);
  Bgr a = make_row(in);
  Hsv res(create_HSV16IMAGE((uint16_t)in.size(), 1));
  BGR16IMAGE_TO_HSV16IMAGE(res.get(), a.get());
  for (size_t i = 0; i < in.size(); i++)
    EXPECT_EQ(pixel(res->hsv, i), cases[i].hsv) << cases[i].bgr;
}

TEST(ToHSV, TiesFollowTheCaseOrder) {
  /* red = green above blue is green's case, red = blue above green blue's. */
  Bgr a = make_row({{0, 9000, 9000}, {9000, 0, 9000}, {500, 9000, 9000}, {9000, 500, 9000}});
  Hsv res(create_HSV16IMAGE(4, 1));
  BGR16IMAGE_TO_HSV16IMAGE(res.get(), a.get());
  EXPECT_EQ(pixel(res->hsv, 0), (Triple{5461, 32767, 9000}));
  EXPECT_EQ(pixel(res->hsv, 1), (Triple{27306, 32767, 9000}));
  EXPECT_EQ(pixel(res->hsv, 2), (Triple{5461, 30946, 9000}));
  EXPECT_EQ(pixel(res->hsv, 3), (Triple{27306, 30946, 9000}));
}

TEST(ToHSV, MissingImagesAndCountFromDestination) {
  Bgr a = make_row({{0, 16320, 0}, {0, 16320, 0}});
  std::vector<int16_t> buf(6, 77);
  HSV16IMAGE res = {buf.data(), 1, 1};
  BGR16IMAGE_TO_HSV16IMAGE(&res, a.get());
  EXPECT_EQ(buf, (std::vector<int16_t>{10922, 32767, 16320, 77, 77, 77}));

  buf.assign(6, 77);
  HSV16IMAGE hollow_res = {nullptr, 1, 1};
  BGR16IMAGE hollow_src = {nullptr, 1, 1};
  BGR16IMAGE_TO_HSV16IMAGE(nullptr, a.get());
  BGR16IMAGE_TO_HSV16IMAGE(&hollow_res, a.get());
  BGR16IMAGE_TO_HSV16IMAGE(&res, nullptr);
  BGR16IMAGE_TO_HSV16IMAGE(&res, &hollow_src);
  EXPECT_EQ(buf, std::vector<int16_t>(6, 77));
}

/* ---- reverse conversion ------------------------------------------------- */

TEST(FromHSV, EverySector) {
  struct Case {
    Triple hsv, bgr;
  };
  static constexpr Case cases[] = {
      {{0, 32767, 16320}, {0, 0, 16320}},
      {{10922, 32767, 16320}, {0, 16320, 0}},
      {{0, 0, 8000}, {7999, 7999, 8000}}, /* full scale is 32767, not 32768 */
      {{2730, 32767, 16320}, {0, 8158, 16320}},
      {{5461, 32767, 16320}, {0, 16320, 16319}},
      {{8191, 16384, 12000}, {5999, 12000, 9000}},
      {{16383, 32767, 16320}, {16320, 16319, 0}},
      {{19114, 20000, 10000}, {10000, 6947, 3896}},
      {{21845, 32767, 16320}, {16320, 0, 3}},
      {{24575, 32767, 16320}, {16320, 0, 8161}},
      {{27306, 32767, 16320}, {16317, 0, 16320}},
      {{30036, 10000, 9000}, {7626, 6253, 9000}},
      {{32765, 32767, 16320}, {3, 0, 16320}},
      {{11468, 27305, 12000}, {3000, 12000, 2000}}, /* the backdrop green comes back */
      /* Beyond the sectors: what the 64-bit computation gives. */
      {{32766, 32767, 16320}, {0, 32376, 16320}},
      {{32767, 32767, 16320}, {0, 32379, 16320}},
      {{32767, 0, 16320}, {16319, 16319, 16320}},
      {{-1, 32767, 16320}, {0, -2, 16320}},
      {{-32768, 32767, 16320}, {0, -32381, 16320}},
      {{-32766, 16000, 16320}, {8350, 26077, 16320}},
      {{1000, -32768, 32767}, {-3, -6004, 32767}},
      {{20000, 32767, -32768}, {-32768, -11066, 0}},
  };
  std::vector<int16_t> in;
  for (const Case &c : cases) in.insert(in.end(), {c.hsv.a, c.hsv.b, c.hsv.c});
  HSV16IMAGE a = {in.data(), (uint16_t)std::size(cases), 1};
  Bgr res(create_BGR16IMAGE(a.w, 1));
  testing::internal::CaptureStderr();
  HSV16IMAGE_TO_BGR16IMAGE(res.get(), &a);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (size_t i = 0; i < std::size(cases); i++)
    EXPECT_EQ(pixel(res->bgr, i), cases[i].bgr) << cases[i].hsv;
}

TEST(FromHSV, NegativeSectorIsReportedAndLeavesThePixel) {
  std::vector<int16_t> in = {-5461, 100, 100, 0, 32767, 16320, -32765, 100, 100, -5460, 0, 50};
  HSV16IMAGE a = {in.data(), 4, 1};
  Bgr res(create_BGR16IMAGE(4, 1));
  std::fill(res->bgr, res->bgr + 12, (int16_t)77);
  testing::internal::CaptureStderr();
  HSV16IMAGE_TO_BGR16IMAGE(res.get(), &a);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "regHi = -1\nregHi = -5\n");
  EXPECT_EQ(pixel(res->bgr, 0), (Triple{77, 77, 77}));
  EXPECT_EQ(pixel(res->bgr, 1), (Triple{0, 0, 16320})) << "the conversion goes on";
  EXPECT_EQ(pixel(res->bgr, 2), (Triple{77, 77, 77}));
  EXPECT_EQ(pixel(res->bgr, 3), (Triple{49, 49, 50})) << "hue -5460 is sector 0";
}

/* ---- blue channel ------------------------------------------------------- */

TEST(BlueBGR16, ClearsGreenAndRedOnly) {
  Bgr img = make_row({{1, 2, 3}, {-4, 5, -6}, {16320, 16320, 16320}});
  blue_BGR16IMAGE(img.get());
  EXPECT_EQ(pixel(img->bgr, 0), (Triple{1, 0, 0}));
  EXPECT_EQ(pixel(img->bgr, 1), (Triple{-4, 0, 0}));
  EXPECT_EQ(pixel(img->bgr, 2), (Triple{16320, 0, 0}));

  std::vector<int16_t> buf = {7, 8, 9, 7, 8, 9};
  BGR16IMAGE half = {buf.data(), 1, 1};
  blue_BGR16IMAGE(&half);
  EXPECT_EQ(buf, (std::vector<int16_t>{7, 0, 0, 7, 8, 9}));
  BGR16IMAGE hollow = {nullptr, 1, 1};
  blue_BGR16IMAGE(&hollow);
  blue_BGR16IMAGE(nullptr);
}

/* ---- chroma key --------------------------------------------------------- */

constexpr Triple kGreen = {3000, 12000, 2000}; /* hue 11468, saturation 27305, value 12000 */
constexpr Triple kGreenRedder = {3000, 12000, 12001};

TEST(ChromaKey, WindowsAreInclusiveAndEachOneCounts) {
  /* The backdrop green sits at (11468, 27305, 12000). */
  struct Case {
    Windows w;
    bool keyed;
  };
  static constexpr Case cases[] = {
      {{11468, 11468, 27305, 27305, 12000, 12000}, true},
      {{11469, 16383, 27305, 27305, 12000, 12000}, false},
      {{10012, 11467, 27305, 27305, 12000, 12000}, false},
      {{11468, 11468, 27306, 32767, 12000, 12000}, false},
      {{11468, 11468, 0, 27304, 12000, 12000}, false},
      {{11468, 11468, 27305, 27305, 12001, 26214}, false},
      {{11468, 11468, 27305, 27305, 0, 11999}, false},
      {{16383, 10012, 13106, 32767, 1638, 26214}, false}, /* start above end */
      {{10012, 16383, 32767, 13106, 1638, 26214}, false},
      {{10012, 16383, 13106, 32767, 26214, 1638}, false},
      {{10012 - 65536, 16383, 13106, 32767, 1638, 26214}, true}, /* bounds are 16-bit */
      {{10012, 16383, 13106, 32767, 1638, 1000 + 65536}, false},
      {{10012, 16383 - 65536, 13106, 32767, 1638, 26214}, true},
      {{-32768, 32767, -32768, 32767, -32768, 32767}, true},
  };
  for (const Case &c : cases) {
    Bgr a = make_row({kGreen}), res = make_row({{77, 77, 77}});
    key(res.get(), a.get(), c.w);
    EXPECT_EQ(pixel(res->bgr, 0), (c.keyed ? Triple{0, 0, 0} : kGreen))
        << c.w.h0 << ".." << c.w.h1 << " " << c.w.s0 << ".." << c.w.s1 << " " << c.w.v0 << ".."
        << c.w.v1;
  }
  /* A hue window below the key that only its unreduced start would reach:
   * the redder green has hue 5460. */
  Bgr a = make_row({kGreenRedder}), res = make_row({{77, 77, 77}});
  key(res.get(), a.get(), {10012 - 65536, 16383, 13106, 32767, 1638, 26214});
  EXPECT_EQ(pixel(res->bgr, 0), kGreenRedder);
}

}  // namespace
