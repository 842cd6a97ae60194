/* Tests of PNG files read as masks: a table of every colour type and bit
 * depth with the samples on either side of the half-way threshold, odd
 * sizes and a single pixel, interlaced files, the header-only read, and
 * the failures (no file, no PNG, empty, cut short, broken, another size),
 * each with one line naming the file and nothing on standard error.
 *
 * The files are written with libpng's own writer (testutil_png.h), so each
 * case states the exact samples a file holds. */
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "png_input.h"
#include "testutil.h"
#include "testutil_png.h"

namespace {

bool bit(const BIT32IMAGE *m, int x, int y) {
  return (m->bits[(size_t)y * m->l + (x >> 5)] >> (x & 31)) & 1u;
}

/* The mask as 0s and 1s, rows top first; "" and a failure when any padding
 * bit is set. */
std::vector<int> mask_values(const BIT32IMAGE *m) {
  std::vector<int> v;
  for (int y = 0; y < m->h; ++y) {
    for (int x = 0; x < m->w; ++x) v.push_back(bit(m, x, y));
    for (int x = m->w; x < 32 * m->l; ++x)
      if (bit(m, x, y)) ADD_FAILURE() << "padding bit " << x << " of row " << y << " is set";
  }
  return v;
}

PngPicture picture(PngKind kind, int depth, int w, int h, std::vector<uint32_t> samples,
                   std::vector<std::array<uint8_t, 3>> palette = {}) {
  PngPicture p;
  p.kind = kind;
  p.depth = depth;
  p.w = w;
  p.h = h;
  p.samples = std::move(samples);
  p.palette = std::move(palette);
  return p;
}

/* A palette of n greys from black to white, entry i = i * 255 / (n - 1). */
std::vector<std::array<uint8_t, 3>> grey_ramp(int n) {
  std::vector<std::array<uint8_t, 3>> p;
  for (int i = 0; i < n; ++i) {
    const uint8_t g = (uint8_t)(i * 255 / (n - 1));
    p.push_back({g, g, g});
  }
  return p;
}

struct Case {
  const char *name;
  PngPicture pic;
  std::vector<int> walker; /* the expected mask, w * h values */
};

std::vector<Case> format_cases() {
  using K = PngKind;
  const auto colours = std::vector<std::array<uint8_t, 3>>{
      {0, 0, 0},   {127, 127, 127}, {128, 128, 128}, {255, 255, 255}, {255, 0, 0},
      {0, 255, 0}, {0, 0, 255},     {100, 200, 50},  {255, 0, 255}};
  /* Greys keep their value; the colours' luminance in 8 bits (Rec. 709
   * weights, the file stating no gamma) is red 54, green 182, blue 18, the
   * yellowish green 168 and magenta 73. */
  const std::vector<int> colour_walker{0, 0, 1, 1, 0, 1, 0, 1, 0};
  std::vector<uint32_t> rgb8, rgba8;
  for (size_t i = 0; i < colours.size(); ++i) {
    for (uint8_t c : colours[i]) rgb8.push_back(c), rgba8.push_back(c);
    rgba8.push_back(colour_walker[i] ? 0 : 255); /* alpha against the answer: ignored */
  }
  std::vector<uint32_t> palette_indices;
  for (size_t i = 0; i < colours.size(); ++i) palette_indices.push_back((uint32_t)i);

  return {
      {"grey 8", picture(K::kGrey, 8, 5, 1, {0, 127, 128, 255, 200}), {0, 0, 1, 1, 1}},
      {"grey 16",
       picture(K::kGrey, 16, 6, 1, {0, 255, 0x7FFF, 0x8000, 0xFFFF, 0x80FF}),
       {0, 0, 0, 1, 1, 1}},
      {"grey 1", picture(K::kGrey, 1, 3, 1, {0, 1, 0}), {0, 1, 0}},
      {"grey 2", picture(K::kGrey, 2, 4, 1, {0, 1, 2, 3}), {0, 0, 1, 1}},
      {"grey 4", picture(K::kGrey, 4, 4, 1, {0, 7, 8, 15}), {0, 0, 1, 1}},
      {"grey+alpha 8", picture(K::kGreyAlpha, 8, 3, 1, {127, 255, 128, 0, 255, 128}), {0, 1, 1}},
      {"grey+alpha 16",
       picture(K::kGreyAlpha, 16, 3, 1, {0x7FFF, 0xFFFF, 0x8000, 0, 0x00FF, 0xFFFF}),
       {0, 1, 0}},
      {"palette 8", picture(K::kPalette, 8, 9, 1, palette_indices, colours), colour_walker},
      {"palette 1", picture(K::kPalette, 1, 3, 1, {1, 0, 1}, grey_ramp(2)), {1, 0, 1}},
      {"palette 2", picture(K::kPalette, 2, 4, 1, {0, 1, 2, 3}, grey_ramp(4)), {0, 0, 1, 1}},
      {"palette 4", picture(K::kPalette, 4, 4, 1, {0, 7, 8, 15}, grey_ramp(16)), {0, 0, 1, 1}},
      {"rgb 8", picture(K::kRgb, 8, 9, 1, rgb8), colour_walker},
      {"rgb+alpha 8", picture(K::kRgba, 8, 9, 1, rgba8), colour_walker},
      {"rgb 16",
       picture(K::kRgb, 16, 4, 1,
               {0x7FFF, 0x7FFF, 0x7FFF, 0x8000, 0x8000, 0x8000, 0xFFFF, 0, 0, 0, 0xFFFF, 0}),
       {0, 1, 0, 1}},
      {"rgb+alpha 16",
       picture(K::kRgba, 16, 2, 1, {0x8000, 0x8000, 0x8000, 0, 0x7FFF, 0x7FFF, 0x7FFF, 0xFFFF}),
       {1, 0}},
      {"one walker pixel", picture(K::kGrey, 8, 1, 1, {255}), {1}},
      {"one background pixel", picture(K::kGrey, 8, 1, 1, {127}), {0}},
  };
}

/* Odd sizes across word boundaries: a pattern whose walker pixels differ
 * in every row, plain and interlaced, in 8 and 16 bits. */
std::vector<Case> size_cases() {
  std::vector<Case> cases;
  const int sizes[][2] = {{33, 3}, {31, 5}, {65, 2}, {13, 7}, {1, 9}, {97, 1}};
  for (const auto &s : sizes)
    for (int depth : {8, 16})
      for (bool interlaced : {false, true}) {
        const int w = s[0], h = s[1];
        Case c{"pattern", {}, {}};
        c.pic = picture(PngKind::kGrey, depth, w, h, {});
        c.pic.interlaced = interlaced;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint32_t v8 = (uint32_t)((x * 37 + y * 101 + x * y) % 256);
            c.pic.samples.push_back(depth == 8 ? v8 : v8 * 256 + (uint32_t)(x * 13 + y) % 256);
            c.walker.push_back(v8 >= 128);
          }
        cases.push_back(c);
      }
  return cases;
}

std::string describe(const Case &c) {
  return std::string(c.name) + " " + std::to_string(c.pic.w) + "x" + std::to_string(c.pic.h) +
         " depth " + std::to_string(c.pic.depth) + (c.pic.interlaced ? " interlaced" : "");
}

TEST(PngInput, EveryFormatAndSizeGivesItsMask) {
  TempDir dir;
  std::vector<Case> cases = format_cases();
  for (const Case &c : format_cases()) { /* every format interlaced too */
    cases.push_back(c);
    cases.back().pic.interlaced = true;
  }
  for (Case &c : size_cases()) cases.push_back(c);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(describe(c));
    const std::string path = dir / ("case" + std::to_string(n++) + ".png");
    const std::string bytes = png_bytes(c.pic);
    ASSERT_FALSE(bytes.empty());
    write_file(path, bytes);

    PNG_HEADER hdr;
    std::string message;
    ASSERT_EQ(read_png_header(path.c_str(), &hdr, &message), PNG_READ_OK) << message;
    EXPECT_EQ(hdr.w, c.pic.w);
    EXPECT_EQ(hdr.h, c.pic.h);
    EXPECT_EQ(hdr.bit_depth, c.pic.depth);
    EXPECT_EQ(hdr.colour_type, png_colour_type(c.pic.kind));

    PNG_STATUS st = PNG_READ_NO_MEMORY;
    Mask m(read_png_mask(path.c_str(), &message, &st));
    ASSERT_TRUE(m) << message;
    EXPECT_EQ(st, PNG_READ_OK);
    ASSERT_EQ(m->w, c.pic.w);
    ASSERT_EQ(m->h, c.pic.h);
    EXPECT_EQ(mask_values(m.get()), c.walker);

    /* Into a mask of the size that holds ones everywhere, padding too:
     * every word is written. */
    for (size_t i = 0; i < (size_t)m->l * m->h; ++i) m->bits[i] = ~0u;
    ASSERT_EQ(read_png_mask_in(path.c_str(), m.get(), &message), PNG_READ_OK) << message;
    EXPECT_EQ(mask_values(m.get()), c.walker);
  }
}

/* A file of 40 x 30 noise, so that its image data is long enough to cut
 * into and to break. */
std::string noise_png() {
  PngPicture p = grey_picture(40, 30, [](int x, int y) { return (x * 7919 + y * 104729) % 251; });
  return png_bytes(p);
}

/* The offset of the first byte of the data of the first chunk of type
 * `type`. */
size_t chunk_data(const std::string &png, const char *type) {
  size_t at = 8;
  while (at + 8 <= png.size()) {
    const uint32_t len = (uint32_t)(uint8_t)png[at] << 24 | (uint32_t)(uint8_t)png[at + 1] << 16 |
                         (uint32_t)(uint8_t)png[at + 2] << 8 | (uint8_t)png[at + 3];
    if (png.compare(at + 4, 4, type) == 0) return at + 8;
    at += 12 + len;
  }
  ADD_FAILURE() << "no " << type << " chunk";
  return 0;
}

struct Failure {
  const char *name;
  std::string bytes; /* the file's contents; "-" for no file, "/" for a folder */
  PNG_STATUS header; /* what the header read says */
  PNG_STATUS mask;   /* what the whole read says */
  const char *words; /* in the message */
};

TEST(PngInput, FailuresSayWhatAndNameTheFile) {
  TempDir dir;
  const std::string good = noise_png();
  ASSERT_FALSE(good.empty());
  const size_t idat = chunk_data(good, "IDAT");
  std::string bad_crc = good, bad_header = good;
  bad_crc[idat + 5] ^= 0x40;      /* the chunk's checksum no longer matches */
  bad_header[8 + 8 + 1] = '\x7f'; /* IHDR width 0x7f.. and a broken checksum */
  Failure cases[] = {
      {"missing", "-", PNG_READ_CANNOT_OPEN, PNG_READ_CANNOT_OPEN, "cannot open"},
      {"folder", "/", PNG_READ_CANNOT_OPEN, PNG_READ_CANNOT_OPEN, "cannot open"},
      {"empty", "", PNG_READ_NOT_PNG, PNG_READ_NOT_PNG, "empty"},
      {"text", "frame one\n", PNG_READ_NOT_PNG, PNG_READ_NOT_PNG, "not a PNG"},
      {"signature only", good.substr(0, 8), PNG_READ_CORRUPT, PNG_READ_CORRUPT, "truncated"},
      {"half a signature", good.substr(0, 4), PNG_READ_NOT_PNG, PNG_READ_NOT_PNG, "not a PNG"},
      {"cut in the header", good.substr(0, 20), PNG_READ_CORRUPT, PNG_READ_CORRUPT, "truncated"},
      {"cut in the data", good.substr(0, idat + 40), PNG_READ_OK, PNG_READ_CORRUPT, "truncated"},
      {"no end", good.substr(0, good.size() - 12), PNG_READ_OK, PNG_READ_CORRUPT, "truncated"},
      {"broken checksum", bad_crc, PNG_READ_OK, PNG_READ_CORRUPT, "corrupt"},
      {"broken header", bad_header, PNG_READ_CORRUPT, PNG_READ_CORRUPT, "corrupt"},
  };
  StderrCapture err(dir / "stderr.txt");
  for (const Failure &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".png");
    if (c.bytes == "/")
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    else if (c.bytes != "-")
      write_file(path, c.bytes);

    PNG_HEADER hdr;
    std::string message;
    EXPECT_EQ(read_png_header(path.c_str(), &hdr, &message), c.header) << message;
    if (c.header != PNG_READ_OK) {
      EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.words), std::string::npos) << message;
    }
    message.clear();
    PNG_STATUS st = PNG_READ_OK;
    Mask m(read_png_mask(path.c_str(), &message, &st));
    EXPECT_FALSE(m);
    EXPECT_EQ(st, c.mask);
    EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
  }
  EXPECT_EQ(err.finish(), "") << "libpng's own messages stay quiet";
}

TEST(PngInput, PipesAndOtherSizesAreRefused) {
  TempDir dir;
  const std::string fifo = dir / "pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string message;
  PNG_HEADER hdr;
  /* Refused at once: opening it would wait for a writer. */
  EXPECT_EQ(read_png_header(fifo.c_str(), &hdr, &message), PNG_READ_CANNOT_OPEN);
  EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;

  const std::string path = dir / "f.png";
  write_file(path, noise_png());
  Mask other(create_BIT32IMAGE(30, 40));
  EXPECT_EQ(read_png_mask_in(path.c_str(), other.get(), &message), PNG_READ_WRONG_SIZE);
  EXPECT_NE(message.find("40x30"), std::string::npos) << message;
  EXPECT_NE(message.find(path), std::string::npos) << message;
}

/* A chunk: length, type, data and its checksum (CRC-32 of type and data). */
std::string chunk(const char *type, const std::string &data) {
  std::string c;
  for (int shift = 24; shift >= 0; shift -= 8) c += (char)(data.size() >> shift);
  const std::string body = std::string(type) + data;
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : body) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  c += body;
  for (int shift = 24; shift >= 0; shift -= 8) c += (char)(crc >> shift);
  return c;
}

/* A file of a header and no image data: 8-bit grey, w x h, interlaced or
 * not. */
std::string header_only(uint32_t w, uint32_t h, bool interlaced) {
  std::string ihdr;
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += (char)(v >> shift);
  ihdr += std::string("\x08\x00\x00\x00", 4) + (char)(interlaced ? 1 : 0);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", "") +
         chunk("IEND", "");
}

/* A header may claim any size: one wider than a mask holds is refused as
 * such, and a large one without its data is found out at the first row,
 * interlaced or not, without decoding buffers of the claimed size. */
TEST(PngInput, HeadersClaimingLargeSizes) {
  TempDir dir;
  const std::string wide = dir / "wide.png";
  write_file(wide, header_only(70000, 2, false));
  PNG_HEADER hdr;
  std::string message;
  ASSERT_EQ(read_png_header(wide.c_str(), &hdr, &message), PNG_READ_OK) << message;
  EXPECT_EQ(hdr.w, 70000);
  PNG_STATUS st = PNG_READ_OK;
  EXPECT_FALSE(Mask(read_png_mask(wide.c_str(), &message, &st)));
  EXPECT_EQ(st, PNG_READ_TOO_LARGE);
  EXPECT_NE(message.find("70000x2 pixels, larger than a mask holds"), std::string::npos) << message;
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    const std::string large = dir / "large.png";
    write_file(large, header_only(20000, 20000, interlaced));
    EXPECT_FALSE(Mask(read_png_mask(large.c_str(), &message, &st)));
    EXPECT_EQ(st, PNG_READ_CORRUPT);
    EXPECT_NE(message.find("corrupt PNG data"), std::string::npos) << message;
  }
}

/* A file the user may not read; the superuser reads every file, so there
 * the case is the pipe's above. */
TEST(PngInput, UnreadableFileCannotBeOpened) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads files without read permission";
  TempDir dir;
  const std::string path = dir / "locked.png";
  write_file(path, noise_png());
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  std::string message;
  PNG_STATUS st;
  EXPECT_FALSE(Mask(read_png_mask(path.c_str(), &message, &st)));
  EXPECT_EQ(st, PNG_READ_CANNOT_OPEN);
  EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
}

}  // namespace
