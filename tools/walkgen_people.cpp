/* walkgen_people — the wide population and the clothing families (see
 * walkgen_people.h). */
#include "walkgen_people.h"

#include <cmath>
#include <cstdio>
#include <span>

#include "hsv_reference.h"

namespace walkgen {
namespace {

/* Dark clothes: navy, charcoal, black, dark bluish-grey, dark brown, dark
 * olive, burgundy, and the dark teal-greys, petrol and green-greys whose
 * green is, or with a little noise becomes, the largest channel: in shade
 * some of their pixels fall into the key window. */
constexpr Colour kDarkShirts[] = {{30, 36, 72}, {58, 58, 62}, {25, 25, 28}, {45, 52, 60},
                                  {62, 44, 34}, {62, 64, 42}, {34, 44, 48}, {72, 30, 38},
                                  {24, 40, 44}, {32, 42, 36}};
constexpr Colour kDarkTrousers[] = {{24, 24, 27}, {32, 38, 70}, {55, 55, 60}, {45, 52, 60},
                                    {58, 42, 32}, {60, 62, 42}, {36, 42, 46}, {30, 40, 36}};
constexpr Colour kDarkShoes[] = {{22, 22, 24}, {48, 34, 26}, {40, 42, 48}};
/* Light clothes: white, cream, light grey, pale blue, beige, pale pink. */
constexpr Colour kLightShirts[] = {{238, 238, 234}, {240, 230, 200}, {196, 196, 200},
                                   {180, 205, 230}, {220, 200, 165}, {236, 212, 212}};
constexpr Colour kLightTrousers[] = {
    {232, 230, 224}, {236, 226, 196}, {190, 190, 194}, {172, 192, 216}, {206, 188, 150}};
constexpr Colour kLightShoes[] = {{236, 236, 236}, {214, 196, 168}, {190, 190, 194}};
/* Tights under a skirt: black, navy, charcoal, brown. */
constexpr Colour kTights[] = {{26, 24, 28}, {34, 36, 62}, {60, 60, 64}, {70, 50, 40}};

/* Plain backdrop green: inside the key window and bright with it. Dark
 * greenish pixels stay allowed: real dark clothes have them. */
bool plainly_green(const Colour &c) {
  return is_key_colour(int(c.r), int(c.g), int(c.b)) && std::max({c.r, c.g, c.b}) >= 90;
}

/* A palette entry with up to 8 levels of jitter per channel. */
Colour pick_close(Rng &r, std::span<const Colour> palette) {
  Colour base = palette[r.next() % palette.size()];
  auto jitter = [&](float v) {
    return float(std::clamp(std::lround(v + r.uniform(-8, 8)), 0L, 255L));
  };
  Colour c{jitter(base.r), jitter(base.g), jitter(base.b)};
  return plainly_green(c) ? base : c;
}

enum class Garb { kShirt, kTrousers, kShoes };

Colour pick_family(Rng &r, Clothes family, Garb garb) {
  switch (family) {
    case Clothes::kDark:
      return pick_close(r, garb == Garb::kShirt      ? std::span<const Colour>(kDarkShirts)
                           : garb == Garb::kTrousers ? std::span<const Colour>(kDarkTrousers)
                                                     : std::span<const Colour>(kDarkShoes));
    case Clothes::kLight:
      return pick_close(r, garb == Garb::kShirt      ? std::span<const Colour>(kLightShirts)
                           : garb == Garb::kTrousers ? std::span<const Colour>(kLightTrousers)
                                                     : std::span<const Colour>(kLightShoes));
    default:
      return pick_everyday(r, garb == Garb::kShirt      ? Swatch::kShirt
                              : garb == Garb::kTrousers ? Swatch::kTrousers
                                                        : Swatch::kShoes);
  }
}

/* Half everyday, a quarter dark, a quarter light. */
Clothes any_family(Rng &r) {
  double u = r.uniform(0, 1);
  return u < 0.5 ? Clothes::kAny : u < 0.75 ? Clothes::kDark : Clothes::kLight;
}

std::string hex(const Colour &c) {
  char buf[8];
  auto byte = [](float v) { return unsigned(std::clamp(std::lround(v), 0L, 255L)); };
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
  return buf;
}

}  // namespace

Subject make_wide_subject(unsigned subject) {
  Rng r(0x3D1E5000ull + subject);
  Subject s;
  s.scale = r.uniform(0.50, 0.75);
  /* Long or short legs; the torso takes up the difference. */
  const double legs = r.uniform(0.92, 1.08);
  s.thigh = r.around(0.245, 0.03) * legs;
  s.shin = r.around(0.246, 0.03) * legs;
  s.ankle = r.around(0.039, 0.05);
  s.foot = r.around(0.152, 0.06);
  s.torso = r.around(0.29, 0.03) - (s.thigh + s.shin - 0.491);
  s.neck = r.around(0.035, 0.10);
  s.head_h = r.around(0.13, 0.06);
  s.head_d = r.around(0.112, 0.07);
  s.upper_arm = r.around(0.186, 0.05);
  s.forearm = r.around(0.146, 0.05);
  s.hand = r.around(0.09, 0.06);
  /* Slim to heavy: limbs and torso grow together, each with its own spread. */
  const double build = r.uniform(0, 1);
  s.girth = (0.82 + 0.50 * build) * r.around(1, 0.04);
  s.chest = (0.105 + 0.075 * build) * r.around(1, 0.06);
  s.step = r.around(0.36, 0.13) * (s.thigh + s.shin) / 0.491;
  s.cadence = r.uniform(1.6, 2.1);
  s.arm_swing = r.uniform(8, 25);
  s.lean = r.uniform(0, 8);
  s.long_sleeves = r.next() & 1;
  s.long_hair = r.uniform(0, 1) < 0.35;
  const double g = r.uniform(0, 1);
  s.garment = g < 0.12 ? Garment::kCoat : g < 0.22 ? Garment::kSkirt : Garment::kNone;
  if (s.garment == Garment::kCoat) s.long_sleeves = true;
  s.skin = pick_everyday(r, Swatch::kSkin);
  s.hair = pick_everyday(r, Swatch::kHair);
  dress_subject(&s, subject, Clothes::kMixed);
  return s;
}

void dress_subject(Subject *s, unsigned subject, Clothes clothes) {
  if (clothes == Clothes::kUsual) return;
  Rng r(0xC1075000ull + subject);
  /* Both families are drawn whatever the choice, so every choice sees the
   * same generator afterwards. */
  Clothes upper = any_family(r), lower = any_family(r);
  if (clothes != Clothes::kMixed) upper = lower = clothes;
  s->shirt = pick_family(r, upper, Garb::kShirt);
  s->trousers = pick_family(r, lower, Garb::kTrousers);
  /* Light trousers go with shoes of any colour, unless light is asked for. */
  Clothes feet = clothes == Clothes::kMixed && lower == Clothes::kLight ? Clothes::kAny : lower;
  s->shoes = pick_family(r, feet, Garb::kShoes);
  s->legs = r.uniform(0, 1) < 0.5 ? s->skin : pick_close(r, kTights);
}

Subject make_person(unsigned subject, Population population, Clothes clothes) {
  if (population == Population::kWide) {
    Subject s = make_wide_subject(subject);
    dress_subject(&s, subject, clothes);
    return s;
  }
  Subject s = make_subject(subject);
  dress_subject(&s, subject, clothes == Clothes::kAny ? Clothes::kUsual : clothes);
  return s;
}

std::string describe_people_header() {
  return "subject,height,legs,girth,chest,step,cadence,arm_swing,lean,garment,sleeves,hair,"
         "shirt,trousers,shoes,skin,legs_below";
}

std::string describe_person(unsigned subject, const Subject &s) {
  char buf[256];
  const char *garment = s.garment == Garment::kCoat    ? "coat"
                        : s.garment == Garment::kSkirt ? "skirt"
                                                       : "none";
  std::snprintf(buf, sizeof buf, "%u,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.1f,%.1f,%s,%s,%s,", subject,
                s.scale, s.thigh + s.shin, s.girth, s.chest, s.step, s.cadence, s.arm_swing, s.lean,
                garment, s.long_sleeves ? "long" : "short", s.long_hair ? "long" : "short");
  return buf + hex(s.shirt) + "," + hex(s.trousers) + "," + hex(s.shoes) + "," + hex(s.skin) + "," +
         (s.garment == Garment::kSkirt ? hex(s.legs) : std::string("-"));
}

}  // namespace walkgen
