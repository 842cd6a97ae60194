/* Several people in one video, headless: two walkers crossing and two one
 * after the other are each named, an enrolment that saw two people stores
 * nobody under one number (unless "multiadd 1"), "original 1" keeps the
 * one-walker run, and a real street video with many pedestrians runs to its
 * end. */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

const std::map<std::string, std::string> kHeadless = {{"SDL_VIDEODRIVER", "dummy"}};
/* A real clip of pedestrians that a Debian package ships (opencv-doc). */
const char kStreet[] = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";

class Walkers : public ::testing::Test {
 protected:
  static TempDir *dir;
  static void SetUpTestSuite() {
    dir = new TempDir;
    const std::vector<std::pair<std::string, std::vector<std::string>>> make = {
        {"s1.mp4", {"1", "1"}},
        {"s2.mp4", {"2", "1"}},
        {"s3.mp4", {"3", "1"}},
        /* 1 left to right, 2 right to left a little further away: they cross */
        {"cross.mp4", {"1", "2", "--also", "2:2:dir=rtl,delay=0,depth=0.85"}},
        /* 3, then 1 seven seconds later */
        {"after.mp4", {"3", "2", "--also", "1:3:delay=7"}},
    };
    for (const auto &[name, args] : make) ASSERT_NO_FATAL_FAILURE(link_walk(args, *dir / name));
  }
  static void TearDownTestSuite() { delete dir; }

  TempDir work;
  void SetUp() override { copy_file(FONT_BMP, work / "font1.bmp"); }
  RunResult ambulo(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {AMBULO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, work.path, kHeadless, 300);
  }
  std::string video(const std::string &name) { return dir->path + "/" + name; }
  void enrol_all() {
    for (int s = 1; s <= 3; s++) {
      char name[32];
      snprintf(name, sizeof name, "s%d.mp4", s);
      RunResult r = ambulo({"add", std::to_string(s), video(name)});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_EQ(read_file(work / "avdb.bin").size(), 3 * kRecordBytes);
  }
};
TempDir *Walkers::dir = nullptr;

std::vector<int> sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

/* Each result names its walker (the number of its box in the window) and
 * the frames it was seen in: two walkers crossing, two tracks seen at once. */
TEST_F(Walkers, TwoCrossingWalkersAreEachNamed) {
  ASSERT_NO_FATAL_FAILURE(enrol_all());
  RunResult r = ambulo({"classify", video("cross.mp4")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted(answers(r.out)), (std::vector<int>{1, 2})) << r.out;
  const std::regex line("(^|\n)walker (\\d+): frames (\\d+) to (\\d+) \\(([0-9.]+) s to ([0-9.]+) s\\)\n");
  std::vector<int> walkers;
  std::vector<std::pair<long, long>> seen;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator();
       ++it) {
    walkers.push_back(std::stoi((*it)[2]));
    seen.push_back({std::stol((*it)[3]), std::stol((*it)[4])});
  }
  ASSERT_EQ(walkers.size(), 2u) << r.out;
  EXPECT_NE(walkers[0], walkers[1]) << r.out;
  /* They crossed: each was in view while the other was. */
  EXPECT_LT(std::max(seen[0].first, seen[1].first), std::min(seen[0].second, seen[1].second))
      << r.out;
}

TEST_F(Walkers, TwoWalkersOneAfterTheOtherAreEachNamedInTurn) {
  ASSERT_NO_FATAL_FAILURE(enrol_all());
  RunResult r = ambulo({"classify", video("after.mp4")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(answers(r.out), (std::vector<int>{3, 1})) << r.out;
}

/* The original run follows the largest component: one answer. */
TEST_F(Walkers, TheOriginalRunGivesOneAnswer) {
  ASSERT_NO_FATAL_FAILURE(enrol_all());
  write_file(work / "settings.txt", "original 1\n");
  RunResult r = ambulo({"classify", video("after.mp4")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(answers(r.out).size(), 1u) << r.out;
}

/* One subject number cannot name two people, crossing or one after the
 * other: nothing is stored, and the run says so, in its status too;
 * "multiadd 1" stores each under numbers from it on. */
TEST_F(Walkers, AnEnrolmentOfTwoPeopleStoresNobodyUnlessAskedTo) {
  for (const char *two : {"cross.mp4", "after.mp4"}) {
    RunResult r = ambulo({"add", "7", video(two)});
    EXPECT_EQ(r.status, 2) << two << "\n" << r.err;
    EXPECT_NE(r.err.find("ambulo: 2 walkers seen"), std::string::npos) << two << "\n" << r.err;
    /* ... and which gave a cycle, and when. */
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("2 with a gait cycle \\(walker \\d+ \\(frames \\d+ to \\d+\\), walker \\d+ "
                          "\\(frames \\d+ to \\d+\\)\\)")))
        << two << "\n" << r.err;
    EXPECT_FALSE(file_exists(work / "avdb.bin")) << two;
  }

  write_file(work / "settings.txt", "multiadd 1\n");
  RunResult r = ambulo({"add", "7", video("cross.mp4")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string db = read_file(work / "avdb.bin");
  ASSERT_EQ(db.size(), 2 * kRecordBytes);
  std::vector<int> subjects;
  for (size_t at = 0; at < db.size(); at += kRecordBytes)
    subjects.push_back((unsigned char)db[at + 64] | (unsigned char)db[at + 65] << 8);
  EXPECT_EQ(sorted(subjects), (std::vector<int>{7, 8}));

  /* Numbers counting up past the largest a record holds store nobody. */
  std::remove((work / "avdb.bin").c_str());
  r = ambulo({"add", "2147483647", video("cross.mp4")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("ambulo: 2 walkers seen, and their subject numbers from 2147483647 on "
                       "would pass 2147483647; nothing stored\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(work / "avdb.bin"));
  r = ambulo({"add", "2147483646", video("cross.mp4")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "avdb.bin").size(), 2 * kRecordBytes);

  /* One walker: the number given, as always. */
  std::remove((work / "avdb.bin").c_str());
  r = ambulo({"add", "7", video("s1.mp4")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "avdb.bin").size(), kRecordBytes);
}

/* Single walkers that the mask cuts into pieces each large enough to be a
 * person: the legs apart from the torso as the walker enters, or the torso
 * cut off in light clothes before a pale wall. Each is one walker, enrolled
 * once (these are the renders where every piece counted as a person, so
 * that nothing was stored). */
TEST_F(Walkers, AWalkerCutIntoPiecesIsEnrolledOnce) {
  const struct {
    const char *what, *settings;
    std::vector<std::string> walk;
  } cases[] = {
      {"320 x 240 studio, mixed clothes",
       "morphradius 2\n",
       {"800", "2", "--size", "320x240", "--clothes", "mixed", "--frames", "100"}},
      {"320 x 240 studio, dark clothes",
       "morphradius 2\n",
       {"808", "2", "--size", "320x240", "--clothes", "dark", "--frames", "100"}},
      {"640 x 480 room, light clothes, pieces as it enters",
       "",
       {"520", "1", "--backdrop", "room", "--room", "620", "--clothes", "light", "--frames",
        "110"}},
      {"640 x 480 room, light clothes, the torso cut off midway",
       "",
       {"532", "1", "--backdrop", "room", "--room", "632", "--clothes", "light", "--frames",
        "120"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> render = c.walk;
    render.insert(render.end(), {"--population", "wide"});
    ASSERT_NO_FATAL_FAILURE(link_walk(render, work / "walk.mp4"));
    write_file(work / "settings.txt", c.settings);
    std::remove((work / "avdb.bin").c_str());
    RunResult r = ambulo({"add", "7", "walk.mp4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("walkers seen"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(work / "avdb.bin").size(), kRecordBytes);
  }
}

/* A real street scene, many pedestrians coming and going at 768 x 576: the
 * run follows them all to the end of the clip and ends in order. */
TEST_F(Walkers, ARealStreetVideoRunsToItsEnd) {
  if (!file_exists(kStreet)) GTEST_SKIP() << kStreet << " is missing (Debian package opencv-doc)";
  ASSERT_NO_FATAL_FAILURE(enrol_all());
  RunResult r = ambulo({"-v", "classify", kStreet});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("main: main loop entry\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
}

}  // namespace
