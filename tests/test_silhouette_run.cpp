/* A folder of silhouette frames through the run and the follower: every
 * frame is segmented as its mask, the first one too, and shown as the mask;
 * a rendered walk gives one person and one signature, and so do centred
 * masks that walk in place (which a follower without the rule for walkers
 * in place counts as nobody); empty frames within a walk are no error;
 * "maskradius" cleans the masks; the top anchor and the whole walk apply
 * to silhouettes by default and not to videos; frames placed by their tops
 * add up without blurring the rows; and the whole walk's result holds every
 * uncut frame, scaled to one cycle's frames. The walks are rendered at
 * 160 x 120 (64 x 64 centred). */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "frame_folder.h"
#include "png_input.h"
#include "settings_text.h"
#include "testutil.h"
#include "testutil_png.h"
#include "walk_run.h"

namespace {

/* The configuration that settings text gives. */
CONFIG config_of(const std::string &text) { return config_of_text(text); }

std::vector<std::string> frames_in(const std::string &dir) {
  std::vector<std::string> names;
  std::string message;
  EXPECT_EQ(list_frame_folder(dir.c_str(), &names, &message), 0) << message;
  return names;
}

Mask mask_of(const std::string &path) {
  std::string message;
  Mask m(read_png_mask(path.c_str(), &message));
  EXPECT_TRUE(m) << message;
  return m;
}

bool any_bit(const BIT32IMAGE *m) {
  return std::any_of(m->bits, m->bits + (size_t)m->l * m->h, [](uint32_t w) { return w != 0; });
}

bool bit(const BIT32IMAGE *m, int x, int y) {
  return (m->bits[(size_t)m->l * y + x / 32] >> (x % 32)) & 1;
}

/* A folder of links to the frames first .. last (from 0) of a rendered
 * folder, under their own names. */
void link_frames(const std::string &from, size_t first, size_t last, const std::string &to) {
  std::filesystem::create_directories(to);
  const std::vector<std::string> names = frames_in(from);
  for (size_t i = first; i <= last && i < names.size(); i++)
    std::filesystem::create_symlink(from + "/" + names[i], to + "/" + names[i]);
}

/* A 8-bit grey PNG file of w x h pixels, 255 inside the boxes {x0, y0, x1,
 * y1} (inclusive). */
void write_boxes_png(const std::string &path, int w, int h,
                     const std::vector<std::array<int, 4>> &boxes) {
  write_file(path, png_bytes(grey_picture(w, h, [&](int x, int y) {
               for (const auto &b : boxes)
                 if (x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3]) return 255;
               return 0;
             })));
}

/* What a run over a source came to, step by step. */
struct Walked {
  long steps = 0; /* steps that processed a frame */
  int people = 0;
  int persons = 0;    /* results whose walker counted as a person */
  int signatures = 0; /* results with a signature */
  VIDEO_END end = VIDEO_END_NONE;
};

/* Runs source to its end; each_frame(run, n) (n from 1) after every step
 * that processed a frame. */
template <typename Each>
Walked walk_through(const std::string &source, const CONFIG &config, Each each_frame,
                    bool as_video = false) {
  Walked w;
  WALK_RUN run;
  if (open_WALK_RUN(&run, source.c_str(), &config, nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << source;
    return w;
  }
  if (as_video) { /* a follower that takes them for a video's */
    free_FOLLOWER(&run.follower);
    start_FOLLOWER(&run.follower, &run.config.follow, nullptr, 0, 0);
  }
  for (;;) {
    WALK_STEP step = step_WALK_RUN(&run);
    for (int i = 0; i < step.results; i++) {
      w.persons += step.result[i].person;
      w.signatures += step.result[i].signature.image != nullptr;
    }
    free_WALK_STEP(&step);
    if (step.status != WALK_FRAME) {
      EXPECT_EQ(step.status, WALK_ENDED);
      break;
    }
    each_frame(run, ++w.steps);
    if (testing::Test::HasFatalFailure()) break;
  }
  w.people = run.follower.people;
  w.end = run.end;
  close_WALK_RUN(&run);
  return w;
}

/* The frame the run shows for a silhouette: white (255 in the 14-bit
 * scale) on the walker, black elsewhere. */
void expect_shows_mask(WALK_RUN &run, const BIT32IMAGE *mask, long n) {
  const BGR16IMAGE *f = current_frame(&run);
  ASSERT_NE(f, nullptr) << "frame " << n;
  ASSERT_TRUE(f->w == mask->w && f->h == mask->h) << "frame " << n;
  for (int y = 0; y < mask->h; y++)
    for (int x = 0; x < mask->w; x++) {
      const int16_t want = bit(mask, x, y) ? 255 << 6 : 0;
      const int16_t *p = f->bgr + 3 * ((size_t)y * f->w + x);
      ASSERT_TRUE(p[0] == want && p[1] == want && p[2] == want)
          << "frame " << n << " at " << x << "," << y;
    }
}

class SilhouetteRun : public ::testing::Test {
 protected:
  static std::string walk, centred;
  static void SetUpTestSuite() {
    walk = rendered_masks({"2", "1", "--size", "160x120"});
    centred = rendered_masks({"2", "1", "--size", "160x120", "--centre", "64"});
  }
  TempDir dir;
};
std::string SilhouetteRun::walk, SilhouetteRun::centred;

/* Every frame, the first one too, is segmented as its mask file says (at
 * "maskradius 0" the mask is the final mask; its components are labelled
 * and measured as the labelling does for the mask itself), and shown as
 * the mask; the whole walk and the walk from the walker's first frame on
 * each give one person and one signature. */
TEST_F(SilhouetteRun, EveryFrameFromTheFirstIsSegmentedAndShownAsItsMask) {
  ASSERT_FALSE(walk.empty());
  const std::vector<std::string> all = frames_in(walk);
  ASSERT_GT(all.size(), 100u);
  size_t entering = 0;
  while (entering < all.size() && !any_bit(mask_of(walk + "/" + all[entering]).get())) entering++;
  ASSERT_LT(entering, all.size() / 2) << "the walker never enters";
  link_frames(walk, entering, all.size() - 1, dir / "entering");
  const struct {
    const char *what;
    std::string folder;
    bool first_shows_walker;
  } cases[] = {
      {"the whole walk", walk, false},
      {"from the walker's first frame", dir / "entering", true},
  };
  const CONFIG config = config_of("");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> names = frames_in(c.folder);
    ASSERT_EQ(any_bit(mask_of(c.folder + "/" + names[0]).get()), c.first_shows_walker);
    /* Opening takes the first frame, not yet segmented, and shows it. */
    WALK_RUN run;
    ASSERT_EQ(open_WALK_RUN(&run, c.folder.c_str(), &config, nullptr, nullptr), 0);
    EXPECT_EQ(run.silhouettes, 1);
    EXPECT_EQ(run.first_pending, 1);
    EXPECT_EQ(run.picture, nullptr);
    ASSERT_NE(run.mask, nullptr);
    EXPECT_EQ(run.w, 160);
    EXPECT_EQ(run.h, 120);
    EXPECT_EQ(run.frames, 1);
    expect_shows_mask(run, mask_of(c.folder + "/" + names[0]).get(), 1);
    close_WALK_RUN(&run);

    Table components(create_CCAOBJS(pipeline::kMaxComponents));
    const Walked w = walk_through(c.folder, config, [&](WALK_RUN &r, long n) {
      ASSERT_LE(n, (long)names.size());
      EXPECT_EQ(r.frames, n);
      const Mask m = mask_of(c.folder + "/" + names[n - 1]);
      ASSERT_TRUE(m);
      expect_same(r.seg.final_mask, m.get(), "final mask", n);
      Gs labels(BIT32IMAGE_to_GS16IMAGE(m.get()));
      ASSERT_EQ(cca_GS16IMAGE(labels.get(), components.get()), CCA_DONE);
      ASSERT_EQ(0, memcmp(r.seg.labels->gs, labels->gs, sizeof(int16_t) * 160 * 120))
          << "labels of frame " << n;
      ASSERT_EQ(r.seg.components->count, components->count) << "frame " << n;
      ASSERT_EQ(
          0, memcmp(r.seg.components->comps, components->comps, sizeof(CONCOM) * components->count))
          << "components of frame " << n;
      EXPECT_EQ(r.seg.largest, components->count ? largest_component(components.get()) : -1);
      expect_shows_mask(r, m.get(), n);
    });
    EXPECT_EQ(w.steps, (long)names.size());
    EXPECT_EQ(w.end, VIDEO_END_STREAM);
    EXPECT_EQ(w.people, 1);
    EXPECT_EQ(w.persons, 1);
    EXPECT_EQ(w.signatures, 1);
  }
}

/* Centred masks, as gait data sets prepare them, walk in place: the walker
 * never moves across the frame, yet a track whose detector saw a step is a
 * person. A follower that takes the frames for a video's, where only a
 * walker who moved is somebody, counts nobody there, and still counts the
 * walker who crosses the frame. */
TEST_F(SilhouetteRun, CentredWalkersInPlaceArePeople) {
  ASSERT_FALSE(centred.empty());
  const struct {
    const char *what;
    std::string folder;
    bool as_video;
    int people;
  } cases[] = {
      {"centred", centred, false, 1},
      {"centred, followed as a video", centred, true, 0},
      {"crossing", walk, false, 1},
      {"crossing, followed as a video", walk, true, 1},
  };
  const CONFIG config = config_of("");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const Walked w = walk_through(
        c.folder, config, [](WALK_RUN &, long) {}, c.as_video);
    EXPECT_EQ(w.people, c.people);
    EXPECT_EQ(w.persons, c.people);
    EXPECT_EQ(w.steps, (long)frames_in(c.folder).size());
    if (c.people) {
      EXPECT_EQ(w.signatures, 1);
    }
  }
}

/* Frames without a walker in the middle of a walk (a data set's dropped
 * silhouettes) are frames like any other: the run goes on to the end of the
 * folder, sees nothing in them, and still follows one person to one
 * signature. */
TEST_F(SilhouetteRun, EmptyFramesWithinTheWalkAreNoError) {
  ASSERT_FALSE(walk.empty());
  const std::vector<std::string> names = frames_in(walk);
  /* The middle of the walker's time in view. */
  std::vector<size_t> shown;
  for (size_t i = 0; i < names.size(); i++)
    if (any_bit(mask_of(walk + "/" + names[i]).get())) shown.push_back(i);
  ASSERT_GT(shown.size(), 60u);
  const size_t middle = shown[shown.size() / 2];
  for (int gap : {1, 4}) {
    SCOPED_TRACE(std::to_string(gap) + " empty frames");
    const std::string folder = dir / ("gap" + std::to_string(gap));
    link_frames(walk, 0, names.size() - 1, folder);
    for (int k = 0; k < gap; k++) {
      std::filesystem::remove(folder + "/" + names[middle + k]);
      write_boxes_png(folder + "/" + names[middle + k], 160, 120, {});
    }
    const Walked w = walk_through(folder, config_of(""), [&](WALK_RUN &r, long n) {
      const bool empty = (size_t)n - 1 >= middle && (size_t)n - 1 < middle + gap;
      if (empty) {
        EXPECT_EQ(r.seg.largest, -1) << "frame " << n;
        EXPECT_EQ(r.seg.components->count, 0) << "frame " << n;
      }
    });
    EXPECT_EQ(w.steps, (long)names.size());
    EXPECT_EQ(w.end, VIDEO_END_STREAM);
    EXPECT_EQ(w.people, 1);
    EXPECT_EQ(w.signatures, 1);
  }
}

/* "maskradius" is the disc that cleans a silhouette's mask: at 0 the mask
 * is taken as it is, specks and all; at 1 a pixel and a 2 x 2 speck far
 * from the walker are opened away and the walker's box stays whole. */
TEST_F(SilhouetteRun, TheMaskRadiusCleansTheMasks) {
  const std::array<int, 4> body = {70, 30, 89, 89}, pixel = {10, 10, 10, 10},
                           speck = {140, 100, 141, 101};
  const std::string folder = dir / "specks";
  std::filesystem::create_directories(folder);
  for (int n = 1; n <= 3; n++)
    write_boxes_png(folder + "/f" + std::to_string(n) + ".png", 160, 120, {body, pixel, speck});
  const struct {
    const char *settings;
    bool specks_kept, corners_lost;
  } cases[] = {
      {"", true, false},
      {"maskradius 0", true, false},
      {"maskradius 1", false, false},
      {"maskradius 1 limbs 0", false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.settings);
    const Walked w = walk_through(folder, config_of(c.settings), [&](WALK_RUN &r, long n) {
      const BIT32IMAGE *m = r.seg.final_mask;
      EXPECT_EQ(bit(m, 10, 10), c.specks_kept) << "frame " << n;
      EXPECT_EQ(bit(m, 140, 100) && bit(m, 141, 101), c.specks_kept) << "frame " << n;
      EXPECT_EQ(r.seg.components->count, c.specks_kept ? 3 : 1) << "frame " << n;
      /* The body stays, but for the corners the disc's opening rounds off
       * (which "limbs" gives back). */
      int lost = 0;
      for (int y = body[1]; y <= body[3]; y++)
        for (int x = body[0]; x <= body[2]; x++) {
          const bool corner = (x == body[0] || x == body[2]) && (y == body[1] || y == body[3]);
          if (!corner) {
            ASSERT_TRUE(bit(m, x, y)) << x << "," << y << " of frame " << n;
          }
          lost += !bit(m, x, y);
        }
      EXPECT_EQ(lost, c.corners_lost ? 4 : 0) << "frame " << n;
      EXPECT_FALSE(bit(m, body[0] - 1, body[1])) << "frame " << n;
      EXPECT_EQ(r.seg.components->comps[r.seg.largest].area, 20u * 60u - lost);
    });
    EXPECT_EQ(w.steps, 3);
  }
}

/* ---- the follower: where the top anchor and the whole walk apply ---- */

/* A follower of the largest component alone over a label image of 320 x
 * 240 that the test draws frame by frame: a box of constant width, so that
 * the detector, set capturing, keeps capturing. */
struct OneBox : ::testing::Test {
  CONFIG config;
  FOLLOWER follower;
  SEGMENTATION seg{};
  void SetUp() override {
    seg.labels = create_GS16IMAGE(320, 240);
    seg.components = create_CCAOBJS(pipeline::kMaxComponents);
    ASSERT_TRUE(seg.labels && seg.components);
  }
  void TearDown() override {
    free_FOLLOWER(&follower);
    free_GS16IMAGE(seg.labels);
    free_CCAOBJS(seg.components);
  }
  /* A follower for a source of silhouettes or a video, capturing. */
  void start(const std::string &settings, bool silhouettes) {
    config = config_of("tracks 0 people 0 parts 0 " + settings);
    start_FOLLOWER(&follower, &config.follow, nullptr, 0, silhouettes);
    follower.one.capture.gait = GAIT_TRACK{GAIT_CAPTURE_1, 39, 10, 60};
  }
  /* One frame holding box {x0, y0, x1, y1}, labelled and measured. */
  void frame(int x0, int y0, int x1, int y1) {
    std::fill(seg.labels->gs, seg.labels->gs + 320 * 240, 0);
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) seg.labels->gs[y * 320 + x] = 1;
    ASSERT_EQ(cca_GS16IMAGE(seg.labels, seg.components), CCA_DONE);
    ASSERT_EQ(seg.components->count, 1);
    seg.largest = 0;
    WALK_STEP step{};
    follower.one.capture.gait.old_width = 39; /* the width the box had */
    step_FOLLOWER(&follower, &seg, &step);
    EXPECT_EQ(step.results, 0);
    free_WALK_STEP(&step);
  }
};

/* The keys' defaults (2) place a silhouette's frames by their tops,
 * average its whole walk and keep its proportions, and not a video's; 1
 * does so for every source, 0 for none, and so does "original 1". Placed
 * by its top, a box whose lower end comes and goes (its centre of mass
 * moving up and down by ten rows) adds up into a sum whose top row holds
 * every frame; placed by its centre of mass, the top row holds only the
 * frames of one height. */
TEST_F(OneBox, TheTopAnchorTheWholeWalkAndTheKeptAspectWhereTheyApply) {
  /* sums_walk: the walk is summed, for the whole walk or, until a step is
   * seen, for the fallback ("walkfallback"). */
  const struct {
    const char *settings;
    bool silhouettes, by_top, whole_walk, sums_walk, keep_aspect;
  } cases[] = {
      {"", true, true, true, true, true},
      {"", false, false, false, true, false},
      {"walkfallback 0", false, false, false, false, false},
      {"topanchor 2 wholewalk 2 keepaspect 2", true, true, true, true, true},
      {"topanchor 1", false, true, false, true, false},
      {"wholewalk 1", false, false, true, true, false},
      {"keepaspect 1", false, false, false, true, true},
      {"topanchor 0", true, false, true, true, true},
      {"keepaspect 0", true, true, true, true, false},
      {"wholewalk 0 walkfallback 0", true, true, false, false, true},
      {"topanchor 1 wholewalk 1", true, true, true, true, true},
      {"original 1 tracks 0", true, false, false, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.settings) + (c.silhouettes ? ", silhouettes" : ", a video"));
    start(c.settings, c.silhouettes);
    EXPECT_EQ(applies(config.follow.top_anchor, c.silhouettes, false), c.by_top);
    EXPECT_EQ(applies(config.follow.whole_walk, c.silhouettes, false), c.whole_walk);
    EXPECT_EQ(applies(config.follow.keep_aspect, c.silhouettes, false), c.keep_aspect);
    constexpr int kFrames = 6;
    for (int i = 0; i < kFrames; i++) {
      frame(100, 50, 139, i % 2 ? 149 : 169);
      if (HasFatalFailure()) return;
    }
    const CAPTURE &cap = follower.one.capture;
    EXPECT_EQ(cap.rules.top_anchor, c.by_top);
    EXPECT_EQ(cap.rules.whole_walk, c.whole_walk);
    EXPECT_EQ(cap.rules.keep_aspect, c.keep_aspect);
    EXPECT_EQ(cap.frames, kFrames);
    EXPECT_EQ(cap.walk_frames, c.sums_walk ? kFrames : 0);
    ASSERT_NE(cap.sum, nullptr);
    /* The sum's top row, and how many rows hold the top of some frame. */
    int top = -1, tops = 0;
    for (int y = 0; y < cap.sum->h; y++) {
      const int16_t v = cap.sum->gs[y * cap.sum->w + cap.anchor_x];
      if (v > 0 && top < 0) top = y;
      const int16_t above = y > 0 ? cap.sum->gs[(y - 1) * cap.sum->w + cap.anchor_x] : 0;
      tops += v > above;
    }
    ASSERT_GE(top, 0);
    const int16_t at_top = cap.sum->gs[top * cap.sum->w + cap.anchor_x];
    EXPECT_EQ(at_top, c.by_top ? kFrames * 255 : kFrames / 2 * 255);
    EXPECT_EQ(tops, c.by_top ? 1 : 2);
    free_FOLLOWER(&follower);
  }
}

/* The whole walk takes every frame the walker is followed in, but those
 * where it is cut by the frame's edge: for a source of silhouettes the
 * edge lies as far in as "maskradius" cleans (none at 0), for a video as
 * far as the morphology's disc. A cut frame cuts the cycle too. */
TEST_F(OneBox, TheWholeWalkLeavesCutFramesOut) {
  const struct {
    const char *settings;
    bool silhouettes;
    bool edge_cuts;
  } cases[] = {
      {"", true, false},
      {"maskradius 2", true, true},
      {"wholewalk 1", false, true},
      {"wholewalk 1 morphradius 0", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.settings) + (c.silhouettes ? ", silhouettes" : ", a video"));
    start(c.settings, c.silhouettes);
    for (int i = 0; i < 4; i++) frame(100, 50, 139, 169);
    EXPECT_EQ(follower.one.capture.cut, 0);
    for (int i = 0; i < 3; i++) frame(2, 50, 41, 169);    /* two columns from the left edge */
    for (int i = 0; i < 2; i++) frame(278, 50, 317, 169); /* and from the right */
    if (HasFatalFailure()) return;
    EXPECT_EQ(follower.one.capture.walk_frames, c.edge_cuts ? 4 : 9);
    EXPECT_EQ(follower.one.capture.cut, c.edge_cuts);
    free_FOLLOWER(&follower);
  }
}

/* ---- the whole walk's shaping ---- */

/* A walker's labels: a body (label 1) and an arm beside it (label 2), and
 * the box of the two; every frame is placed alike, with one box and one
 * centre for all. The parts to add: the body alone, or with the arm. */
struct BodyAndArm {
  Gs labels = gs_image(60, 80);
  const CONCOM box = {20 * 60 + 5 * 11, 30, 40, 20, 44, 10, 69};
  const uint8_t body_only[2] = {1, 0}, with_arm[2] = {1, 1};
  BodyAndArm() {
    for (int y = 10; y <= 69; y++)
      for (int x = 20; x <= 39; x++) labels->gs[y * 60 + x] = 1;
    for (int y = 30; y <= 40; y++)
      for (int x = 40; x <= 44; x++) labels->gs[y * 60 + x] = 2;
  }
};

/* The whole walk's result: with whole_walk, every frame added into the
 * walk (before, within and after the cycles) counts, scaled to one cycle's
 * frames (the cycles' mean, or twice the half kept); without, the cycles
 * alone. The frames before the cycle hold an arm beside the body, which
 * only the whole walk keeps, at its share of the frames. Long walks count
 * every frame as well as short ones. */
TEST(WholeWalk, TheSumHoldsEveryFrameScaledToOneCycle) {
  const BodyAndArm f;
  const struct {
    const char *what;
    int before, cycle, after;
    bool whole_cycle; /* false: only its first half was kept */
    bool whole_walk;
  } cases[] = {
      {"the cycles alone", 10, 20, 10, true, false},
      {"the whole walk", 10, 20, 10, true, true},
      {"the whole walk of a half cycle", 10, 12, 6, false, true},
      {"a long whole walk", 100, 20, 100, true, true},
      {"a longer whole walk", 300, 24, 300, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CAPTURE cap{};
    cap.rules.whole_walk = c.whole_walk;
    const int walk = c.whole_walk ? INTO_WALK : 0;
    for (int i = 0; i < c.before; i++)
      capture_parts_into(&cap, f.labels.get(), &f.box, f.with_arm, 2, walk, nullptr);
    for (int i = 0; i < c.cycle; i++) {
      capture_parts_into(&cap, f.labels.get(), &f.box, f.body_only, 2, INTO_CYCLE | walk, nullptr);
      if (c.whole_cycle && i + 1 == c.cycle / 2) half_cycle_CAPTURE(&cap);
    }
    if (c.whole_cycle) {
      end_cycle_CAPTURE(&cap);
    } else {
      half_cycle_CAPTURE(&cap); /* the cycle got no further than this */
    }
    for (int i = 0; i < c.after; i++)
      capture_parts_into(&cap, f.labels.get(), &f.box, f.body_only, 2, walk, nullptr);
    EXPECT_EQ(cap.walk_frames, c.whole_walk ? c.before + c.cycle + c.after : 0);

    SIGNATURE sig;
    ASSERT_EQ(shape_cycles(&cap, &sig), nullptr);
    ASSERT_NE(sig.image, nullptr);
    const int64_t frames = c.before + c.cycle + c.after;
    const int64_t one_cycle = c.whole_cycle ? c.cycle : 2 * c.cycle;
    std::set<int> want = {(int)(255 * one_cycle)}; /* the body, in every frame */
    if (c.whole_walk) {
      want.insert((int)(255 * c.before * one_cycle / frames)); /* the arm */
      want.insert(0);                                          /* beside the arm */
    }
    const std::set<int> got(sig.image->gs, sig.image->gs + 256 * 256);
    EXPECT_EQ(got, want);
    free_SIGNATURE(&sig);
    free_CAPTURE(&cap);
  }
}

/* A walker whose detector never saw a step gives its walk, as one cycle of
 * kFallbackFrames frames, once followed that long; with the fallback off,
 * or followed less long, no signature. */
TEST(WholeWalk, AWalkWithoutAStepFallsBackToTheWalk) {
  const BodyAndArm f;
  const struct {
    const char *what;
    bool fallback;
    int frames; /* with the arm in the first half of them */
    bool signature;
  } cases[] = {
      {"followed long enough", true, 60, true},
      {"just long enough", true, kFallbackFrames, true},
      {"too short", true, kFallbackFrames - 1, false},
      {"the fallback off", false, 60, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CAPTURE cap{};
    cap.rules.walk_fallback = c.fallback;
    for (int i = 0; i < c.frames; i++)
      capture_parts_into(&cap, f.labels.get(), &f.box, i < c.frames / 2 ? f.with_arm : f.body_only,
                         2, c.fallback ? INTO_WALK : 0, nullptr);
    EXPECT_EQ(has_cycles_CAPTURE(&cap), c.signature ? 1 : 0);
    SIGNATURE sig;
    const char *why = shape_cycles(&cap, &sig);
    if (!c.signature) {
      EXPECT_STREQ(why, "no gait cycle");
      EXPECT_EQ(sig.image, nullptr);
    } else {
      ASSERT_EQ(why, nullptr);
      ASSERT_NE(sig.image, nullptr);
      const std::set<int> got(sig.image->gs, sig.image->gs + 256 * 256);
      const std::set<int> want = {255 * kFallbackFrames,
                                  255 * (c.frames / 2) * kFallbackFrames / c.frames, 0};
      EXPECT_EQ(got, want);
      free_SIGNATURE(&sig);
    }
    free_CAPTURE(&cap);
  }
}

}  // namespace
