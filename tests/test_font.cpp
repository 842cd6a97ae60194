/* Tests of the bitmap font: cutting a picture into glyphs (line box, glyph
 * runs, right edge, faint ink, spacing, the 128-entry table), the load
 * failures and their messages, the generated font1.bmp and its generator,
 * and text drawing (the blend, string width, alignment, clipping,
 * characters without glyph, numbers).
 *
 * Font pictures are made here as small 24-bit BMPs with known glyphs; the
 * loader needs an open window, which the dummy video driver provides. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdl-2dgfx.h"
#include "sdl-font.h"
#include "testutil_ui.h"

namespace {

struct FontDeleter {
  void operator()(FONT *fnt) const {
    SDL_FreeSurface(fnt->bitmap);
    free(fnt);
  }
};
using FontPtr = std::unique_ptr<FONT, FontDeleter>;

/* A font picture being made: 24-bit, black, byte 0 of a pixel is blue. */
struct Picture {
  Surface s;
  Picture(int w, int h) : s(make_surface(w, h, 3)) {}
  void put(int x, int y, Uint8 b, Uint8 g, Uint8 r) {
    Uint8 *p = static_cast<Uint8 *>(s->pixels) + y * s->pitch + 3 * x;
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
  void grey(int x, int y, Uint8 v) { put(x, y, v, v, v); }
  std::string save(const std::string &path) const {
    EXPECT_EQ(SDL_SaveBMP(s.get(), path.c_str()), 0) << SDL_GetError();
    return path;
  }
};

/* Every test gets the video subsystem with a 32-bit window and a scratch
 * folder for its pictures. */
class FontTest : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(64, 64, 32, SDL_SWSURFACE), nullptr) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }

  FontPtr load(const Picture &pic) {
    return FontPtr(load_font(pic.save(dir / "font.bmp").c_str()));
  }
};

/* ---- cutting the picture ---- */

struct Ink {
  int x, y;
  Uint8 b, g, r;
};
struct CutCase {
  const char *name;
  int w, h;
  std::vector<Ink> ink;
  int top, bottom;
  std::vector<std::pair<int, int>> glyphs; /* x1, x2 */
  int spacing;
};

TEST_F(FontTest, CutsGlyphsAtEmptyColumns) {
  const CutCase cases[] = {
      {"one pixel", 10, 6, {{4, 3, 255, 255, 255}}, 3, 3, {{4, 5}}, 1},
      {"glyph at the right edge",
       8,
       5,
       {{1, 2, 255, 255, 255}, {5, 2, 9, 9, 9}, {6, 1, 9, 9, 9}, {7, 3, 9, 9, 9}},
       1,
       3,
       {{1, 2}, {5, 8}},
       1},
      {"ink above and below the band widens the line box",
       12,
       8,
       {{1, 3, 255, 255, 255}, {2, 4, 255, 255, 255}, {5, 0, 80, 80, 80}, {8, 7, 80, 80, 80}},
       0,
       7,
       {{1, 3}, {5, 6}, {8, 9}},
       1},
      {"faint first byte joins columns",
       8,
       5,
       {{1, 2, 255, 255, 255}, {2, 4, 1, 0, 0}, {3, 1, 255, 255, 255}},
       1,
       4,
       {{1, 4}},
       1},
      {"ink only in green and red is no ink",
       8,
       5,
       {{1, 2, 255, 255, 255}, {2, 2, 0, 255, 255}, {3, 2, 255, 255, 255}},
       2,
       2,
       {{1, 2}, {3, 4}},
       1},
      {"one empty column separates",
       6,
       3,
       {{0, 1, 7, 7, 7}, {2, 1, 7, 7, 7}},
       1,
       1,
       {{0, 1}, {2, 3}},
       1},
  };
  for (const CutCase &c : cases) {
    SCOPED_TRACE(c.name);
    Picture pic(c.w, c.h);
    for (const Ink &i : c.ink) pic.put(i.x, i.y, i.b, i.g, i.r);
    FontPtr fnt = load(pic);
    ASSERT_NE(fnt, nullptr);
    EXPECT_EQ(fnt->top, c.top);
    EXPECT_EQ(fnt->bottom, c.bottom);
    ASSERT_EQ(fnt->nglyphs, static_cast<int>(c.glyphs.size()));
    for (int i = 0; i < fnt->nglyphs; i++) {
      EXPECT_EQ(fnt->glyphs[i].x1, c.glyphs[i].first) << "glyph " << i;
      EXPECT_EQ(fnt->glyphs[i].x2, c.glyphs[i].second) << "glyph " << i;
      EXPECT_EQ(fnt->glyphs[i].len, c.glyphs[i].second - c.glyphs[i].first) << "glyph " << i;
    }
    EXPECT_EQ(fnt->spacing, c.spacing);
    EXPECT_EQ(fnt->spacelen, 4 * c.spacing);
    EXPECT_EQ(fnt->bitmap->format->BytesPerPixel, 4);
  }
}

TEST_F(FontTest, WidestGlyphSetsTheSpacing) {
  struct Case {
    int widest, spacing;
  };
  constexpr Case cases[] = {{1, 1}, {7, 1}, {8, 1}, {15, 1}, {16, 2}, {23, 2}, {24, 3}, {31, 3}};
  for (const Case &c : cases) {
    /* A narrow glyph first, then the widest one. */
    Picture pic(c.widest + 6, 4);
    pic.grey(1, 1, 255);
    for (int x = 3; x < 3 + c.widest; x++) pic.grey(x, 2, 200);
    FontPtr fnt = load(pic);
    ASSERT_NE(fnt, nullptr);
    ASSERT_EQ(fnt->nglyphs, 2);
    EXPECT_EQ(fnt->glyphs[1].len, c.widest);
    EXPECT_EQ(fnt->spacing, c.spacing) << "widest " << c.widest;
    EXPECT_EQ(fnt->spacelen, 4 * c.spacing) << "widest " << c.widest;
  }
}

TEST_F(FontTest, KeepsOnly128Glyphs) {
  constexpr int kGlyphs = 131;
  Picture pic(2 * kGlyphs, 3);
  for (int i = 0; i < kGlyphs; i++) pic.grey(2 * i, 1, 255);
  FontPtr fnt = load(pic);
  ASSERT_NE(fnt, nullptr);
  EXPECT_EQ(fnt->nglyphs, 128);
  EXPECT_EQ(fnt->glyphs[127].x1, 254);
  EXPECT_EQ(fnt->glyphs[127].x2, 255);
  /* The fields after the table are intact. */
  EXPECT_EQ(fnt->spacing, 1);
  EXPECT_EQ(fnt->spacelen, 4);
  EXPECT_EQ(fnt->top, 1);
  EXPECT_EQ(fnt->bottom, 1);
  EXPECT_EQ(fnt->bitmap->w, 2 * kGlyphs);
  /* Codes above 127 are negative as signed 8-bit and never reach the table. */
  for (int code : {128, 130, 160, 200, 255})
    EXPECT_EQ(char_len(fnt.get(), static_cast<char>(code)), 4) << code;
  EXPECT_EQ(char_len(fnt.get(), static_cast<char>(127)), 1);
}

/* ---- load failures ---- */

TEST_F(FontTest, UnreadableFilesFailWithTheLoadMessage) {
  write_file(dir / "text.bmp", "this is not a picture\n");
  write_file(dir / "empty.bmp", "");
  for (const std::string &path : {dir / "missing.bmp", dir / "text.bmp", dir / "empty.bmp"}) {
    testing::internal::CaptureStderr();
    FONT *fnt = load_font(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fnt, nullptr) << path;
    EXPECT_EQ(err.rfind("load_font: could not load font bitmap file - : ", 0), 0u) << err;
  }
}

/* The reason after the load message belongs to the failure: the system's
 * text when the file cannot be opened, the window library's account when it
 * is no picture; never whatever an earlier call left in errno. */
TEST_F(FontTest, LoadFailureNamesItsOwnReason) {
  struct Case {
    const char *name;
    std::string bytes;  /* the file's contents */
    bool create;        /* false: no such file */
    bool folder;        /* a folder instead of a file */
    const char *reason; /* the system's text, or null: the window library's */
  };
  const std::string font = read_file(FONT_BMP);
  ASSERT_GT(font.size(), 2000u);
  /* The font with another bits-per-pixel in its header: the window
   * library's reader would take 6145 and crash converting the result. */
  const auto with_depth = [&font](int depth) {
    std::string bytes = font;
    bytes[28] = static_cast<char>(depth & 0xff);
    bytes[29] = static_cast<char>(depth >> 8);
    return bytes;
  };
  ASSERT_EQ(with_depth(24), font) << "the generated font is a 24-bit BMP";
  const Case cases[] = {
      {"missing", "", false, false, "No such file or directory"},
      {"depth 6145", with_depth(6145), true, false, nullptr},
      {"depth 2", with_depth(2), true, false, nullptr},
      {"text", "this is not a picture\n", true, false, nullptr},
      {"empty", "", true, false, nullptr},
      {"cut in its pixels", font.substr(0, 2000), true, false, nullptr},
      {"a folder", "", false, true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".bmp");
    if (c.create) write_file(path, c.bytes);
    if (c.folder) {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    for (int stale : {EPERM, 0}) { /* errno as an unrelated call may leave it */
      SDL_ClearError();
      testing::internal::CaptureStderr();
      errno = stale;
      FONT *fnt = load_font(path.c_str());
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(fnt, nullptr);
      const std::string reason = c.reason ? c.reason : SDL_GetError();
      ASSERT_FALSE(reason.empty());
      EXPECT_EQ(err, "load_font: could not load font bitmap file - : " + reason + "\n");
      EXPECT_EQ(err.find(strerror(EPERM)), std::string::npos) << err;
      EXPECT_EQ(err.find("Success"), std::string::npos) << err;
    }
  }
}

TEST_F(FontTest, PictureWithoutInkIsRefused) {
  Picture pic(9, 5);
  pic.put(3, 2, 0, 255, 255); /* green and red only: still no ink */
  testing::internal::CaptureStderr();
  FontPtr fnt = load(pic);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "load_font: down scan found no glyphs\n");
  EXPECT_EQ(fnt, nullptr);
}

TEST_F(FontTest, SixteenBitWindowIsRefused) {
  SDL_Surface *screen = SDL_SetVideoMode(64, 64, 16, SDL_SWSURFACE);
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->format->BytesPerPixel, 2);
  Picture pic(5, 5);
  pic.grey(2, 2, 255);
  testing::internal::CaptureStderr();
  FontPtr fnt = load(pic);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "load_font: font bitmap is only 2 Bpp\n");
  EXPECT_EQ(fnt, nullptr);
}

/* ---- the generated font picture ---- */

TEST_F(FontTest, GeneratedFontHasOneGlyphPerPrintableCharacter) {
  FontPtr fnt(load_font(FONT_BMP));
  ASSERT_NE(fnt, nullptr) << FONT_BMP;
  EXPECT_EQ(fnt->nglyphs, 94);
  const int box = fnt->bottom - fnt->top + 1;
  EXPECT_GE(box, 14);
  EXPECT_LE(box, 18);
  for (int i = 0; i + 1 < fnt->nglyphs; i++)
    EXPECT_GE(fnt->glyphs[i + 1].x1 - fnt->glyphs[i].x2, 2) << "after glyph " << i;
  /* Code order: narrow and wide characters where they belong. */
  EXPECT_LT(char_len(fnt.get(), '!'), char_len(fnt.get(), 'W'));
  EXPECT_LT(char_len(fnt.get(), 'i'), char_len(fnt.get(), 'm'));
  EXPECT_LT(char_len(fnt.get(), '.'), char_len(fnt.get(), '@'));
  EXPECT_LT(char_len(fnt.get(), '|'), char_len(fnt.get(), '~'));
}

/* The generator is built beside the picture it makes. */
std::string mkfont_bin() {
  std::string font = FONT_BMP;
  return font.substr(0, font.rfind('/')) + "/tools/mkfont";
}

TEST(Mkfont, RegeneratesTheSamePicture) {
  if (!file_exists(mkfont_bin())) GTEST_SKIP() << "no generator at " << mkfont_bin();
  TempDir dir;
  RunResult r = run_command(
      {mkfont_bin(), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "again.bmp"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = read_file(dir / "again.bmp");
  EXPECT_EQ(bytes, read_file(FONT_BMP));
  ASSERT_GT(bytes.size(), 54u);
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 24); /* bits per pixel */
}

TEST(Mkfont, BadCommandLinesFail) {
  if (!file_exists(mkfont_bin())) GTEST_SKIP() << "no generator at " << mkfont_bin();
  TempDir dir;
  write_file(dir / "fake.ttf", "not a font");
  const std::vector<std::vector<std::string>> lines = {
      {mkfont_bin()},
      {mkfont_bin(), dir / "fake.ttf"},
      {mkfont_bin(), dir / "fake.ttf", dir / "out.bmp"},
      {mkfont_bin(), dir / "missing.ttf", dir / "out.bmp"},
      {mkfont_bin(), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "no/such/out.bmp"},
  };
  for (const auto &argv : lines) {
    RunResult r = run_command(argv);
    EXPECT_NE(r.status, 0) << argv.size() << " words";
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_NE(run_command({mkfont_bin()}).err.find("usage"), std::string::npos);
  EXPECT_FALSE(file_exists(dir / "out.bmp"));
}

/* ---- text drawing ---- */

/* The test font: glyph i (character 33 + i, up to 'f') is a solid block
 * 1 + i % 5 wide and kGlyphH high with the grey 100 + i, one empty column
 * before each glyph, kTop empty rows above. Spacing is 1, spacelen 4. */
constexpr int kTestGlyphs = 70;
constexpr int kTop = 2;
int test_width(char c) { return 1 + (c - 33) % 5; }
Uint8 test_grey(char c) { return static_cast<Uint8>(100 + (c - 33)); }
/* What a test glyph pixel turns black into when drawn in white. */
Uint8 drawn_grey(char c) { return static_cast<Uint8>((test_grey(c) * 255) >> 8); }

Picture block_font(int glyph_h) {
  int w = 0;
  for (int i = 0; i < kTestGlyphs; i++) w += 1 + test_width(static_cast<char>(33 + i));
  Picture pic(w + 1, kTop + glyph_h + 2);
  int x = 1;
  for (int i = 0; i < kTestGlyphs; i++) {
    const char c = static_cast<char>(33 + i);
    for (int dx = 0; dx < test_width(c); dx++)
      for (int y = kTop; y < kTop + glyph_h; y++) pic.grey(x + dx, y, test_grey(c));
    x += test_width(c) + 1;
  }
  return pic;
}

using Drawn = std::map<std::pair<int, int>, Uint8>;

/* Blue bytes of the pixels that are no longer black; the drawing must keep
 * blue, green and red equal (grey font, white colour) and byte 3. */
Drawn drawn(const SDL_Surface *s) {
  Drawn out;
  for (int y = 0; y < s->h; y++)
    for (int x = 0; x < s->w; x++) {
      const Uint8 *p = surface_pixel(s, x, y);
      EXPECT_EQ(p[3], 0) << x << "," << y;
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
      EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
      out[{x, y}] = p[0];
    }
  return out;
}

/* Adds a drawn block for character c with its top-left corner at (x, y),
 * clipped to a w x h surface. */
void add_glyph(Drawn &d, char c, int x, int y, int glyph_h, int w, int h) {
  for (int dy = 0; dy < glyph_h; dy++)
    for (int dx = 0; dx < test_width(c); dx++)
      if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
        d[{x + dx, y + dy}] = drawn_grey(c);
}

class TextTest : public FontTest {
 protected:
  static constexpr int kW = 60, kH = 30, kGlyphH = 5;
  FontPtr fnt;
  Surface screen{make_surface(kW, kH, 4)};
  void SetUp() override {
    FontTest::SetUp();
    fnt = load(block_font(kGlyphH));
    ASSERT_NE(fnt, nullptr);
    ASSERT_EQ(fnt->nglyphs, kTestGlyphs);
    ASSERT_EQ(fnt->spacing, 1);
  }
  void TearDown() override {
    fnt.reset();
    FontTest::TearDown();
  }
};

TEST_F(FontTest, BlendWeighsEachChannelByItsFontByte) {
  struct Case {
    Uint8 s[3]; /* font pixel bytes 0..2 */
    Uint8 d[4]; /* surface pixel before */
    int red, green, blue;
    Uint8 want[4];
  };
  constexpr Case cases[] = {
      {{128, 128, 128}, {0, 0, 0, 9}, 255, 255, 255, {127, 127, 127, 9}},
      {{0, 0, 0}, {200, 200, 200, 9}, 255, 255, 255, {199, 199, 199, 9}},
      {{0, 0, 0}, {1, 255, 0, 0}, 255, 255, 255, {0, 254, 0, 0}},
      {{255, 255, 255}, {0, 0, 0, 77}, 255, 255, 255, {254, 254, 254, 77}},
      {{255, 255, 255}, {0, 0, 0, 0}, 10, 20, 30, {29, 19, 9, 0}},
      {{128, 0, 255}, {100, 200, 50, 255}, 255, 255, 0, {49, 199, 254, 255}},
      /* Colours past 255: the low 8 bits of the blend are stored. */
      {{255, 255, 255}, {0, 0, 0, 0}, 0, 0, 600, {85, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    /* The glyph is one column: the pixel under test between two inked
     * rows. Drawn one row up on a 1 x 1 surface, only the pixel under test
     * lands on it. */
    Picture pic(3, 5);
    pic.grey(1, 1, 255);
    pic.put(1, 2, c.s[0], c.s[1], c.s[2]);
    pic.grey(1, 3, 255);
    FontPtr fnt = load(pic);
    ASSERT_NE(fnt, nullptr);
    Surface screen(make_surface(1, 1, 4));
    Uint8 *p = surface_pixel(screen.get(), 0, 0);
    for (int i = 0; i < 4; i++) p[i] = c.d[i];
    EXPECT_EQ(draw_char(screen.get(), fnt.get(), '!', 0, -1, c.red, c.green, c.blue), 1);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(p[i], c.want[i]) << "byte " << i << " font " << int(c.s[0]) << "," << int(c.s[1])
                                 << "," << int(c.s[2]);
  }
}

TEST_F(TextTest, StringWidthAndGlyphPlacement) {
  EXPECT_EQ(draw_string(screen.get(), fnt.get(), "AB", 10, 3, 0, 0, 255, 255, 255),
            test_width('A') + 1 + test_width('B'));
  Drawn want;
  add_glyph(want, 'A', 10, 3, kGlyphH, kW, kH);
  add_glyph(want, 'B', 10 + test_width('A') + 1, 3, kGlyphH, kW, kH);
  EXPECT_EQ(drawn(screen.get()), want);

  EXPECT_EQ(draw_string(nullptr, fnt.get(), "C", 0, 0, 0, 0, 255, 255, 255), test_width('C'));
  EXPECT_EQ(char_len(fnt.get(), 'C'), test_width('C'));
  EXPECT_EQ(draw_string(nullptr, fnt.get(), " ", 0, 0, 0, 0, 255, 255, 255), 4);
}

TEST_F(TextTest, EmptyOrMissingTextDrawsNothing) {
  EXPECT_EQ(draw_string(screen.get(), fnt.get(), "", 5, 5, 0, 0, 255, 255, 255), 0);
  EXPECT_EQ(draw_string(screen.get(), fnt.get(), nullptr, 5, 5, 0, 0, 255, 255, 255), 0);
  EXPECT_TRUE(drawn(screen.get()).empty());
}

/* "AC" is 9 wide (odd); line boxes of 11 and 10 rows. Alignment divisions
 * truncate toward zero, also for negative factors. */
TEST_F(FontTest, AlignmentMovesTheAnchor) {
  struct Case {
    int halign, valign, glyph_h;
    int left, top; /* of the drawn text, anchor (20, 15) */
  };
  constexpr Case cases[] = {
      {0, 0, 11, 20, 15}, {1, 0, 11, 16, 15},  {2, 0, 11, 11, 15}, {-1, 0, 11, 24, 15},
      {3, 0, 11, 7, 15},  {0, 1, 11, 20, 10},  {0, 2, 11, 20, 5},  {0, -1, 11, 20, 20},
      {0, 1, 10, 20, 11}, {0, -1, 10, 20, 19}, {1, 1, 10, 16, 11}, {2, 2, 10, 11, 6},
  };
  for (const Case &c : cases) {
    FontPtr fnt = load(block_font(c.glyph_h));
    ASSERT_NE(fnt, nullptr);
    Surface screen(make_surface(50, 40, 4));
    EXPECT_EQ(draw_string(screen.get(), fnt.get(), "AC", 20, 15, c.halign, c.valign, 255, 255, 255),
              9);
    Drawn want;
    add_glyph(want, 'A', c.left, c.top, c.glyph_h, 50, 40);
    add_glyph(want, 'C', c.left + test_width('A') + 1, c.top, c.glyph_h, 50, 40);
    EXPECT_EQ(drawn(screen.get()), want)
        << "halign " << c.halign << " valign " << c.valign << " rows " << c.glyph_h;
  }
}

TEST_F(TextTest, GlyphsAreClippedToTheSurface) {
  struct Case {
    int x, y;
  };
  constexpr Case cases[] = {{-2, -3}, {kW - 2, kH - 1}, {-4, 10}, {10, kH - 4}, {-5, 0},
                            {kW, 0},  {0, -5},          {0, kH},  {-100, -100}};
  for (const Case &c : cases) {
    Surface screen(make_surface(kW, kH, 4));
    EXPECT_EQ(draw_char(screen.get(), fnt.get(), 'C', c.x, c.y, 255, 255, 255), 5);
    Drawn want;
    add_glyph(want, 'C', c.x, c.y, kGlyphH, kW, kH);
    EXPECT_EQ(drawn(screen.get()), want) << c.x << "," << c.y;
  }
}

TEST_F(TextTest, CharactersWithoutGlyphAdvanceBySpacelen) {
  const char chars[] = {' ',
                        '~',
                        '\n',
                        '\x7f',
                        static_cast<char>(200),
                        static_cast<char>(255),
                        static_cast<char>(33 + kTestGlyphs)};
  for (char c : chars) {
    EXPECT_EQ(char_len(fnt.get(), c), 4) << int(c);
    EXPECT_EQ(draw_char(screen.get(), fnt.get(), c, 5, 5, 255, 255, 255), 4) << int(c);
  }
  EXPECT_TRUE(drawn(screen.get()).empty());
  /* The last glyph of the font still draws. */
  EXPECT_EQ(char_len(fnt.get(), static_cast<char>(32 + kTestGlyphs)),
            test_width(static_cast<char>(32 + kTestGlyphs)));

  EXPECT_EQ(draw_string(screen.get(), fnt.get(), "A~C", 2, 1, 0, 0, 255, 255, 255),
            test_width('A') + 1 + 4 + 1 + test_width('C'));
  Drawn want;
  add_glyph(want, 'A', 2, 1, kGlyphH, kW, kH);
  add_glyph(want, 'C', 2 + test_width('A') + 1 + 4 + 1, 1, kGlyphH, kW, kH);
  EXPECT_EQ(drawn(screen.get()), want);
}

TEST_F(TextTest, OtherPixelSizesAreNotDrawnOn) {
  for (int bpp = 1; bpp <= 3; bpp++) {
    Surface s(make_surface(8, 8, bpp));
    const size_t size = static_cast<size_t>(s->pitch) * s->h;
    EXPECT_EQ(draw_string(s.get(), fnt.get(), "AB", 0, 0, 0, 0, 255, 255, 255),
              test_width('A') + 1 + test_width('B'));
    const Uint8 *bytes = static_cast<const Uint8 *>(s->pixels);
    EXPECT_EQ(std::vector<Uint8>(bytes, bytes + size), std::vector<Uint8>(size, 0)) << bpp;
  }
}

/* Numbers draw exactly as their printed text does. */
TEST_F(TextTest, NumbersDrawTheirPrintedText) {
  EXPECT_EQ(draw_int(screen.get(), fnt.get(), -42, 3, 4, 0, 0, 255, 255, 255),
            test_width('-') + 1 + test_width('4') + 1 + test_width('2'));
  Drawn want;
  int x = 3;
  for (char c : {'-', '4', '2'}) {
    add_glyph(want, c, x, 4, kGlyphH, kW, kH);
    x += test_width(c) + 1;
  }
  EXPECT_EQ(drawn(screen.get()), want);

  struct IntCase {
    int n;
    const char *text;
  };
  constexpr IntCase ints[] = {{-42, "-42"}, {0, "0"}, {INT_MIN, "-2147483648"}, {907, "907"}};
  for (const IntCase &c : ints) {
    Surface a(make_surface(kW, kH, 4)), b(make_surface(kW, kH, 4));
    EXPECT_EQ(draw_int(a.get(), fnt.get(), c.n, 30, 20, 1, 1, 255, 255, 255),
              draw_string(b.get(), fnt.get(), c.text, 30, 20, 1, 1, 255, 255, 255));
    EXPECT_EQ(drawn(a.get()), drawn(b.get())) << c.text;
    EXPECT_FALSE(drawn(a.get()).empty()) << c.text;
  }

  struct FloatCase {
    float n;
    const char *text;
  };
  constexpr FloatCase floats[] = {{0.5f, "0.5"},
                                  {-1.25f, "-1.25"},
                                  {0.1f, "0.1"},
                                  {1e20f, "1e+20"},
                                  {123456789.0f, "1.23457e+08"}};
  for (const FloatCase &c : floats) {
    Surface a(make_surface(kW, kH, 4)), b(make_surface(kW, kH, 4));
    EXPECT_EQ(draw_float(a.get(), fnt.get(), c.n, 2, 2, 0, 0, 255, 255, 255),
              draw_string(b.get(), fnt.get(), c.text, 2, 2, 0, 0, 255, 255, 255));
    EXPECT_EQ(drawn(a.get()), drawn(b.get())) << c.text;
    EXPECT_FALSE(drawn(a.get()).empty()) << c.text;
  }
}

}  // namespace
