/* walkgen_figure — subject and walk parameters, the gait model and the
 * painter of the synthetic walker (see walkgen_figure.h for the model).
 *
 * Drawing works on a float RGB canvas with signed-distance shapes: tapered
 * capsules for limbs and neck, rounded polygons for torso, pelvis, shoes,
 * coats and skirts, ellipses for the head. A pixel's coverage is taken from
 * the distance of its centre to the outline, which gives one pixel of
 * anti-aliasing. Every random choice comes from a splitmix64 generator
 * seeded by the subject and walk numbers, so a given command line always
 * renders the same frames. */
#include "walkgen_figure.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "hsv_reference.h"

namespace walkgen {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFarShade = 0.78; /* colour factor of the far-side limbs */

constexpr double rad(double deg) { return deg * kPi / 180.0; }

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
Vec rotate(Vec v, double a) {
  return {v.x * std::cos(a) - v.y * std::sin(a), v.x * std::sin(a) + v.y * std::cos(a)};
}
/* Unit vector hanging from a joint, swung forward by angle a. */
Vec hanging(double a) { return {std::sin(a), -std::cos(a)}; }
/* A point given in a foot's own frame (forward along the sole, up from the
 * ankle) in the limb's frame. */
Vec foot_point(const Limb &l, double u, double v) { return l.end + rotate({u, v}, l.pitch); }

/* Timing of a leg's cycle: the heel strikes at 0, the foot is flat from
 * kFlat to kHeelRise and leaves the ground at kToeOff. */
constexpr double kFlat = 0.08, kHeelRise = 0.40, kToeOff = 0.60;
constexpr double kStrikePitch = rad(15), kToeOffPitch = rad(-40);
constexpr double kPlant = 0.25; /* heel lands this many strides ahead of the hip */
constexpr double kLift = 0.035; /* highest lift of the swinging ankle */

double smooth(double t) { return t * t * (3 - 2 * t); }

/* Clothing palettes; none lies near the backdrop's greens and cyans, and
 * none is so dark that compression could tip its hue into them. */
const Colour kShirts[] = {{185, 45, 45},   {40, 75, 170},  {225, 225, 218}, {125, 125, 130},
                          {55, 65, 130},   {215, 185, 70}, {215, 120, 45},  {120, 60, 150},
                          {215, 135, 165}, {130, 90, 60},  {92, 88, 96},    {130, 170, 220},
                          {165, 35, 75},   {240, 200, 190}};
const Colour kTrousers[] = {{55, 75, 130},   {58, 64, 108}, {170, 150, 110},
                            {100, 100, 106}, {86, 82, 90},  {110, 82, 60},
                            {195, 178, 150}, {130, 45, 50}, {98, 84, 118}};
const Colour kSkins[] = {{238, 200, 172}, {224, 178, 140}, {198, 150, 112},
                         {165, 115, 82},  {125, 85, 62},   {245, 215, 195}};
const Colour kHairs[] = {{78, 60, 52},    {105, 72, 45}, {185, 145, 85}, {135, 60, 35},
                         {150, 148, 145}, {90, 66, 52},  {210, 190, 140}};
const Colour kShoes[] = {
    {86, 76, 70}, {110, 70, 48}, {220, 220, 220}, {80, 80, 118}, {150, 40, 40}};

/* A colour kept well clear of the key window: no saturated green or cyan
 * (a wider window than ambulo's) and not so dark that it reads as black. */
bool safe_colour(const Colour &c) {
  Hsv k = hsv_of(int(c.r) << 6, int(c.g) << 6, int(c.b) << 6);
  bool greenish = k.h >= 9000 && k.h <= 17400 && k.s >= 9000;
  return !greenish && std::max({c.r, c.g, c.b}) >= 75;
}

/* A palette entry with a little jitter per channel. */
template <size_t N>
Colour pick(Rng &r, const Colour (&palette)[N]) {
  Colour base = palette[r.next() % N];
  auto jitter = [&](float v) {
    return float(std::clamp(std::lround(v + r.uniform(-10, 10)), 0L, 255L));
  };
  Colour c{jitter(base.r), jitter(base.g), jitter(base.b)};
  return safe_colour(c) ? c : base;
}

Colour shade(Colour c, double k) { return {float(c.r * k), float(c.g * k), float(c.b * k)}; }

}  // namespace

Subject make_subject(unsigned subject) {
  Rng r(0x5EED0000ull + subject);
  Subject s;
  s.scale = r.around(0.63, 0.06);
  s.thigh = r.around(0.245, 0.05);
  s.shin = r.around(0.246, 0.05);
  s.ankle = r.around(0.039, 0.05);
  s.foot = r.around(0.152, 0.06);
  s.torso = r.around(0.29, 0.05);
  s.neck = r.around(0.035, 0.10);
  s.head_h = r.around(0.13, 0.06);
  s.head_d = r.around(0.112, 0.07);
  s.upper_arm = r.around(0.186, 0.05);
  s.forearm = r.around(0.146, 0.05);
  s.hand = r.around(0.09, 0.06);
  s.girth = r.around(1.0, 0.10);
  s.chest = r.around(0.13, 0.10);
  s.step = r.around(0.36, 0.10);
  s.cadence = r.uniform(1.75, 2.0);
  s.arm_swing = r.uniform(13, 21);
  s.lean = r.uniform(2, 6);
  s.long_sleeves = r.next() & 1;
  s.long_hair = r.uniform(0, 1) < 0.35;
  s.shirt = pick(r, kShirts);
  s.trousers = pick(r, kTrousers);
  s.skin = pick(r, kSkins);
  s.hair = pick(r, kHairs);
  s.shoes = pick(r, kShoes);
  return s;
}

Walk make_walk(unsigned subject, unsigned walk) {
  Rng r((uint64_t(subject) << 32 | walk) ^ 0x3A1C0FFEEull);
  Walk w;
  w.lead_in = r.uniform(1.0, 1.5);
  w.pace = r.uniform(0.96, 1.04);
  w.ground = r.uniform(0.87, 0.91);
  w.phase = r.uniform(0, 1);
  w.noise_seed = r.next();
  return w;
}

Vec Gait::hip(double cycles) const {
  /* As high as the lower-reaching leg allows with its knee almost straight,
   * so the body vaults over the stance leg and dips when both feet are down. */
  const double reach = 0.995 * (s_.thigh + s_.shin), x = stride() * cycles;
  double y = 1e9;
  for (double lag : {0.0, 0.5}) {
    Vec ankle;
    double pitch;
    foot(cycles, lag, &ankle, &pitch);
    double dx = ankle.x - x;
    y = std::min(y, ankle.y + std::sqrt(std::max(0.0, reach * reach - dx * dx)));
  }
  return {x, y};
}

void Gait::foot(double cycles, double lag, Vec *ankle, double *pitch) const {
  const double f = s_.foot, a = s_.ankle;
  double c = cycles + lag, k = std::floor(c), p = c - k;
  /* Where the heel lands at the start of leg cycle k. */
  auto heel_at = [&](double k) { return stride() * (k - lag + kPlant); };
  /* The foot on the ground: rocking on the heel, flat, rising onto the ball. */
  auto stance = [&](double k, double p, Vec *ankle, double *pitch) {
    double heel = heel_at(k);
    if (p < kFlat) {
      *pitch = kStrikePitch * (1 - smooth(p / kFlat));
      *ankle = Vec{heel, 0} + rotate({0.23 * f, a}, *pitch);
    } else if (p < kHeelRise) {
      *pitch = 0;
      *ankle = {heel + 0.23 * f, a};
    } else {
      *pitch = kToeOffPitch * smooth((p - kHeelRise) / (kToeOff - kHeelRise));
      *ankle = Vec{heel + f, 0} + rotate({-0.77 * f, a}, *pitch);
    }
  };
  if (p < kToeOff) return stance(k, p, ankle, pitch);
  /* In the air: from toe-off to the next heel strike along a low arc. */
  Vec from, to;
  double p0, p1;
  stance(k, kToeOff, &from, &p0);
  stance(k + 1, 0, &to, &p1);
  double t = (p - kToeOff) / (1 - kToeOff), e = smooth(t);
  *ankle = {from.x + (to.x - from.x) * e, from.y + (to.y - from.y) * t + kLift * std::sin(kPi * t)};
  *pitch = p0 + (p1 - p0) * e;
}

Limb Gait::leg(double cycles, double lag) const {
  Limb l;
  l.root = hip(cycles);
  foot(cycles, lag, &l.end, &l.pitch);
  /* Knee: two-link inverse kinematics, bending forward; an out-of-reach
   * ankle is pulled in along the leg. */
  Vec d = l.end - l.root;
  const double dist = std::sqrt(dot(d, d)), l1 = s_.thigh, l2 = s_.shin;
  const double len = std::clamp(dist, std::abs(l1 - l2) + 1e-6, l1 + l2);
  const Vec u = d * (1 / dist);
  double bend = std::acos(std::clamp((l1 * l1 + len * len - l2 * l2) / (2 * l1 * len), -1.0, 1.0));
  l.mid = l.root + rotate(u, bend) * l1;
  l.end = l.root + u * len;
  l.tip = l.end;
  return l;
}

Limb Gait::arm(double phase) const {
  /* The arm swings against the leg of its side: back at that leg's heel strike. */
  double c = std::cos(2 * kPi * (phase - 0.04));
  double upper = rad(2 - s_.arm_swing * c);
  double fore = upper + rad(8 + 24 * (1 - c) / 2); /* the elbow bends more in front */
  Limb l;
  l.root = {0, 0};
  l.mid = hanging(upper) * s_.upper_arm;
  l.end = l.mid + hanging(fore) * s_.forearm;
  l.tip = l.end + hanging(fore + rad(6)) * s_.hand;
  l.pitch = 0;
  return l;
}

Pose Gait::pose(double cycles) const {
  double p = cycles - std::floor(cycles);
  Pose q;
  q.hip = hip(cycles);
  q.lean = rad(s_.lean + std::sin(4 * kPi * p));
  Vec shoulder = q.hip + rotate({-0.005, s_.torso - 0.025}, -q.lean);
  for (int side = 0; side < 2; ++side) {
    double lag = 0.5 * (1 - side); /* the near leg strikes half a cycle after the far one */
    Limb a = arm(p + lag);
    q.legs[side] = leg(cycles, lag);
    q.arms[side] = {shoulder + a.root, shoulder + a.mid, shoulder + a.end, shoulder + a.tip, 0};
  }
  return q;
}

Colour pick_everyday(Rng &r, Swatch which) {
  switch (which) {
    case Swatch::kShirt:
      return pick(r, kShirts);
    case Swatch::kTrousers:
      return pick(r, kTrousers);
    case Swatch::kSkin:
      return pick(r, kSkins);
    case Swatch::kHair:
      return pick(r, kHairs);
    case Swatch::kShoes:
      break;
  }
  return pick(r, kShoes);
}

void Painter::capsule(Vec a, Vec b, double ra, double rb, Colour c) {
  Vec ab = b - a;
  double len2 = std::max(dot(ab, ab), 1e-9), r = std::max(ra, rb);
  fill(std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::max(a.x, b.x) + r,
       std::max(a.y, b.y) + r, c, [&](Vec p) {
         double t = std::clamp(dot(p - a, ab) / len2, 0.0, 1.0);
         Vec d = p - (a + ab * t);
         return std::sqrt(dot(d, d)) - (ra + (rb - ra) * t);
       });
}

void Painter::polygon(const std::vector<Vec> &v, double round, Colour c) {
  double x0 = v[0].x, y0 = v[0].y, x1 = x0, y1 = y0;
  for (Vec q : v) {
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  fill(x0 - round, y0 - round, x1 + round, y1 + round, c, [&](Vec p) {
    double d = dot(p - v[0], p - v[0]), s = 1;
    for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
      Vec e = v[j] - v[i], w = p - v[i];
      Vec b = w - e * std::clamp(dot(w, e) / dot(e, e), 0.0, 1.0);
      d = std::min(d, dot(b, b));
      /* Crossing test for the sign: inside when an odd number of edges
       * pass on one side of p. */
      bool c1 = p.y >= v[i].y;
      bool c2 = p.y < v[j].y;
      bool c3 = e.x * w.y > e.y * w.x;
      if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
    }
    return s * std::sqrt(d) - round;
  });
}

void Painter::ellipse(Vec m, double rx, double ry, Colour c) {
  fill(m.x - rx, m.y - ry, m.x + rx, m.y + ry, c, [&](Vec p) {
    /* First-order distance to the outline of an axis-aligned ellipse. */
    Vec q = p - m;
    double k0 = std::hypot(q.x / rx, q.y / ry), k1 = std::hypot(q.x / (rx * rx), q.y / (ry * ry));
    return k1 > 0 ? k0 * (k0 - 1) / k1 : -std::min(rx, ry);
  });
}

template <class Sdf>
void Painter::fill(double x0, double y0, double x1, double y1, Colour c, Sdf sdf) {
  int ix0 = std::max(0, int(std::floor(x0)) - 1), iy0 = std::max(0, int(std::floor(y0)) - 1);
  int ix1 = std::min(w_ - 1, int(std::ceil(x1)) + 1),
      iy1 = std::min(h_ - 1, int(std::ceil(y1)) + 1);
  for (int y = iy0; y <= iy1; ++y)
    for (int x = ix0; x <= ix1; ++x) {
      float a = float(std::clamp(0.5 - sdf(Vec{x + 0.5, y + 0.5}), 0.0, 1.0));
      if (a <= 0) continue;
      if (covered_ && a >= 0.5f) covered_->add(x, y);
      if (cover_) {
        float &k = (*cover_)[size_t(y) * w_ + x];
        k += (1 - k) * a;
      }
      float *px = &rgb_[(size_t(y) * w_ + x) * 3];
      px[0] += (c.r - px[0]) * a;
      px[1] += (c.g - px[1]) * a;
      px[2] += (c.b - px[2]) * a;
    }
}

void draw_figure(Painter &paint, const Subject &s, const Pose &q, const Placement &at) {
  const double px = at.px;
  auto to_px = [&](Vec v) { return at.to_px(v); };
  const double g = s.girth * px;
  auto torso = [&](double u, double v) { return to_px(q.hip + rotate({u, v}, -q.lean)); };

  auto draw_leg = [&](const Limb &l, double k) {
    Colour trousers = shade(s.garment == Garment::kSkirt ? s.legs : s.trousers, k),
           shoes = shade(s.shoes, k);
    paint.capsule(to_px(l.root), to_px(l.mid), 0.047 * g, 0.034 * g, trousers);
    paint.capsule(to_px(l.mid), to_px(l.end), 0.032 * g, 0.023 * g, trousers);
    const double f = s.foot, a = s.ankle, r = 0.006;
    const double shoe[][2] = {{-0.22 * f, -a + r},  {0.75 * f, -a + r},   {0.78 * f, -0.55 * a},
                              {0.35 * f, -0.1 * a}, {0.08 * f, 0.35 * a}, {-0.18 * f, 0.35 * a},
                              {-0.24 * f, -0.5 * a}};
    std::vector<Vec> v;
    for (auto &p : shoe) v.push_back(to_px(foot_point(l, p[0], p[1])));
    paint.polygon(v, r * px, shoes);
  };

  auto draw_arm = [&](const Limb &l, double k) {
    Colour shirt = shade(s.shirt, k), skin = shade(s.skin, k);
    Vec sh = to_px(l.root), el = to_px(l.mid), wr = to_px(l.end);
    if (s.long_sleeves) {
      paint.capsule(sh, el, 0.031 * g, 0.026 * g, shirt);
      paint.capsule(el, wr, 0.025 * g, 0.019 * g, shirt);
    } else {
      paint.capsule(sh, el, 0.028 * g, 0.024 * g, skin);
      paint.capsule(el, wr, 0.023 * g, 0.018 * g, skin);
      paint.capsule(sh, sh + (el - sh) * 0.55, 0.034 * g, 0.031 * g, shirt);
    }
    paint.capsule(wr, to_px(l.tip), 0.019 * g, 0.015 * g, skin);
  };

  const double c = s.chest / 0.13, t = s.torso, round = 0.015 * px;
  draw_arm(q.arms[1], kFarShade);
  draw_leg(q.legs[1], kFarShade);
  if (s.garment != Garment::kNone) {
    /* Both legs go under the coat or skirt, whose hem spans the legs at its
     * height: just below the knees for a coat, above them for a skirt. */
    draw_leg(q.legs[0], 1.0);
    const Limb &a = q.legs[0], &b = q.legs[1];
    const bool coat = s.garment == Garment::kCoat;
    const double hem =
        coat ? std::min(a.mid.y, b.mid.y) - 0.025 : std::max(a.mid.y, b.mid.y) + 0.05;
    auto at_hem = [&](const Limb &l) {
      if (coat) return l.mid.x;
      double k = std::clamp((l.root.y - hem) / std::max(l.root.y - l.mid.y, 1e-6), 0.0, 1.0);
      return l.root.x + (l.mid.x - l.root.x) * k;
    };
    const double flare = (coat ? 0.04 : 0.05) * s.girth;
    Vec front{std::max(at_hem(a), at_hem(b)) + flare, hem},
        back{std::min(at_hem(a), at_hem(b)) - flare, hem};
    Colour cloth = coat ? s.shirt : s.trousers;
    paint.polygon({torso(-0.056 * c, coat ? 0.3 * t : 0.12 * t),
                   torso(0.05 * c, coat ? 0.3 * t : 0.12 * t), to_px(front), to_px(back)},
                  round, cloth);
  }

  /* Pelvis and torso, in the leaning torso frame. */
  paint.polygon({torso(-0.052 * c, -0.045), torso(0.046 * c, -0.045), torso(0.048 * c, 0.1 * t),
                 torso(-0.052 * c, 0.1 * t)},
                round, s.garment == Garment::kCoat ? s.shirt : s.trousers);
  paint.polygon(
      {torso(-0.050 * c, 0.07 * t), torso(0.047 * c, 0.07 * t), torso(0.053 * c, 0.42 * t),
       torso(0.056 * c, 0.70 * t), torso(0.040 * c, t - 0.015), torso(-0.040 * c, t - 0.012),
       torso(-0.055 * c, 0.75 * t), torso(-0.052 * c, 0.35 * t)},
      round, s.shirt);

  /* Neck and head; the hair is an ellipse behind the face, shifted back and up. */
  const double hd = s.head_d / 2, hh = s.head_h / 2;
  Vec neck_top = q.hip + rotate({0.014, t + s.neck}, -q.lean);
  Vec head = neck_top + Vec{0.01, 0.05};
  auto at_head = [&](double u, double v) { return to_px(head + Vec{u, v}); };
  if (s.long_hair)
    paint.capsule(at_head(-0.03, 0.01), at_head(-0.035, -0.085), 0.028 * px, 0.026 * px, s.hair);
  paint.capsule(torso(0.008, t - 0.02), to_px(neck_top), 0.026 * px, 0.025 * px, s.skin);
  paint.ellipse(at_head(-0.008, 0.007), (hd + 0.003) * px, (hh + 0.002) * px, s.hair);
  paint.ellipse(at_head(0.004, -0.004), (hd - 0.001) * px, (hh - 0.002) * px, s.skin);
  paint.capsule(at_head(hd - 0.004, 0.004), at_head(hd + 0.008, -0.01), 0.008 * px, 0.006 * px,
                s.skin);
  paint.ellipse(at_head(hd - 0.018, 0.01), 0.005 * px, 0.004 * px, {70, 48, 40});

  if (s.garment == Garment::kNone) draw_leg(q.legs[0], 1.0);
  draw_arm(q.arms[0], 1.0);
}

}  // namespace walkgen
