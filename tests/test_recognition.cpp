/* Recognition across people: six synthetic subjects who differ as people do,
 * one walk of each enrolled, two other walks of each classified. Every walk
 * must yield a gait cycle and every classification must name its subject. */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "testutil.h"

namespace {

constexpr int kSubjects = 6;
constexpr int kWalks = 3; /* walk 1 enrolled, walks 2 and 3 classified */

TEST(Recognition, EveryWalkNamesItsSubject) {
  TempDir dir;
  copy_file(FONT_BMP, dir / "font1.bmp");
  const std::map<std::string, std::string> env = {{"SDL_VIDEODRIVER", "dummy"}};
  auto name = walk_file;
  for (int s = 1; s <= kSubjects; s++)
    for (int w = 1; w <= kWalks; w++) {
      ASSERT_NO_FATAL_FAILURE(link_walk({std::to_string(s), std::to_string(w)}, dir / name(s, w)));
    }
  for (int s = 1; s <= kSubjects; s++) {
    RunResult r = run_command({AMBULO_BIN, "add", std::to_string(s), name(s, 1)}, dir.path, env);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(read_file(dir / "avdb.bin").size(), (size_t)s * (76 + 2 * 256 * 256))
        << "no gait cycle found in " << name(s, 1);
  }
  int right = 0;
  const std::regex result("most likely subject id=(-?\\d+)\n");
  for (int s = 1; s <= kSubjects; s++)
    for (int w = 2; w <= kWalks; w++) {
      RunResult r = run_command({AMBULO_BIN, "classify", name(s, w)}, dir.path, env);
      ASSERT_EQ(r.status, 0) << r.err;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(r.out, m, result)) << "no gait cycle in " << name(s, w);
      EXPECT_EQ(std::stoi(m[1]), s) << name(s, w) << "\n" << r.out;
      right += std::stoi(m[1]) == s;
    }
  RecordProperty("rank1", std::to_string(right) + " of " +
                              std::to_string(kSubjects * (kWalks - 1)));
}

}  // namespace
