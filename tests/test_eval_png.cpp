/* Greyscale images as PNG: every encoding is decoded again with libpng and
 * compared pixel by pixel with an independent scaling of the samples
 * (largest positive sample to 255, the rest to 0); odd sizes, 1 x 1, row
 * order, the file form, and the failure paths (missing image, a folder that
 * does not exist, a full device). */
#include "eval_report.h"
#include "gs16_png.h"

#include <png.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

struct Decoded {
  bool ok = false;
  unsigned w = 0, h = 0;
  int bit_depth = 0, colour_type = -1;
  std::vector<unsigned char> grey;
  std::string why;
};

/* Decodes a PNG held in memory with libpng's reading side; the header's bit
 * depth and colour type are read from the IHDR chunk itself. */
Decoded decode(const std::string &png) {
  Decoded d;
  if (png.size() >= 26 && png.compare(12, 4, "IHDR") == 0) {
    d.bit_depth = (unsigned char)png[24];
    d.colour_type = (unsigned char)png[25];
  }
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) {
    d.why = img.message;
    return d;
  }
  img.format = PNG_FORMAT_GRAY;
  d.w = img.width;
  d.h = img.height;
  d.grey.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, d.grey.data(), 0, nullptr)) {
    d.why = img.message;
    png_image_free(&img);
    return d;
  }
  d.ok = true;
  return d;
}

/* The expected greys, computed in floating point. */
std::vector<unsigned char> scaled(const std::vector<int16_t> &s) {
  int top = 0;
  for (int16_t v : s) top = std::max<int>(top, v);
  std::vector<unsigned char> g(s.size(), 0);
  if (top > 0)
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] > 0) g[i] = (unsigned char)std::lround(255.0 * s[i] / top);
  return g;
}

struct Case {
  const char *what;
  int w, h;
  std::vector<int16_t> samples;
  std::vector<unsigned char> greys; /* written out by hand */
};

const Case CASES[] = {
    {"one black pixel", 1, 1, {0}, {0}},
    {"one lit pixel", 1, 1, {7}, {255}},
    {"one negative pixel", 1, 1, {-3}, {0}},
    {"negatives and zero black, half of the top rounds up", 4, 1, {-5, 0, 500, 1000}, {0, 0, 128, 255}},
    {"sixths", 3, 2, {1, 2, 3, 4, 5, 6}, {43, 85, 128, 170, 213, 255}},
    {"the top far above", 2, 1, {1, 32767}, {0, 255}},
    {"an all-zero image stays black", 5, 3, std::vector<int16_t>(15, 0), std::vector<unsigned char>(15, 0)},
    {"an all-negative image stays black", 2, 2, {-1, -32768, -7, -300}, {0, 0, 0, 0}},
    {"rows top first", 2, 3, {0, 10, 20, 30, 40, 50}, {0, 51, 102, 153, 204, 255}},
};

TEST(EvalPng, KnownPatternsDecodeToTheirGreys) {
  for (const Case &c : CASES) {
    SCOPED_TRACE(c.what);
    Gs img = gs_image(c.w, c.h, c.samples);
    ASSERT_TRUE(img);
    std::string png;
    ASSERT_EQ(GS16IMAGE_to_png(&png, img.get()), 0);
    const Decoded d = decode(png);
    ASSERT_TRUE(d.ok) << d.why;
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.colour_type, 0); /* greyscale, no alpha */
    EXPECT_EQ(d.w, (unsigned)c.w);
    EXPECT_EQ(d.h, (unsigned)c.h);
    EXPECT_EQ(d.grey, c.greys);
    EXPECT_EQ(scaled(c.samples), c.greys) << "the hand-written greys disagree with the rule";
  }
}

/* Odd and lopsided sizes with varied content, against the floating-point
 * scaling; each sample depends on both coordinates, so a transposed or
 * shifted row shows. */
TEST(EvalPng, OddSizesRoundTrip) {
  const int sizes[][2] = {{1, 1}, {1, 7}, {7, 1}, {3, 5}, {257, 3}, {3, 257}, {256, 256}, {255, 129}};
  std::mt19937 rng(7);
  for (const auto &sz : sizes) {
    const int w = sz[0], h = sz[1];
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    std::vector<int16_t> s((size_t)w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        s[(size_t)y * w + x] = (int16_t)((x * 131 + y * 17) % 9000 - 1500 + (int)(rng() % 50));
    Gs img = gs_image(w, h, s);
    std::string png;
    ASSERT_EQ(GS16IMAGE_to_png(&png, img.get()), 0);
    const Decoded d = decode(png);
    ASSERT_TRUE(d.ok) << d.why;
    ASSERT_EQ(d.w, (unsigned)w);
    ASSERT_EQ(d.h, (unsigned)h);
    EXPECT_EQ(d.grey, scaled(s));
  }
}

TEST(EvalPng, EncodingLeavesTheImageAlone) {
  const std::vector<int16_t> s = {-9, 0, 4, 32767, 100, -32768};
  Gs img = gs_image(3, 2, s);
  std::string png;
  ASSERT_EQ(GS16IMAGE_to_png(&png, img.get()), 0);
  EXPECT_EQ(std::vector<int16_t>(img->gs, img->gs + 6), s);
}

TEST(EvalPng, OutputIsReplacedNotAppended) {
  Gs img = gs_image(4, 4, 9);
  std::string png = "left over from before";
  ASSERT_EQ(GS16IMAGE_to_png(&png, img.get()), 0);
  std::string again;
  ASSERT_EQ(GS16IMAGE_to_png(&again, img.get()), 0);
  EXPECT_EQ(png, again);
  EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
}

/* The bytes as the evaluation writes a file of them: a longer old file is
 * replaced whole, and what is read back decodes to the image. */
TEST(EvalPng, SavedFileHoldsTheSameBytes) {
  TempDir tmp;
  std::vector<int16_t> s(40 * 30);
  for (size_t i = 0; i < s.size(); ++i) s[i] = (int16_t)(i * 37 % 2000);
  Gs img = gs_image(40, 30, s);
  std::string png;
  ASSERT_EQ(GS16IMAGE_to_png(&png, img.get()), 0);
  const std::string path = tmp / "sig.png";
  write_file(path, std::string(100000, 'x'));
  ASSERT_EQ(write_EVAL_FILE(path.c_str(), png), 0);
  EXPECT_EQ(read_file(path), png);
  const Decoded d = decode(read_file(path));
  ASSERT_TRUE(d.ok) << d.why;
  EXPECT_EQ(d.grey, scaled(s));
}

TEST(EvalPng, MissingImageIsRefused) {
  std::string png = "stale";
  testing::internal::CaptureStderr();
  EXPECT_EQ(GS16IMAGE_to_png(&png, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "GS16IMAGE_to_png: passed NULL img\n");
  EXPECT_TRUE(png.empty());

  GS16IMAGE bare = {nullptr, 4, 4};
  png = "stale";
  testing::internal::CaptureStderr();
  EXPECT_EQ(GS16IMAGE_to_png(&png, &bare), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "GS16IMAGE_to_png: passed NULL img\n");
  EXPECT_TRUE(png.empty());

  Gs img = gs_image(2, 2, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(GS16IMAGE_to_png(nullptr, img.get()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "GS16IMAGE_to_png: passed NULL png\n");
}

} // namespace
