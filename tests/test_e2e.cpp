/* The real program from video to answer, headless (SDL's dummy driver), on
 * walks rendered by our own walking-video tool. */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

const std::map<std::string, std::string> kHeadless = {{"SDL_VIDEODRIVER", "dummy"}};

/* One folder of rendered walks shared by the tests of this program. */
class EndToEnd : public ::testing::Test {
 protected:
  static TempDir *videos;
  static void SetUpTestSuite() {
    videos = new TempDir;
    for (const auto &[s, w] : std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}}) {
      ASSERT_NO_FATAL_FAILURE(
          link_walk({std::to_string(s), std::to_string(w)}, *videos / video(s, w)));
    }
  }
  static void TearDownTestSuite() { delete videos; }
  static std::string video(int s, int w) { return walk_file(s, w); }

  TempDir work;
  void SetUp() override { copy_file(FONT_BMP, work / "font1.bmp"); }
  RunResult ambulo(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {AMBULO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, work.path, kHeadless);
  }
  std::string path(int s, int w) { return videos->path + "/" + video(s, w); }
};
TempDir *EndToEnd::videos = nullptr;

TEST_F(EndToEnd, AddAppendsOneRecordAndPlaysToTheEnd) {
  RunResult r = ambulo({"add", "1", path(1, 1)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("could not open settings.txt"), std::string::npos);
  EXPECT_NE(r.err.find("main: main loop entry\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(r.err, std::regex(" compos = \\(-?\\d+, -?\\d+\\)\n"))) << r.err;
  std::string db = read_file(work / "avdb.bin");
  ASSERT_EQ(db.size(), kRecordBytes);
  EXPECT_EQ(db.substr(0, path(1, 1).size()), path(1, 1)); /* the name as typed */
  EXPECT_EQ(db.substr(64, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(db.substr(72, 4), std::string("\x00\x01\x00\x01", 4)); /* 256 x 256 */

  r = ambulo({"add", "2", path(2, 1)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "avdb.bin").size(), 2 * kRecordBytes);
}

/* The original lines, bit for bit, with "original 1". */
TEST_F(EndToEnd, ClassifyReportsDistancesRankingAndResult) {
  write_file(work / "settings.txt", "original 1\n");
  ASSERT_EQ(ambulo({"add", "1", path(1, 1)}).status, 0);
  ASSERT_EQ(ambulo({"add", "2", path(2, 1)}).status, 0);
  RunResult r = ambulo({"classify", path(1, 2)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::regex expected(
      " distance from \"[^\"]*s1w1.mp4\" = \\d+\n"
      " distance from \"[^\"]*s2w1.mp4\" = \\d+\n"
      "i=1: \"[^\"]*s1w1.mp4\" \\(1\\) d=\\d+\n"
      "i=2: \"[^\"]*s2w1.mp4\" \\(2\\) d=\\d+\n"
      "most likely subject id=1\n");
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
  EXPECT_NE(r.err.find("end of db reached\n"), std::string::npos);
}

/* By default the query is also compared mirrored, for walks the other way:
 * every distance line says which orientation matched. */
TEST_F(EndToEnd, ClassifyByDefaultSaysWhichOrientationMatched) {
  ASSERT_EQ(ambulo({"add", "1", path(1, 1)}).status, 0);
  ASSERT_EQ(ambulo({"add", "2", path(2, 1)}).status, 0);
  RunResult r = ambulo({"classify", path(1, 2)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::regex expected(
      " distance from \"[^\"]*s1w1.mp4\" = \\d+ \\(as is\\)\n"
      " distance from \"[^\"]*s2w1.mp4\" = \\d+ \\((as is|mirrored)\\)\n"
      "i=1: \"[^\"]*s1w1.mp4\" \\(1\\) d=\\d+\n"
      "i=2: \"[^\"]*s2w1.mp4\" \\(2\\) d=\\d+\n"
      "most likely subject id=1\n");
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

TEST_F(EndToEnd, ClassifyWithoutADatabaseFailsAtTheEndOfTheCycle) {
  RunResult r = ambulo({"classify", path(1, 1)});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("main: main loop entry\n"), std::string::npos);
  EXPECT_NE(r.err.find(" compos = ("), std::string::npos);
  EXPECT_NE(r.err.find("classify_AVDB_ITEM: fopen failed: No such file or directory"),
            std::string::npos)
      << r.err;
}

TEST_F(EndToEnd, VideoTooShortForACycleStoresNothing) {
  ASSERT_NO_FATAL_FAILURE(link_walk({"1", "1", "--frames", "20"}, work / "short.mp4"));
  RunResult r = ambulo({"add", "1", "short.mp4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find(" compos = ("), std::string::npos);
  EXPECT_FALSE(file_exists(work / "avdb.bin"));
}

TEST_F(EndToEnd, OneFrameVideoShowsItAndEnds) {
  RunResult g = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=green:s=64x48",
                             "-frames:v", "1", "one.mp4"},
                            work.path);
  ASSERT_EQ(g.status, 0) << g.err;
  write_file(work / "settings.txt", "chromakeying 0 morphradius 2");
  RunResult r = ambulo({"classify", "one.mp4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("opening settings\n        chromakeying 0\n         morphradius 2\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("main: main loop entry\n"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

TEST_F(EndToEnd, StartUpFailures) {
  RunResult r = ambulo({"classify", "missing.mp4"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("missing.mp4"), std::string::npos) << r.err;

  write_file(work / "garbage.mp4", std::string(4096, '\x5a'));
  r = ambulo({"classify", "garbage.mp4"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("garbage.mp4"), std::string::npos) << r.err;

  std::remove((work / "font1.bmp").c_str());
  r = ambulo({"add", "1", path(1, 1)});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Could not load font1.bmp\n"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(work / "avdb.bin"));
}

}  // namespace
