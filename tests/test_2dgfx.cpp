/* Tests of the surface drawing primitives: which pixels each primitive
 * paints (compared as whole pixel sets, so stray pixels fail too), the
 * clamping of boxes and lines to the surface, the byte order of a drawn
 * pixel, byte 3 left alone, surfaces of other pixel sizes left untouched,
 * and the locking rule. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "sdl-2dgfx.h"
#include "testutil_ui.h"

namespace {

using Point = std::pair<int, int>;
using Points = std::set<Point>;

constexpr int kRed = 0x11, kGreen = 0x22, kBlue = 0x33;
constexpr Uint8 kByte3 = 0xA5; /* preset in byte 3 of every pixel */

/* A 4-byte in-memory surface, black with kByte3 in every byte 3. */
struct Canvas {
  SDL_Surface *s;
  Canvas(int w, int h) : s(make_surface(w, h, 4)) {
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) surface_pixel(s, x, y)[3] = kByte3;
  }
  ~Canvas() { SDL_FreeSurface(s); }
  Canvas(const Canvas &) = delete;
  Canvas &operator=(const Canvas &) = delete;

  /* The painted pixels. Every pixel must be either untouched or exactly the
   * test colour in blue, green, red order, with byte 3 kept. */
  Points painted() const {
    Points out;
    for (int y = 0; y < s->h; y++)
      for (int x = 0; x < s->w; x++) {
        const Uint8 *p = surface_pixel(s, x, y);
        EXPECT_EQ(p[3], kByte3) << "byte 3 changed at " << x << "," << y;
        if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
        EXPECT_TRUE(p[0] == kBlue && p[1] == kGreen && p[2] == kRed)
            << "wrong colour bytes at " << x << "," << y;
        out.insert({x, y});
      }
    return out;
  }
};

Points box(int x1, int y1, int x2, int y2) {
  Points out;
  for (int y = y1; y <= y2; y++)
    for (int x = x1; x <= x2; x++) out.insert({x, y});
  return out;
}

Points outline(int x1, int y1, int x2, int y2) {
  Points out = box(x1, y1, x2, y2);
  for (const Point &p : box(x1 + 1, y1 + 1, x2 - 1, y2 - 1)) out.erase(p);
  return out;
}

TEST(SetPixel, DrawsOnlyOnTheSurface) {
  struct Case {
    int x, y;
    bool drawn;
  };
  constexpr Case cases[] = {{0, 0, true},   {4, 3, true},  {2, 1, true},  {-1, 0, false},
                            {0, -1, false}, {5, 0, false}, {0, 4, false}, {-1, -1, false}};
  for (const Case &c : cases) {
    Canvas cv(5, 4);
    set_pixel(cv.s, c.x, c.y, kRed, kGreen, kBlue);
    const Points expected = c.drawn ? Points{{c.x, c.y}} : Points{};
    EXPECT_EQ(cv.painted(), expected) << c.x << "," << c.y;
  }
}

TEST(SetPixel, StoresLowBitsBlueGreenRed) {
  Canvas cv(3, 3);
  set_pixel(cv.s, 1, 2, 0x1AB, 0x2CD, 0x3EF);
  const Uint8 *p = surface_pixel(cv.s, 1, 2);
  EXPECT_EQ(p[0], 0xEF);
  EXPECT_EQ(p[1], 0xCD);
  EXPECT_EQ(p[2], 0xAB);
  EXPECT_EQ(p[3], kByte3);
}

TEST(LineDraw, PlotsTheBresenhamPoints) {
  struct Case {
    int x0, y0, x1, y1;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {0, 0, 2, 2, {{0, 0}, {1, 1}, {2, 2}}},
      {4, 2, 0, 0, {{4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {0, 0, 2, 4, {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}}},
      {2, 4, 0, 0, {{2, 4}, {1, 3}, {1, 2}, {0, 1}, {0, 0}}},
      {0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
      {1, 1, 5, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
      {3, 4, 3, 1, {{3, 4}, {3, 3}, {3, 2}, {3, 1}}},
      {2, 2, 2, 2, {{2, 2}}},
  };
  for (const Case &c : cases) {
    Canvas cv(8, 6);
    line_draw(cv.s, c.x0, c.y0, c.x1, c.y1, kRed, kGreen, kBlue);
    EXPECT_EQ(cv.painted(), Points(c.points.begin(), c.points.end()))
        << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
}

/* A line running off a small surface must draw exactly the on-surface
 * points of the same walk made where it fits whole. The walk depends only
 * on the differences, so the big surface holds it shifted by kShift. */
TEST(LineDraw, OffSurfacePartsAreSkippedNotClamped) {
  constexpr int kShift = 40, kW = 10, kH = 7;
  struct Case {
    int x0, y0, x1, y1;
  };
  constexpr Case cases[] = {{-3, -2, 8, 5},   {2, -10, 3, 20}, {12, 2, -10, 3}, {-20, 9, 25, -4},
                            {-5, -5, -1, -1}, {9, 6, 30, 6},   {4, 3, 4, 30}};
  for (const Case &c : cases) {
    Canvas big(100, 100), small(kW, kH);
    line_draw(big.s, c.x0 + kShift, c.y0 + kShift, c.x1 + kShift, c.y1 + kShift, kRed, kGreen,
              kBlue);
    line_draw(small.s, c.x0, c.y0, c.x1, c.y1, kRed, kGreen, kBlue);
    Points expected;
    for (const auto &[x, y] : big.painted())
      if (x - kShift >= 0 && x - kShift < kW && y - kShift >= 0 && y - kShift < kH)
        expected.insert({x - kShift, y - kShift});
    EXPECT_EQ(small.painted(), expected) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
}

/* Rectangles on a 20 x 15 surface: the corners as passed, and the box left
 * after ordering and clamping them (none when nothing lies on it). The
 * outline is drawn on that box, the solid rectangle fills it. */
struct RectCase {
  int x1, y1, x2, y2;
  bool drawn;
  int cx1, cy1, cx2, cy2;
};
constexpr int kRectW = 20, kRectH = 15;
constexpr RectCase kRectCases[] = {
    {2, 3, 7, 8, true, 2, 3, 7, 8},          {7, 8, 2, 3, true, 2, 3, 7, 8},
    {7, 3, 2, 8, true, 2, 3, 7, 8},          {2, 8, 7, 3, true, 2, 3, 7, 8},
    {-10, -10, 50, 50, true, 0, 0, 19, 14},  {-5, 2, 10, 6, true, 0, 2, 10, 6},
    {5, -1, 25, 4, true, 5, 0, 19, 4},       {3, 3, 3, 3, true, 3, 3, 3, 3},
    {3, 1, 3, 6, true, 3, 1, 3, 6},          {1, 4, 9, 4, true, 1, 4, 9, 4},
    {19, 14, 19, 14, true, 19, 14, 19, 14},  {0, 0, 0, 0, true, 0, 0, 0, 0},
    {-8, 2, -1, 6, false, 0, 0, 0, 0},       {20, 2, 30, 6, false, 0, 0, 0, 0},
    {2, -8, 6, -1, false, 0, 0, 0, 0},       {2, 15, 6, 40, false, 0, 0, 0, 0},
    {-30, -30, -20, -20, false, 0, 0, 0, 0},
};

TEST(RectangleDraw, OutlinesTheClampedBox) {
  for (const RectCase &c : kRectCases) {
    Canvas cv(kRectW, kRectH);
    rectangle_draw(cv.s, c.x1, c.y1, c.x2, c.y2, kRed, kGreen, kBlue);
    EXPECT_EQ(cv.painted(), c.drawn ? outline(c.cx1, c.cy1, c.cx2, c.cy2) : Points{})
        << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
  }
}

TEST(SolidRectangleDraw, FillsTheClampedBox) {
  for (const RectCase &c : kRectCases) {
    Canvas cv(kRectW, kRectH);
    solid_rectangle_draw(cv.s, c.x1, c.y1, c.x2, c.y2, kRed, kGreen, kBlue);
    EXPECT_EQ(cv.painted(), c.drawn ? box(c.cx1, c.cy1, c.cx2, c.cy2) : Points{})
        << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;
  }
}

TEST(HlineDraw, DrawsTheClampedSpanOfItsRow) {
  struct Case {
    int x1, x2, y;
    bool drawn;
    int cx1, cx2;
  };
  constexpr Case cases[] = {
      {2, 6, 3, true, 2, 6},       {6, 2, 3, true, 2, 6},    {-5, 200, 0, true, 0, 9},
      {4, 4, 5, true, 4, 4},       {9, 9, 5, true, 9, 9},    {-100, 100, -1, false, 0, 0},
      {-100, 100, 6, false, 0, 0}, {-7, -1, 2, false, 0, 0}, {10, 30, 2, false, 0, 0},
  };
  for (const Case &c : cases) {
    Canvas cv(10, 6);
    hline_draw(cv.s, c.x1, c.x2, c.y, kRed, kGreen, kBlue);
    EXPECT_EQ(cv.painted(), c.drawn ? box(c.cx1, c.y, c.cx2, c.y) : Points{})
        << c.x1 << ".." << c.x2 << " row " << c.y;
  }
}

TEST(VlineDraw, DrawsTheClampedSpanOfItsColumn) {
  struct Case {
    int x, y1, y2;
    bool drawn;
    int cy1, cy2;
  };
  constexpr Case cases[] = {
      {3, 1, 4, true, 1, 4},        {3, 4, 1, true, 1, 4},    {0, -5, 200, true, 0, 5},
      {9, 2, 2, true, 2, 2},        {9, 5, 5, true, 5, 5},    {-1, -100, 100, false, 0, 0},
      {10, -100, 100, false, 0, 0}, {4, -7, -1, false, 0, 0}, {4, 6, 30, false, 0, 0},
  };
  for (const Case &c : cases) {
    Canvas cv(10, 6);
    vline_draw(cv.s, c.x, c.y1, c.y2, kRed, kGreen, kBlue);
    EXPECT_EQ(cv.painted(), c.drawn ? box(c.x, c.cy1, c.x, c.cy2) : Points{})
        << "column " << c.x << " " << c.y1 << ".." << c.y2;
  }
}

TEST(Primitives, LeaveOtherPixelSizesUntouched) {
  for (int bpp = 1; bpp <= 3; bpp++) {
    SDL_Surface *s = make_surface(12, 9, bpp);
    ASSERT_NE(s, nullptr);
    Uint8 *bytes = static_cast<Uint8 *>(s->pixels);
    const size_t size = static_cast<size_t>(s->pitch) * s->h;
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<Uint8>(i * 7 + 1);
    const std::vector<Uint8> before(bytes, bytes + size);

    set_pixel(s, 1, 1, kRed, kGreen, kBlue);
    line_draw(s, 0, 0, 11, 8, kRed, kGreen, kBlue);
    rectangle_draw(s, 1, 1, 10, 7, kRed, kGreen, kBlue);
    solid_rectangle_draw(s, 0, 0, 11, 8, kRed, kGreen, kBlue);
    hline_draw(s, 0, 11, 4, kRed, kGreen, kBlue);
    vline_draw(s, 5, 0, 8, kRed, kGreen, kBlue);

    EXPECT_EQ(std::vector<Uint8>(bytes, bytes + size), before) << bpp << " bytes per pixel";
    SDL_FreeSurface(s);
  }
}

/* Locking follows the window library's rule; SDL counts every real lock in
 * the surface's `locked` field. The hardware flags need the video
 * subsystem, which the dummy driver provides. */
TEST(LockSurface, LocksOnlySurfacesThatNeedIt) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  struct Case {
    Uint32 flags;
    int offset;
    bool needs_lock;
  };
  constexpr Case cases[] = {{0, 0, false},
                            {SDL_SRCCOLORKEY | SDL_PREALLOC, 0, false},
                            {SDL_HWSURFACE, 0, true},
                            {SDL_ASYNCBLIT, 0, true},
                            {0, 8, true}};
  for (const Case &c : cases) {
    SDL_Surface *s = make_surface(4, 4, 4);
    ASSERT_NE(s, nullptr);
    const Uint32 old_flags = s->flags;
    s->flags |= c.flags;
    s->offset = c.offset;
    Uint8 *const pixels = static_cast<Uint8 *>(s->pixels);

    lock_surface(s);
    EXPECT_EQ(s->locked, c.needs_lock ? 1u : 0u) << "flags " << c.flags << " offset " << c.offset;
    /* A real lock moves the pixel pointer by the offset. */
    EXPECT_EQ(static_cast<Uint8 *>(s->pixels), pixels + (c.needs_lock ? c.offset : 0));
    unlock_surface(s);
    EXPECT_EQ(s->locked, 0u);
    EXPECT_EQ(static_cast<Uint8 *>(s->pixels), pixels);

    s->flags = old_flags;
    s->offset = 0;
    SDL_FreeSurface(s);
  }
  SDL_Quit();
}

}  // namespace
