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
 * Lengths are in body heights, x forward, y up, the ground at y = 0. The
 * Scene renders in pixels: the person walks left to right across a green
 * backdrop, far-side limbs a little darker, every pixel with a few levels of
 * deterministic noise. */
#ifndef WALKGEN_FIGURE_H
#define WALKGEN_FIGURE_H

#include <cstdint>
#include <vector>

namespace walkgen {

struct Colour {
  float r, g, b;
};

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
};

struct Walk {
  double lead_in;      /* seconds of empty backdrop before the person enters */
  double pace;         /* multiplies the subject's cadence */
  double ground;       /* floor line, fraction of the frame height from the top */
  double phase;        /* gait phase at the moment of entering */
  uint64_t noise_seed; /* sensor noise */
};

Subject make_subject(unsigned subject);
Walk make_walk(unsigned subject, unsigned walk);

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

/* One video: the walker, the backdrop and the timing, rendered into packed
 * 8-bit RGB frames. */
class Scene {
 public:
  Scene(unsigned subject, unsigned walk, int width, int height, int fps);
  /* Frames needed for the whole crossing plus an empty stretch on each side. */
  int natural_frames() const;
  /* Writes frame n (w * h * 3 bytes, rows top first) into rgb. */
  void render(int n, uint8_t *rgb);

 private:
  /* Gait cycles walked at frame n, counted from phase 0 of cycle 0. */
  double cycles_at(int n) const;
  /* The pose at frame n, or false while the person is out of view. */
  bool pose_at(int n, Pose *p) const;
  Vec to_px(Vec v) const { return {start_x_ + (v.x - x0_) * px_, ground_px_ - v.y * px_}; }
  void draw_person(const Pose &p);

  Subject s_;
  Walk walk_;
  Gait gait_;
  int w_, h_, fps_;
  double px_;        /* pixels per body height */
  double ground_px_; /* floor line, pixels from the top */
  double start_x_;   /* hip position when entering, pixels */
  double x0_;        /* the gait's hip advance at the entering phase */
  std::vector<float> backdrop_, canvas_;
};

}  // namespace walkgen

#endif
