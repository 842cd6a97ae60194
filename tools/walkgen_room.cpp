/* walkgen_room — the room backdrop (see walkgen_room.h).
 *
 * The room is planned once from its number (wall, floor, objects, light)
 * and then sampled four times a pixel. Lengths are in frame heights ("h")
 * across the image and in metres in the room: the camera stands 1.05 m
 * high, its eye level is the horizon, and a floor row at y lies
 * 1.56 / (y - horizon) metres away, which puts a walker's feet about 4 m
 * from the camera and the wall 7 to 10 m away. */
#include "walkgen_room.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "hsv_reference.h"
#include "walkgen_figure.h"

namespace walkgen {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCameraHeight = 1.05; /* metres */
constexpr double kFocal = 1.486;       /* frame heights per unit of slope */

double frac(double x) { return x - std::floor(x); }
double smooth01(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

Colour operator*(Colour c, double k) { return {float(c.r * k), float(c.g * k), float(c.b * k)}; }
Colour blend(Colour a, Colour b, double t) {
  return {float(a.r + (b.r - a.r) * t), float(a.g + (b.g - a.g) * t), float(a.b + (b.b - a.b) * t)};
}

/* A number in [0, 1) for a lattice point. */
double hash01(uint64_t seed, int64_t i, int64_t j) {
  uint64_t z = seed ^ (uint64_t(i) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(j) * 0xC2B2AE3D27D4EB4Full);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return double(z >> 11) * 0x1.0p-53;
}

/* Smooth value noise in [0, 1], one lattice cell per unit. */
double vnoise(uint64_t seed, double x, double y) {
  double fx = std::floor(x), fy = std::floor(y);
  int64_t i = int64_t(fx), j = int64_t(fy);
  double tx = smooth01(x - fx), ty = smooth01(y - fy);
  double a = hash01(seed, i, j), b = hash01(seed, i + 1, j);
  double c = hash01(seed, i, j + 1), d = hash01(seed, i + 1, j + 1);
  return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

struct Rect {
  double x0, y0, x1, y1;
  bool inside(double u, double v) const { return u >= x0 && u < x1 && v >= y0 && v < y1; }
  bool meets(const Rect &o, double margin) const {
    return x0 < o.x1 + margin && o.x0 < x1 + margin && y0 < o.y1 + margin && o.y0 < y1 + margin;
  }
};

enum class WallKind { kPaint, kStripes, kMotif, kBrick, kPanels };
enum class FloorKind { kBoardsAcross, kBoardsAlong, kTiles, kCarpet };
enum class Thing { kDoor, kBookcase, kWindow, kRadiator, kPicture, kClock, kSwitch };

struct Book {
  double x0, x1;    /* across the frame, frame heights */
  double low, high; /* metres above the bookcase's foot */
  Colour c;
  bool label;
};

struct Item {
  Thing kind;
  Rect box;
  Colour a, b, c; /* the item's main, second and detail colours */
  int variant;
  uint64_t seed;
  std::vector<Book> books;   /* a bookcase's, all shelves */
  bool wooden = false;       /* a door of plain wood, its grain showing */
  double sill = 0, pane = 0; /* a window's, metres */
};

struct Plan {
  uint64_t seed;
  double aspect, horizon, base, metre; /* metre: frame heights per metre on the wall */
  double ceiling;                      /* y of the ceiling line */
  Colour ceiling_colour;
  WallKind wall;
  Colour paint, paint2, wood;
  double period, rail;
  Colour skirting;
  double skirting_h;
  FloorKind floor;
  Colour floor_a, floor_b;
  double unit; /* board width or tile size, metres */
  bool checker;
  std::vector<Item> items;
  double light_x, light_gain;
};

constexpr Colour kPaints[] = {{214, 200, 176}, {232, 228, 218}, {192, 192, 190}, {178, 170, 158},
                              {226, 214, 170}, {168, 178, 190}, {212, 184, 178}, {150, 136, 122},
                              {176, 180, 168}, {200, 190, 182}, {236, 232, 222}, {190, 120, 92}};
constexpr Colour kWoods[] = {
    {176, 130, 84}, {96, 66, 46}, {200, 160, 110}, {120, 62, 46}, {150, 140, 128}};
constexpr Colour kBoards[] = {{170, 125, 80},  {92, 62, 42}, {205, 175, 135},
                              {140, 134, 126}, {82, 78, 76}, {150, 100, 64}};
constexpr Colour kTiles[] = {{176, 98, 70},   {150, 150, 148}, {212, 198, 172},
                             {226, 224, 220}, {42, 42, 44},    {110, 120, 136}};
constexpr Colour kCarpets[] = {{118, 118, 122}, {70, 82, 112}, {112, 88, 70},
                               {58, 56, 60},    {110, 46, 52}, {180, 166, 146}};
/* Painted doors, and last an oak one. */
constexpr Colour kDoors[] = {{230, 230, 226}, {70, 50, 38},  {150, 152, 156},
                             {70, 90, 130},   {130, 60, 50}, {176, 130, 84}};
constexpr Colour kBooks[] = {{160, 40, 40},  {40, 50, 100},  {230, 220, 190}, {120, 80, 50},
                             {30, 30, 30},   {210, 120, 50}, {130, 130, 130}, {100, 30, 40},
                             {200, 160, 60}, {70, 96, 112},  {240, 240, 236}, {90, 60, 110}};
constexpr Colour kArt[] = {{140, 175, 215}, {60, 100, 150}, {210, 190, 140}, {200, 150, 60},
                           {180, 90, 60},   {112, 108, 70}, {40, 40, 50},    {238, 236, 228},
                           {170, 60, 70},   {90, 70, 120}};
constexpr Colour kFabrics[] = {{206, 190, 160}, {130, 40, 45},  {40, 50, 90},
                               {140, 140, 144}, {196, 160, 70}, {236, 232, 222}};
constexpr Colour kFrames[] = {{30, 30, 30}, {190, 160, 90}, {120, 80, 50}, {236, 234, 228}};

template <size_t N>
Colour choose(Rng &r, const Colour (&palette)[N]) {
  return palette[r.next() % N];
}

/* A colour a little lighter or darker, every channel alike. */
Colour vary(Rng &r, Colour c, double spread) { return c * r.uniform(1 - spread, 1 + spread); }

/* Tries a few places along the wall for an item of the given size whose
 * bottom is `bottom`; false when none is free. */
bool place(Rng &r, Plan &p, Thing kind, double width, double height, double bottom, Item *out) {
  for (int attempt = 0; attempt < 24; ++attempt) {
    double x0 = r.uniform(-0.15 * width, p.aspect - 0.85 * width);
    Rect box{x0, bottom - height, x0 + width, bottom};
    bool free = true;
    for (const Item &it : p.items) free = free && !box.meets(it.box, 0.02);
    if (!free) continue;
    *out = Item{kind, box, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, r.next(), {}};
    return true;
  }
  return false;
}

Plan plan_room(uint64_t room, int w, int h) {
  Rng r(room * 0x9E3779B97F4A7C15ull ^ 0x600D400Dull);
  Plan p;
  p.seed = r.next();
  p.aspect = double(w) / h;
  p.horizon = r.uniform(0.46, 0.52);
  p.base = r.uniform(0.64, 0.72);
  p.metre = (p.base - p.horizon) / kCameraHeight;
  /* A high ceiling, its line seldom far down the frame. */
  p.ceiling = std::min(p.base - r.uniform(2.7, 3.4) * p.metre, r.uniform(-0.05, 0.1));
  p.ceiling_colour = vary(r, {234, 232, 226}, 0.04);

  p.wall = WallKind(r.next() % 5);
  p.paint = vary(r, choose(r, kPaints), 0.05);
  p.paint2 = p.paint * r.uniform(0.82, 0.93);
  if (r.uniform(0, 1) < 0.3) p.paint2 = blend(p.paint, choose(r, kPaints), 0.6);
  p.wood = vary(r, choose(r, kWoods), 0.06);
  p.period = r.uniform(0.09, 0.22);
  p.rail = r.uniform(0.85, 1.1);
  p.skirting = r.uniform(0, 1) < 0.6 ? Colour{232, 230, 224} : p.wood;
  p.skirting_h = r.uniform(0.08, 0.16);

  p.floor = FloorKind(r.next() % 4);
  switch (p.floor) {
    case FloorKind::kTiles:
      p.floor_a = choose(r, kTiles);
      p.floor_b = choose(r, kTiles);
      p.unit = r.uniform(0.25, 0.5);
      break;
    case FloorKind::kCarpet:
      p.floor_a = choose(r, kCarpets);
      p.floor_b = p.floor_a * 0.8;
      p.unit = 0.3;
      break;
    default:
      p.floor_a = vary(r, choose(r, kBoards), 0.05);
      p.floor_b = p.floor_a * 0.55;
      p.unit = r.uniform(0.11, 0.2);
  }
  p.checker = p.floor == FloorKind::kTiles && r.uniform(0, 1) < 0.4;

  /* The objects, the large ones first, wherever they fit. */
  const double m = p.metre;
  Item it;
  if (r.uniform(0, 1) < 0.65 && place(r, p, Thing::kDoor, 1.0 * m, 2.12 * m, p.base, &it)) {
    const size_t k = r.next() % std::size(kDoors);
    it.a = vary(r, kDoors[k], 0.04);
    it.wooden = k == std::size(kDoors) - 1;
    it.b = r.uniform(0, 1) < 0.6 ? Colour{232, 230, 224} : p.wood;
    it.c = r.uniform(0, 1) < 0.5 ? Colour{168, 168, 172} : Colour{182, 150, 80};
    it.variant = int(r.next() % 3);
    p.items.push_back(it);
    const double side = r.uniform(0, 1) < 0.5 ? -0.25 * m : 1.17 * m;
    Item sw{Thing::kSwitch,
            {it.box.x0 + side, p.base - 1.15 * m, it.box.x0 + side + 0.08 * m, p.base - 1.05 * m},
            {236, 234, 228},
            {200, 198, 192},
            {0, 0, 0},
            0,
            r.next(),
            {}};
    p.items.push_back(sw);
  }
  if (r.uniform(0, 1) < 0.5) {
    double bw = r.uniform(0.8, 1.3) * m, bh = r.uniform(1.8, 2.1) * m;
    if (place(r, p, Thing::kBookcase, bw, bh, p.base, &it)) {
      it.a = r.uniform(0, 1) < 0.4 ? Colour{232, 230, 224} : p.wood * r.uniform(0.7, 1.1);
      it.b = it.a * 0.45;
      /* Shelves every 0.36 m above a 0.08 m plinth; books fill each from the left. */
      const double board = 0.03 * m, top = (it.box.y1 - it.box.y0) / m - 0.03;
      for (double shelf = 0.08; shelf + 0.3 < top; shelf += 0.36) {
        double x = it.box.x0 + board;
        while (x < it.box.x1 - board) {
          double bwid = r.uniform(0.018, 0.05) * m, high = shelf + r.uniform(0.18, 0.31);
          if (r.uniform(0, 1) < 0.12) { /* a gap */
            x += bwid * 2;
            continue;
          }
          it.books.push_back({x, std::min(x + bwid, it.box.x1 - board), shelf, high,
                              vary(r, choose(r, kBooks), 0.08), r.uniform(0, 1) < 0.3});
          x += bwid;
        }
      }
      p.items.push_back(it);
    }
  }
  if (r.uniform(0, 1) < 0.45) {
    double ww = r.uniform(1.0, 1.5) * m, wh = r.uniform(1.2, 1.4), sill = r.uniform(0.85, 0.95);
    /* The box takes in the curtains either side and the radiator below. */
    if (place(r, p, Thing::kWindow, ww + 0.7 * m, (wh + sill + 0.15) * m, p.base, &it)) {
      it.sill = sill;
      it.pane = wh;
      it.a = choose(r, kFabrics);
      it.b = r.uniform(0, 1) < 0.7 ? Colour{236, 236, 232} : p.wood;
      it.c = {0, 0, 0};
      it.variant = r.uniform(0, 1) < 0.6; /* a radiator under the window */
      p.items.push_back(it);
    }
  }
  if (r.uniform(0, 1) < 0.35 &&
      place(r, p, Thing::kRadiator, r.uniform(0.8, 1.4) * m, 0.6 * m, p.base - 0.12 * m, &it)) {
    it.a = {228, 228, 222};
    p.items.push_back(it);
  }
  const int pictures = 1 + int(r.next() % 3);
  for (int i = 0; i < pictures; ++i) {
    double pw = r.uniform(0.4, 1.0) * m, ph = r.uniform(0.3, 0.8) * m;
    double centre = r.uniform(1.45, 1.75) * m;
    if (!place(r, p, Thing::kPicture, pw, ph, p.base - centre + ph / 2, &it)) continue;
    it.a = choose(r, kFrames);
    it.b = choose(r, kArt);
    it.c = choose(r, kArt);
    it.variant = int(r.next() % 3);
    p.items.push_back(it);
  }
  if (r.uniform(0, 1) < 0.3 &&
      place(r, p, Thing::kClock, 0.32 * m, 0.32 * m, p.base - 1.75 * m, &it)) {
    it.a = {30, 30, 32};
    it.b = {240, 238, 232};
    it.variant = int(r.next() % 12);
    p.items.push_back(it);
  }

  /* Soft light from one side, from the window when there is one. */
  p.light_x = r.uniform(-0.2, 1.2) * p.aspect;
  for (const Item &i : p.items)
    if (i.kind == Thing::kWindow) p.light_x = (i.box.x0 + i.box.x1) / 2;
  p.light_gain = r.uniform(0.18, 0.34);
  return p;
}

/* Wood: streaks along the grain (`along` runs with it), a little darker
 * and lighter. */
Colour grain(uint64_t seed, Colour c, double along, double across) {
  double g = vnoise(seed, along * 2, across * 90) - 0.5;
  double g2 = vnoise(seed + 1, along * 0.7, across * 25) - 0.5;
  return c * (1 + 0.12 * g + 0.08 * g2);
}

Colour wall_at(const Plan &p, double u, double v) {
  const double m = p.metre, above = (p.base - v) / m; /* metres above the floor */
  if (above < p.skirting_h) {
    double k = above > p.skirting_h - 0.012 ? 0.82 : 1.0; /* the board's top edge */
    return p.skirting * k;
  }
  Colour c = p.paint;
  double x = u / m; /* metres along the wall */
  switch (p.wall) {
    case WallKind::kPaint:
      break;
    case WallKind::kStripes: {
      double s = frac(x / p.period);
      c = s < 0.5 ? p.paint : p.paint2;
      if (std::abs(s - 0.5) < 0.04 || s < 0.04 || s > 0.96) c = p.paint2 * 0.9; /* pinstripes */
      break;
    }
    case WallKind::kMotif: {
      double row = std::floor(above / p.period);
      double a = frac(x / p.period + 0.5 * row) - 0.5, b = frac(above / p.period) - 0.5;
      if (std::abs(a) + std::abs(b) < 0.2)
        c = p.paint2;
      else if (a * a + b * b > 0.2 && std::abs(a) < 0.06)
        c = blend(p.paint, p.paint2, 0.5);
      break;
    }
    case WallKind::kBrick: {
      const double course = 0.075, length = 0.225;
      double row = std::floor(above / course);
      double s = frac(above / course), t = frac(x / length + 0.5 * row);
      if (s < 0.13 || t < 0.045) {
        c = p.paint * 0.84;
      } else {
        int64_t brick = int64_t(std::floor(x / length + 0.5 * row));
        c = p.paint * (0.93 + 0.1 * hash01(p.seed, brick, int64_t(row)));
        c = c * (1 + 0.05 * (vnoise(p.seed + 7, x * 60, above * 60) - 0.5));
      }
      break;
    }
    case WallKind::kPanels:
      if (above < p.rail) {
        double s = frac(x / 0.12);
        c = s < 0.05 ? p.wood * 0.6 : grain(p.seed, p.wood, above, x);
      } else if (above < p.rail + 0.05) {
        c = p.wood * (above < p.rail + 0.012 ? 0.7 : 1.1);
      }
      break;
  }
  /* Roller texture and the wall's faint unevenness. */
  double n = vnoise(p.seed + 3, x * 3, above * 3) - 0.5,
         f = vnoise(p.seed + 5, x * 12, above * 12) - 0.5;
  return c * (1 + 0.05 * n + 0.05 * f);
}

Colour floor_at(const Plan &p, double u, double v) {
  const double z = kCameraHeight * kFocal / (v - p.horizon); /* metres from the camera */
  const double x = (u - p.aspect / 2) * z / kFocal;          /* metres sideways */
  switch (p.floor) {
    case FloorKind::kBoardsAcross:
    case FloorKind::kBoardsAlong: {
      bool across = p.floor == FloorKind::kBoardsAcross;
      double cross = across ? z : x, along = across ? x : z, length = 1.4;
      double k = std::floor(cross / p.unit);
      double shift = hash01(p.seed, int64_t(k), 11) * length;
      double piece = std::floor((along + shift) / length);
      if (frac(cross / p.unit) < 0.05 || frac((along + shift) / length) < 0.004) return p.floor_b;
      Colour c = p.floor_a * (0.9 + 0.18 * hash01(p.seed, int64_t(k), int64_t(piece)));
      return grain(p.seed + 17 + uint64_t(k), c, along, cross);
    }
    case FloorKind::kTiles: {
      double i = std::floor(x / p.unit), j = std::floor(z / p.unit);
      double gx = frac(x / p.unit), gz = frac(z / p.unit), grout = 0.012 / p.unit;
      if (gx < grout || gz < grout) return Colour{150, 146, 140} * (p.floor_a.r > 120 ? 1.2 : 0.6);
      bool odd = (int64_t(i) + int64_t(j)) & 1;
      Colour c = p.checker && odd ? p.floor_b : p.floor_a;
      c = c * (0.95 + 0.08 * hash01(p.seed, int64_t(i), int64_t(j)));
      return c * (1 + 0.06 * (vnoise(p.seed + 9, x * 8, z * 8) - 0.5));
    }
    case FloorKind::kCarpet:
      break;
  }
  /* Carpet: mottled, and a pile too fine to resolve far away. */
  double mott = vnoise(p.seed + 11, x * 3, z * 3) - 0.5,
         pile = hash01(p.seed + 13, int64_t(x * 180), int64_t(z * 180)) - 0.5;
  return p.floor_a * (1 + 0.12 * mott + 0.14 * pile);
}

Colour item_at(const Plan &p, const Item &it, double u, double v) {
  const double m = p.metre, w = it.box.x1 - it.box.x0, hgt = it.box.y1 - it.box.y0;
  const double s = (u - it.box.x0) / m, t = (it.box.y1 - v) / m; /* metres from bottom left */
  const double sw = w / m, sh = hgt / m;
  switch (it.kind) {
    case Thing::kDoor: {
      const double trim = 0.075;
      if (s < trim || s > sw - trim || t > sh - trim) {
        double edge = std::min({s, sw - s, sh - t});
        return it.b * (edge > trim - 0.015 ? 0.8 : 1.0);
      }
      double ls = s - trim, lt = t, lw = sw - 2 * trim, lh = sh - trim;
      if (std::abs(ls - (lw - 0.09)) < 0.065 && std::abs(lt - 1.0) < 0.014)
        return it.c; /* handle */
      if (std::abs(ls - (lw - 0.09)) < 0.03 && std::abs(lt - 1.0) < 0.05) return it.c * 0.9;
      Colour c = it.a;
      if (it.wooden || it.variant == 2) c = grain(it.seed, it.a, lt, ls);
      /* Panels: two by two, one above three, or a plain leaf. */
      int cols = it.variant == 0 ? 2 : 1, rows = it.variant == 0 ? 2 : 3;
      if (it.variant == 2) return c;
      double pw = (lw - 0.12 * (cols + 1)) / cols, ph = (lh - 0.12 * (rows + 1)) / rows;
      for (int i = 0; i < cols; ++i)
        for (int j = 0; j < rows; ++j) {
          double x0 = 0.12 + i * (pw + 0.12), y0 = 0.12 + j * (ph + 0.12);
          if (ls >= x0 && ls < x0 + pw && lt >= y0 && lt < y0 + ph) {
            double e = std::min({ls - x0, x0 + pw - ls, lt - y0, y0 + ph - lt});
            if (e < 0.018) return c * (ls - x0 < 0.018 || y0 + ph - lt < 0.018 ? 0.78 : 1.12);
            return c * 0.96;
          }
        }
      return c;
    }
    case Thing::kBookcase: {
      const double board = 0.03;
      if (s < board || s > sw - board || t > sh - board || t < 0.08)
        return it.a * (t < 0.08 ? 0.9 : 1.0);
      if (frac((t - 0.08) / 0.36) > 1 - board / 0.36) return it.a * 1.05; /* a shelf */
      for (const Book &b : it.books)
        if (u >= b.x0 && u < b.x1 && t >= b.low && t < b.high) {
          double across = (u - b.x0) / (b.x1 - b.x0);
          Colour c = b.c * (0.85 + 0.3 * std::sin(kPi * across));
          if (b.label && std::abs(t - b.low - 0.14) < 0.025) c = blend(c, {230, 220, 190}, 0.7);
          return c;
        }
      return it.b;
    }
    case Thing::kWindow: {
      /* Curtains 0.35 m either side on a rod, the window between with its
       * sill, and maybe a radiator below. */
      const double low = it.sill, high = it.sill + it.pane, win_w = sw - 0.7, ws = s - 0.35;
      if (t >= high + 0.08 && t < high + 0.11) return Colour{90, 90, 94};
      if ((s < 0.45 || s > sw - 0.45) && t >= low - 0.25 && t < high + 0.08)
        return it.a * (0.8 + 0.2 * std::sin(2 * kPi * s / 0.09));
      if (ws >= 0 && ws < win_w && t >= low && t < high) {
        const double frame = 0.06;
        if (ws < frame || ws > win_w - frame || t < low + frame || t > high - frame ||
            std::abs(ws - win_w / 2) < 0.025 || std::abs(t - (low + high) / 2) < 0.025)
          return it.b;
        /* Sky: bright, a little blue at the top. */
        return blend(Colour{240, 240, 236}, Colour{196, 216, 238}, (t - low) / (high - low));
      }
      if (ws >= -0.05 && ws < win_w + 0.05 && t >= low - 0.05 && t < low) return it.b * 1.02;
      if (it.variant && ws >= 0.05 && ws < win_w - 0.05 && t > 0.12 && t < 0.72) {
        double fin = 0.86 + 0.14 * std::abs(std::sin(kPi * ws / 0.05));
        return Colour{228, 228, 222} * (t > 0.7 || t < 0.14 ? 0.85 : fin);
      }
      return Colour{-1, -1, -1};
    }
    case Thing::kRadiator: {
      double fin = 0.86 + 0.14 * std::abs(std::sin(kPi * s / 0.05));
      return it.a * (t > sh - 0.02 || t < 0.02 ? 0.85 : fin);
    }
    case Thing::kPicture: {
      const double fw = 0.04;
      double e = std::min({s, sw - s, t, sh - t});
      if (e < fw) return it.a * (e < 0.008 ? 0.8 : 1.0);
      double a = (s - fw) / (sw - 2 * fw), b = (t - fw) / (sh - 2 * fw);
      switch (it.variant) {
        case 0: { /* a landscape: sky, a hill line, a sun */
          double hill = 0.45 + 0.08 * std::sin(a * 7 + double(it.seed % 7));
          if ((a - 0.7) * (a - 0.7) + (b - 0.78) * (b - 0.78) < 0.006) return Colour{236, 206, 120};
          return b > hill ? blend(Colour{236, 230, 214}, Colour{140, 175, 215}, b)
                          : it.b * (0.8 + 0.4 * b);
        }
        case 1: /* colour blocks */
          return a < 0.4 ? it.b : b < 0.5 ? it.c : Colour{236, 234, 226};
        default: /* a portrait: a pale oval on a dark ground */
          return (a - 0.5) * (a - 0.5) / 0.05 + (b - 0.55) * (b - 0.55) / 0.09 < 1
                     ? Colour{214, 180, 150}
                     : it.b * 0.4;
      }
    }
    case Thing::kClock: {
      double dx = s - sw / 2, dy = t - sh / 2, r = std::hypot(dx, dy) / (sw / 2);
      if (r > 1) return Colour{-1, -1, -1};
      if (r > 0.88) return it.a;
      double ang = std::atan2(dx, dy), hour = 2 * kPi * it.variant / 12,
             minute = 2 * kPi * frac(double(it.seed % 60) / 60);
      auto hand = [&](double a, double len) {
        double along = dx * std::sin(a) + dy * std::cos(a),
               off = dx * std::cos(a) - dy * std::sin(a);
        return along > 0 && along < len * sw / 2 && std::abs(off) < 0.008;
      };
      if (hand(hour, 0.5) || hand(minute, 0.8)) return it.a;
      if (r > 0.75 && std::abs(frac(ang / (2 * kPi) * 12 + 0.5) - 0.5) < 0.04) return it.a;
      return it.b;
    }
    case Thing::kSwitch:
      return std::min({s, sw - s, t, sh - t}) < 0.008 ? it.b : it.a;
  }
  return Colour{-1, -1, -1};
}

/* The room's colour at a point, before the light. */
Colour sample(const Plan &p, double u, double v) {
  if (v >= p.base) return floor_at(p, u, v);
  if (v < p.ceiling) {
    double k = 0.78 + 0.12 * std::clamp(v / std::max(p.ceiling, 1e-3), 0.0, 1.0);
    return p.ceiling_colour * k;
  }
  if (v < p.ceiling + 0.08 * p.metre) /* the cornice */
    return p.ceiling_colour * (v < p.ceiling + 0.015 * p.metre ? 0.75 : 0.95);
  for (auto it = p.items.rbegin(); it != p.items.rend(); ++it)
    if (it->box.inside(u, v)) {
      Colour c = item_at(p, *it, u, v);
      if (c.r >= 0) return c;
    }
  return wall_at(p, u, v);
}

/* How much a surface's colour varies from pixel to pixel, levels: carpet
 * pile, the stipple of paint, the fine grain of everything else. */
double roughness(const Plan &p, double u, double v) {
  if (v >= p.base) return p.floor == FloorKind::kCarpet ? 10 : 5;
  if (v < p.ceiling + 0.08 * p.metre) return 2;
  for (const Item &it : p.items)
    if (it.box.inside(u, v) && it.kind != Thing::kWindow) return 3;
  if ((p.base - v) / p.metre < p.skirting_h) return 3;
  return p.wall == WallKind::kPaint ? 8 : 5;
}

/* The light at a point: brighter towards the light's side, darker in the
 * corners, a shadow at the wall's foot. */
double light(const Plan &p, double u, double v) {
  double side = 1 - std::min(1.0, std::abs(u - p.light_x) / (1.3 * p.aspect));
  double k = 0.8 + p.light_gain * smooth01(side);
  double cx = (u - p.aspect / 2) / (p.aspect / 2), cy = v - 0.5;
  k *= 1 - 0.08 * cx * cx - 0.25 * cy * cy;
  double d = (v - p.base) / p.metre; /* metres below the wall's foot, in the wall's scale */
  if (d > 0)
    k *= 1 - 0.15 * std::exp(-d / 0.25);
  else
    k *= 1 - 0.1 * std::exp(d / 0.06);
  return k;
}

/* Greys any colour near the key window (a window wider than the program's,
 * so that noise and compression cannot carry it in). */
void keep_off_key(float *px) {
  for (int round = 0; round < 12; ++round) {
    int r = std::clamp(int(std::lround(px[0])), 0, 255),
        g = std::clamp(int(std::lround(px[1])), 0, 255),
        b = std::clamp(int(std::lround(px[2])), 0, 255);
    Hsv k = hsv_of(r << 6, g << 6, b << 6);
    if (!(k.h >= 9000 && k.h <= 17400 && k.s >= 7000 && g >= 16)) return;
    float y = 0.3f * px[0] + 0.59f * px[1] + 0.11f * px[2];
    for (int c = 0; c < 3; ++c) px[c] = y + (px[c] - y) * 0.6f;
  }
}

}  // namespace

RoomLines paint_room(std::vector<float> *rgb, int w, int h, uint64_t room) {
  const Plan p = plan_room(room, w, h);
  rgb->assign(size_t(w) * h * 3, 0.0f);
  const double step = 1.0 / h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum[3] = {0, 0, 0};
      for (int sy = 0; sy < 2; ++sy)
        for (int sx = 0; sx < 2; ++sx) {
          double u = (x + 0.25 + 0.5 * sx) * step, v = (y + 0.25 + 0.5 * sy) * step;
          Colour c = sample(p, u, v) * light(p, u, v);
          sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
        }
      /* A grain of a few levels that stays put from frame to frame. */
      double speck =
          (hash01(p.seed + 21, x, y) - 0.5) * roughness(p, (x + 0.5) * step, (y + 0.5) * step);
      float *px = &(*rgb)[(size_t(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c) px[c] = float(std::clamp(sum[c] / 4 + speck, 0.0, 255.0));
      keep_off_key(px);
    }
  return {p.horizon, p.base};
}

}  // namespace walkgen
