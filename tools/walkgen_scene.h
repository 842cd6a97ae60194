/* walkgen_scene — one video: the background, the people who cross it and
 * the timing, rendered into packed 8-bit RGB frames, with the pixel box of
 * every person in view.
 *
 * The first person sets the recording: the empty stretch before anyone
 * enters, the floor line and the sensor noise. Everyone else enters
 * `delay` seconds after the first person (or before, when negative; the
 * empty stretch then comes before them), walks in their own direction with
 * their own gait, and stands at their own depth: a depth k draws them k
 * times as large as they would be where the first person walks, their feet
 * lower in the frame when nearer (k > 1) and higher when farther, as the
 * floor recedes towards the horizon at mid-height. Far people are drawn
 * first. The video lasts until everyone has crossed, plus a little empty
 * background.
 *
 * Backgrounds: the green studio (a chroma-key backdrop that curves into a
 * green floor) or a room (walkgen_room.h), where each person also casts a
 * soft shadow on the floor. A shiny floor (`reflection` per cent) mirrors
 * each person about their floor line: below the feet the floor takes on
 * that share of the person's colour, fading out over 15 % of their height
 * (darker than the floor under people darker than it). Every pixel gets a few levels of deterministic sensor
 * noise. */
#ifndef WALKGEN_SCENE_H
#define WALKGEN_SCENE_H

#include <cstdint>
#include <vector>

#include "walkgen_figure.h"
#include "walkgen_people.h"
#include "walkgen_room.h"

namespace walkgen {

enum class Backdrop { kStudio, kRoom };

struct PersonSetup {
  unsigned subject = 0, walk = 0;
  bool rtl = false;
  double delay = 0; /* seconds after the first person enters */
  double depth = 1; /* size relative to where the first person walks */
};

struct SceneSetup {
  int width = 640, height = 480, fps = 25;
  Backdrop backdrop = Backdrop::kStudio;
  bool room_given = false; /* otherwise the room follows from the first person's walk */
  uint64_t room = 0;
  Population population = Population::kStandard;
  Clothes clothes = Clothes::kUsual;
  int reflection = 0; /* per cent of a person mirrored in the floor below the feet; 0: none */
  std::vector<PersonSetup> people; /* [0] is the first person; its delay and depth are ignored */
};

/* Where one person is in one frame: the box of the pixels their figure
 * covers at least half (whether or not someone nearer hides them), and
 * whether that box meets another person's box in the same frame. */
struct Sighting {
  int person; /* index into SceneSetup::people */
  unsigned subject;
  PixelBox box;
  bool overlap;
};

class Scene {
 public:
  explicit Scene(const SceneSetup &setup);
  /* Frames needed until everyone has crossed, plus an empty stretch on each side. */
  int natural_frames() const;
  /* Writes frame n (w * h * 3 bytes, rows top first) into rgb; when
   * `seen` is given, it receives the people in view in person order; when
   * `mask` is given (w * h bytes), it receives 255 where the people drawn
   * cover a pixel at least half, together, and 0 elsewhere (shadows and
   * noise are no person). */
  void render(int n, uint8_t *rgb, std::vector<Sighting> *seen = nullptr, uint8_t *mask = nullptr);

 private:
  struct Walker {
    int index;
    unsigned subject;
    Subject s;
    Walk walk;
    Gait gait;
    Placement at;
    double enter; /* seconds from the video's start */
    double depth;
  };

  /* Gait cycles walked at frame n, counted from phase 0 of cycle 0. */
  double cycles_at(const Walker &p, int n) const;
  /* The pose at frame n, or false while the person is out of view. */
  bool pose_at(const Walker &p, int n, Pose *q) const;
  void add_shadow(const Walker &p, const Pose &q);
  /* The person's mirror image in the floor below their floor line. */
  void add_reflection(const Walker &p, const Pose &q);

  std::vector<Walker> walkers_; /* in drawing order: far ones first */
  int w_, h_, fps_;
  bool room_;
  int reflection_; /* per cent */
  uint64_t noise_seed_; /* the first person's walk's */
  std::vector<float> backdrop_, canvas_;
  std::vector<float> cover_; /* how much of each pixel the people cover, for the mask */
  std::vector<float> layer_, layer_cover_; /* one person alone over black, for the reflection */
};

}  // namespace walkgen

#endif
