/* The real program from video to answer, headless (SDL's dummy driver), on
 * walks rendered by our own walking-video tool. */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Passed to each run of the program so that SDL needs no display.
const std::map<std::string, std::string> kHeadless = {{"SDL_VIDEODRIVER", "dummy"}};

/* One folder of rendered walks shared by the tests of this program. */
class EndToEnd : public ::testing::Test {
 protected:
  // Static, so the walks are rendered once for all tests; they are only read. Each test gets its
  // own fixture object and with it a fresh work folder.
  static TempDir *videos;
  static void SetUpTestSuite() {
    videos = new TempDir;
    // Pairs of subject and walk: two walks of subject 1, so that one can be stored and the other
    // classified, and one of subject 2 as the wrong answer.
    for (const auto &[s, w] : std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}}) {
      ASSERT_NO_FATAL_FAILURE(
          link_walk({std::to_string(s), std::to_string(w)}, *videos / video(s, w)));
    }
  }
  static void TearDownTestSuite() { delete videos; }
  static std::string video(int s, int w) { return walk_file(s, w); }

  TempDir work;
  // The program loads the font from its working directory and does not start without it.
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
  // The work folder has no settings.txt, and the run must still succeed on the defaults.
  EXPECT_NE(r.err.find("could not open settings.txt"), std::string::npos);
  EXPECT_NE(r.err.find("main: main loop entry\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(r.err, std::regex(" compos = \\(-?\\d+, -?\\d+\\)\n"))) << r.err;
  std::string db = read_file(work / "avdb.bin");
  ASSERT_EQ(db.size(), kRecordBytes);
  EXPECT_EQ(db.substr(0, path(1, 1).size()), path(1, 1)); /* the name as typed */
  // The subject number as a little-endian integer. The explicit length matters, as the string
  // would otherwise end at its first zero byte.
  EXPECT_EQ(db.substr(64, 4), std::string("\x01\x00\x00\x00", 4));
  // Two little-endian 16-bit values, bytes 00 01 each, giving 256 and 256.
  EXPECT_EQ(db.substr(72, 4), std::string("\x00\x01\x00\x01", 4)); /* 256 x 256 */

  // A second run must append: the file grows to two records instead of being replaced.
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
  // Matched against the whole of standard output, so an extra line or an "(as is)" suffix would
  // fail. The distances themselves are left open.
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
  // Only the same subject's walk has a fixed orientation; for the other subject either one may
  // come out closer.
  std::regex expected(
      " distance from \"[^\"]*s1w1.mp4\" = \\d+ \\(as is\\)\n"
      " distance from \"[^\"]*s2w1.mp4\" = \\d+ \\((as is|mirrored)\\)\n"
      "i=1: \"[^\"]*s1w1.mp4\" \\(1\\) d=\\d+\n"
      "i=2: \"[^\"]*s2w1.mp4\" \\(2\\) d=\\d+\n"
      "most likely subject id=1\n");
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

// The missing database is noticed only when a cycle is complete, so the "compos" line still
// appears before the failure.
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
  // 20 frames are too few for a full cycle. The file is named without a folder below because the
  // program runs in work.
  ASSERT_NO_FATAL_FAILURE(link_walk({"1", "1", "--frames", "20"}, work / "short.mp4"));
  RunResult r = ambulo({"add", "1", "short.mp4"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.find(" compos = ("), std::string::npos);
  EXPECT_FALSE(file_exists(work / "avdb.bin"));
}

/* The exit status says whether the run did what it was asked: 0 when a
 * walker was stored or classified, "emptystatus" (2) with one line saying
 * why when nobody was, 255 when the source or the database failed; with
 * "original 1" (or "emptystatus 0") an empty run ends with 0 and no such
 * line, as it always did. */
TEST_F(EndToEnd, TheExitStatusSaysWhetherAnyoneWasStoredOrClassified) {
  ASSERT_NO_FATAL_FAILURE(link_walk({"1", "1", "--frames", "20"}, work / "short.mp4"));
  ASSERT_EQ(run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                         "color=c=0x00b000:s=320x240:d=3", "empty.mp4"},
                        work.path)
                .status,
            0);
  // One record of subject 2 serves as the starting database for every case.
  ASSERT_EQ(ambulo({"add", "2", path(2, 1)}).status, 0);
  const std::string db = read_file(work / "avdb.bin");
  ASSERT_EQ(db.size(), kRecordBytes);
  // Marks rows where no "ambulo:" line may appear. The row with status 255 is judged by the
  // video's name instead.
  const std::string none = "";
  const struct {
    const char *settings, *mode, *video;
    int status;
    std::string line; /* the last line on standard error; empty: no "ambulo:" line */
    size_t records;   /* in avdb.bin afterwards */
  } cases[] = {
      {"", "add", "walk", 0, none, 2},
      {"", "classify", "walk", 0, none, 1},
      {"", "add", "short.mp4", 2, "ambulo: nobody walked in view; nothing stored\n", 1},
      {"", "add", "empty.mp4", 2, "ambulo: nobody walked in view; nothing stored\n", 1},
      {"", "classify", "short.mp4", 2, "ambulo: nobody walked in view; nobody classified\n", 1},
      {"", "classify", "empty.mp4", 2, "ambulo: nobody walked in view; nobody classified\n", 1},
      {"", "add", "missing.mp4", 255, "", 1},
      {"emptystatus 7", "add", "empty.mp4", 7, "ambulo: nobody walked in view; nothing stored\n",
       1},
      {"emptystatus 0", "add", "short.mp4", 0, none, 1},
      {"emptystatus 0", "classify", "empty.mp4", 0, none, 1},
      {"original 1", "add", "short.mp4", 0, none, 1},
      {"original 1", "classify", "empty.mp4", 0, none, 1},
      {"original 1", "add", "walk", 0, none, 2},
  };
  for (const auto &c : cases) {
    // "walk" stands for the rendered walk, whose path is known only at run time.
    const std::string video = std::string(c.video) == "walk" ? path(1, 1) : c.video;
    SCOPED_TRACE(std::string(c.settings) + " / " + c.mode + " " + c.video);
    write_file(work / "settings.txt", c.settings);
    // Restored before each case so the cases do not affect one another: an add that stores leaves
    // 2 records, everything else 1.
    write_file(work / "avdb.bin", db);
    RunResult r =
        std::string(c.mode) == "add" ? ambulo({"add", "1", video}) : ambulo({"classify", video});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(read_file(work / "avdb.bin").size(), c.records * kRecordBytes);
    // Searching from the end finds the last such line; the text from there on must be exactly the
    // expected one, so nothing may follow it.
    const size_t at = r.err.rfind("ambulo: ");
    if (c.status == 255) {
      EXPECT_NE(r.err.find(video), std::string::npos) << r.err;
    } else if (c.line.empty()) {
      EXPECT_EQ(at, std::string::npos) << r.err;
    } else {
      ASSERT_NE(at, std::string::npos) << r.err;
      EXPECT_EQ(r.err.substr(at), c.line) << r.err;
      // The first occurrence equals the last only if there is exactly one.
      EXPECT_EQ(r.err.find("ambulo: "), at) << "more than one line says why:\n" << r.err;
    }
  }
}

TEST_F(EndToEnd, OneFrameVideoShowsItAndEnds) {
  RunResult g = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=green:s=64x48",
                             "-frames:v", "1", "one.mp4"},
                            work.path);
  ASSERT_EQ(g.status, 0) << g.err;
  // Two settings on one line, with keying off; the expected echo lists them one per line in the
  // order given.
  write_file(work / "settings.txt", "chromakeying 0 morphradius 2");
  RunResult r = ambulo({"classify", "one.mp4"});
  EXPECT_EQ(r.status, 2) << r.err; /* nobody classified */
  EXPECT_NE(r.err.find("opening settings\n        chromakeying 0\n         morphradius 2\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("main: main loop entry\n"), std::string::npos);
  // With nobody classified there is no ranking and no result line either.
  EXPECT_EQ(r.out, "");
}

TEST_F(EndToEnd, StartUpFailures) {
  RunResult r = ambulo({"classify", "missing.mp4"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("missing.mp4"), std::string::npos) << r.err;

  // The file exists but is not a video, which separates a decoding failure from the missing file
  // above.
  write_file(work / "garbage.mp4", std::string(4096, '\x5a'));
  r = ambulo({"classify", "garbage.mp4"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("garbage.mp4"), std::string::npos) << r.err;

  // The video is a good one this time, so the missing font is the only reason left to fail, and it
  // must do so before a record is written.
  std::remove((work / "font1.bmp").c_str());
  r = ambulo({"add", "1", path(1, 1)});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Could not load font1.bmp\n"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(work / "avdb.bin"));
}

}  // namespace
