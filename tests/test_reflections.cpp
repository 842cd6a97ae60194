/* The walker's reflection on a shiny floor ("reflections"): rendered walks
 * whose floor mirrors the walker below the feet (walkgen --reflection),
 * against the same walks on a plain floor, whose final masks show where the
 * feet end. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config.h"
#include "pipeline_constants.h"
#include "settings.h"
#include "settings_text.h"
#include "testutil.h"
#include "walk_run.h"

namespace {

/* Every frame's final mask of a walk run with the settings in text. */
std::vector<std::vector<uint8_t>> final_masks(const std::string &walk, const std::string &text,
                                              int *w, int *h) {
  const CONFIG c = config_of_text(text);
  std::vector<std::vector<uint8_t>> masks;
  WALK_RUN run;
  if (open_WALK_RUN(&run, walk.c_str(), &c, nullptr, nullptr) < 0) {
    ADD_FAILURE() << walk << " does not open";
    return masks;
  }
  *w = run.w, *h = run.h;
  for (;;) {
    WALK_STEP step = step_WALK_RUN(&run);
    const bool frame = step.status == WALK_FRAME;
    free_WALK_STEP(&step);
    if (!frame) break;
    const BIT32IMAGE *m = run.seg.final_mask;
    std::vector<uint8_t> bits((size_t)m->w * m->h);
    for (int y = 0; y < m->h; y++)
      for (int x = 0; x < m->w; x++)
        bits[(size_t)y * m->w + x] = m->bits[(size_t)m->l * y + x / 32] >> (x % 32) & 1;
    masks.push_back(bits);
  }
  close_WALK_RUN(&run);
  return masks;
}

/* Over every frame, against the plain floor's masks: the pixels lying more
 * than a row below the feet (the plain mask's lowest row in their column),
 * and the plain mask's pixels of the feet (its lowest fifth of the
 * walker's rows) that are missing. */
struct Below {
  long below = 0, feet = 0, lost = 0;
};
Below compare(const std::vector<std::vector<uint8_t>> &plain,
              const std::vector<std::vector<uint8_t>> &shiny, int w, int h) {
  Below r;
  EXPECT_EQ(plain.size(), shiny.size());
  for (size_t n = 0; n < plain.size() && n < shiny.size(); n++) {
    const std::vector<uint8_t> &p = plain[n], &q = shiny[n];
    int top = h, bottom = -1;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (p[(size_t)y * w + x]) top = std::min(top, y), bottom = std::max(bottom, y);
    if (bottom < 0) continue;
    const int feet = bottom - (bottom - top) / 5;
    for (int x = 0; x < w; x++) {
      int lowest = -1;
      for (int y = 0; y < h; y++)
        if (p[(size_t)y * w + x]) lowest = y;
      if (lowest < 0) continue;
      for (int y = lowest + 2; y < h; y++) r.below += q[(size_t)y * w + x];
      for (int y = feet; y <= lowest; y++)
        if (p[(size_t)y * w + x]) r.feet++, r.lost += !q[(size_t)y * w + x];
    }
  }
  return r;
}

/* With the rule ("reflections " + std::to_string(pipeline::kReflectionsShiny), as for a shiny floor), the final mask holds (almost) nothing below the feet and
 * keeps the feet; without it the reflection hangs below them. Light
 * clothes in a room and coloured shoes on the green floor mirror in
 * colours no shadow has; dark clothes in a room show that dark shoes stay. */
TEST(Reflections, TheFinalMaskStopsAtTheFeet) {
  struct Case {
    std::vector<std::string> walk;
    long without_at_least; /* pixels below the feet a frame, without the rule */
  } cases[] = {
      {{"1", "1", "--backdrop", "room", "--clothes", "light"}, 100},
      {{"4", "1", "--backdrop", "studio"}, 50},
      {{"4", "1", "--backdrop", "room", "--clothes", "dark"}, 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.walk;
    args.insert(args.end(), {"--size", "320x240"});
    SCOPED_TRACE(args[0] + " " + args[3]);
    const std::string plain_walk = rendered_walk(args);
    args.insert(args.end(), {"--reflection", "40"});
    const std::string shiny_walk = rendered_walk(args);
    ASSERT_FALSE(plain_walk.empty() || shiny_walk.empty());
    int w = 0, h = 0;
    /* The plain floor with the rule too: what a reflection adds, and what
     * the rule takes of the feet beyond what it takes on a plain floor. */
    const auto plain = final_masks(plain_walk, "reflections " + std::to_string(pipeline::kReflectionsShiny), &w, &h);
    const auto with = final_masks(shiny_walk, "reflections " + std::to_string(pipeline::kReflectionsShiny), &w, &h);
    const auto without = final_masks(shiny_walk, "", &w, &h);
    ASSERT_GT(plain.size(), 100u);
    const Below on = compare(plain, with, w, h), off = compare(plain, without, w, h);
    const long frames = (long)plain.size();
    EXPECT_GE(off.below, c.without_at_least * frames) << off.below << " without the rule";
    EXPECT_LE(on.below, 12 * frames) << on.below << " with the rule, " << off.below << " without";
    if (c.without_at_least > 0) {
      EXPECT_LE(on.below * 5, off.below) << on.below << " against " << off.below;
    }
    /* The feet stay: at most 1 % of their pixels lost. */
    ASSERT_GT(on.feet, 1000);
    EXPECT_LE(on.lost * 100, on.feet) << on.lost << " of " << on.feet;
  }
}

/* On a plain floor the rule changes next to nothing. */
TEST(Reflections, APlainFloorKeepsItsMask) {
  const std::string walk = rendered_walk({"2", "1", "--size", "320x240", "--backdrop", "room"});
  ASSERT_FALSE(walk.empty());
  int w = 0, h = 0;
  const auto with = final_masks(walk, "reflections " + std::to_string(pipeline::kReflectionsShiny), &w, &h);
  const auto without = final_masks(walk, "", &w, &h);
  ASSERT_EQ(with.size(), without.size());
  long differ = 0, total = 0;
  for (size_t n = 0; n < with.size(); n++)
    for (size_t i = 0; i < with[n].size(); i++)
      differ += with[n][i] != without[n][i], total += without[n][i];
  ASSERT_GT(total, 10000);
  EXPECT_LE(differ * 100, total) << differ << " of " << total;
}

}  // namespace
