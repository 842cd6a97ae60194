/* walkgen_figure — the synthetic walker: who walks, how, and how it is drawn.
 *
 * A Subject is one person: body proportions, build, stride, cadence, arm
 * swing and clothing, all derived from the subject number by a seeded
 * generator. A Walk is one recording of that person: when they enter, how
 * fast they go, where the floor line lies and the sensor-noise seed.
 *
 * Gait turns a subject into a pose for any moment. The hip moves forward
 * at a steady pace, as high as the legs reach, so it bobs over the stance
 * leg and is lowest when both feet are down. Each foot is planted at a
 * fixed spot for 60 % of a cycle (heel strike, flat foot, heel rise onto
 * the ball) and swings to its next spot along an arc in the rest; the knee
 * follows from the hip and ankle positions (two-link inverse kinematics).
 * Phase 0 is the far leg's heel strike, the near leg strikes half a cycle
 * later. The arms swing against the legs of their side, the elbow bending
 * more in front.
 *
 * Lengths are in body heights, x forward, y up, the ground at y = 0.
 * draw_figure paints a pose in pixels through a Placement (where the walk
 * starts, how large the person appears, which way they face): far-side
 * limbs a little darker, edges anti-aliased. */
#ifndef WALKGEN_FIGURE_H
#define WALKGEN_FIGURE_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace walkgen {

struct Colour {
  float r, g, b;
};

/* What covers the legs besides trousers: nothing, a coat down to just
 * below the knees, or a skirt from the waist to the knees over bare or
 * stockinged legs. */
enum class Garment { kNone, kCoat, kSkirt };

struct Subject {
  double scale;                       /* body height / frame height */
  double thigh, shin, ankle, foot;    /* leg segments; ankle = height of the ankle joint */
  double torso, neck, head_h, head_d; /* hip to shoulder, neck, head height and depth */
  double upper_arm, forearm, hand;    /* arm segments */
  double girth;                       /* multiplies every limb's thickness */
  double chest;                       /* depth of the torso */
  double step;                        /* step length */
  double cadence;                     /* steps per second */
  double arm_swing;                   /* shoulder swing either side, degrees */
  double lean;                        /* forward lean of the torso, degrees */
  bool long_sleeves, long_hair;
  Colour shirt, trousers, skin, hair, shoes;
  Garment garment = Garment::kNone; /* shirt colour for a coat, trousers colour for a skirt */
  Colour legs{0, 0, 0};             /* the legs below a skirt: skin or tights */
};

struct Walk {
  double lead_in;      /* seconds of empty backdrop before the person enters */
  double pace;         /* multiplies the subject's cadence */
  double ground;       /* floor line, fraction of the frame height from the top */
  double phase;        /* gait phase at the moment of entering */
  uint64_t noise_seed; /* sensor noise */
};

/* The people of the first sample walks: medium heights and builds,
 * ordinary clothes. */
Subject make_subject(unsigned subject);
Walk make_walk(unsigned subject, unsigned walk);

/* splitmix64: every random choice of the renderer comes from one of these,
 * seeded by subject, walk, frame or room numbers. */
class Rng {
 public:
  explicit Rng(uint64_t seed) : x_(seed) {}
  uint64_t next() {
    uint64_t z = (x_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform(double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) * 0x1.0p-53; }
  double around(double base, double spread) { return base * uniform(1 - spread, 1 + spread); }

 private:
  uint64_t x_;
};

/* The palettes of the first sample walks' people; an entry picked with a
 * little jitter per channel, kept clear of the key window and of black. */
enum class Swatch { kShirt, kTrousers, kSkin, kHair, kShoes };
Colour pick_everyday(Rng &r, Swatch which);

struct Vec {
  double x, y;
};

/* One limb: root joint (hip or shoulder), middle joint (knee or elbow), end
 * joint (ankle or wrist) and, for an arm, the fingertips; for a leg, the
 * pitch of the foot in radians (positive lifts the toes). */
struct Limb {
  Vec root, mid, end, tip;
  double pitch;
};

struct Pose {
  Vec hip;
  double lean;           /* radians, positive leans forward */
  Limb legs[2], arms[2]; /* [0] near side, [1] far side */
};

class Gait {
 public:
  explicit Gait(const Subject &s) : s_(s) {}
  /* The pose after `cycles` gait cycles; the hip's x is the distance walked
   * since cycle 0 phase 0. */
  Pose pose(double cycles) const;
  double stride() const { return 2 * s_.step; } /* distance walked per cycle */

 private:
  Vec hip(double cycles) const;
  /* Ankle and foot pitch of a leg `lag` cycles behind the far one. */
  void foot(double cycles, double lag, Vec *ankle, double *pitch) const;
  Limb leg(double cycles, double lag) const;
  Limb arm(double phase) const; /* relative to the shoulder */

  Subject s_;
};

/* An inclusive pixel box, empty until a pixel is added. */
struct PixelBox {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
  void add(int x, int y) {
    left = std::min(left, x), right = std::max(right, x);
    top = std::min(top, y), bottom = std::max(bottom, y);
  }
  bool overlaps(const PixelBox &o) const {
    return !empty() && !o.empty() && left <= o.right && o.left <= right && top <= o.bottom &&
           o.top <= bottom;
  }
};

/* Paints anti-aliased shapes into a float RGB canvas (w * h * 3, rows top
 * first), pixel coordinates. A pixel's coverage comes from the distance of
 * its centre to the shape's outline, which gives one pixel of
 * anti-aliasing. When `covered` is given, every pixel a shape covers at
 * least half is added to it. When `cover` is given (w * h), each shape is
 * composited into it as into the canvas, as white over black: it ends
 * holding how much of each pixel the painted shapes cover, 0 to 1. */
class Painter {
 public:
  Painter(std::vector<float> &rgb, int w, int h, PixelBox *covered = nullptr,
          std::vector<float> *cover = nullptr)
      : rgb_(rgb), w_(w), h_(h), covered_(covered), cover_(cover) {}

  /* A capsule from a to b whose radius tapers from ra to rb. */
  void capsule(Vec a, Vec b, double ra, double rb, Colour c);
  /* A simple polygon grown by `round` pixels, which rounds its corners. */
  void polygon(const std::vector<Vec> &v, double round, Colour c);
  void ellipse(Vec m, double rx, double ry, Colour c);

 private:
  /* Blends colour c over the box's pixels by the coverage sdf gives. */
  template <class Sdf>
  void fill(double x0, double y0, double x1, double y1, Colour c, Sdf sdf);

  std::vector<float> &rgb_;
  int w_, h_;
  PixelBox *covered_;
  std::vector<float> *cover_;
};

/* Where a walker appears: the frame width, pixels per body height, the
 * floor line in pixels from the top, the hip's position in pixels when
 * entering (counted along the walking direction from the entry edge), the
 * gait's hip advance at the entering phase, and whether the person walks
 * right to left (then every x is mirrored about the frame's centre). */
struct Placement {
  int width;
  double px, ground_px, start_x, x0;
  bool rtl;
  /* How far along the walk a point is, in pixels from the entry edge. */
  double along(Vec v) const { return start_x + (v.x - x0) * px; }
  Vec to_px(Vec v) const {
    double x = along(v);
    return {rtl ? width - x : x, ground_px - v.y * px};
  }
};

/* Paints a subject in a pose: far arm and leg, body, head, near leg and arm
 * (with a coat or skirt: both legs, then the body over them). */
void draw_figure(Painter &paint, const Subject &s, const Pose &q, const Placement &at);

}  // namespace walkgen

#endif
