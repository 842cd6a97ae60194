/* ambulo-train, the whole program: a few rendered walks make a projection
 * that loads, counted by person as the file names say, with the walks that
 * give nothing named and left out; every set it cannot learn from, and
 * every place it cannot write to, ends with one line saying why, status 1
 * and no file; a wrong command line gets the usage and status 2. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "projection.h"
#include "testutil.h"

namespace {

// Runs the real ambulo-train binary as a child process and judges it by what a user sees: exit
// status, standard output, standard error and the files left behind. A test first builds a set of
// walks inside the scratch folder, then passes its path to train() with the options under test,
// and reads the streams back from the RunResult. The binary runs in that same scratch folder, so a
// projection written without --out lands there as projection.bin. GoogleTest builds a new fixture
// for each test, but the runs within one test share the folder, so what one run writes is still
// there for the next.
class TrainProgram : public ::testing::Test {
 protected:
  TempDir work;
  RunResult train(const std::vector<std::string> &args) {
    // The binary's path is argv[0], so callers pass only the options and the folder.
    std::vector<std::string> argv = {AMBULO_TRAIN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, work.path);
  }
  /* A folder of the set with files (path -> bytes) and empty folders
   * (names ending in "/"). */
  std::string set_of(const std::string &name, const std::vector<std::string> &entries,
                     const std::string &bytes = "not a video") {
    const std::string dir = work / name;
    std::filesystem::create_directories(dir);
    // An entry must not be empty, since its last character decides its kind: "s2_w2/" becomes a
    // folder, "s1_w1.mp4" a file holding bytes.
    for (const std::string &e : entries) {
      if (e.back() == '/')
        std::filesystem::create_directories(dir + "/" + e);
      else
        write_file(dir + "/" + e, bytes);
    }
    return dir;
  }
};

/* Three people's rendered walks, three of subject 1 and two of the others,
 * so that a projection counted by walk number would be counted otherwise;
 * subject 4 has one walk that gives a signature and one that is no video,
 * and a folder of frames that are no pictures stands beside them. */
TEST_F(TrainProgram, RenderedWalksMakeAProjectionThatLoads) {
  const std::string set = work / "set";
  std::filesystem::create_directories(set);
  // Pairs of subject and walk. Subjects 1, 2 and 3 give 3 + 2 + 2 = 7 usable walks, the count
  // expected below; the single walk of subject 4 is rendered properly but must not be counted.
  const int walks[][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {4, 1}};
  for (const auto &[s, w] : walks) {
    char name[32];
    snprintf(name, sizeof name, "s%d_w%d.mp4", s, w);
    // A fatal assertion inside a helper only returns from that helper, so the macro is needed to
    // stop the test here, before it trains on an incomplete set.
    ASSERT_NO_FATAL_FAILURE(link_walk({std::to_string(s), std::to_string(w)}, set + "/" + name));
  }
  // From here on each entry is unusable in its own way, and each has its own message below: an
  // unreadable file, an unreadable frame folder, a name outside the pattern, a subject number of 0
  // and a dangling link.
  write_file(set + "/s4_w2.mp4", "not a video");
  std::filesystem::create_directories(set + "/s5_w1");
  write_file(set + "/s5_w1/frame-1.png", "not a picture");
  write_file(set + "/notes.txt", "");
  std::filesystem::create_directories(set + "/s0_w1");
  std::filesystem::create_symlink(set + "/gone.mp4", set + "/s6_w1.mp4");

  RunResult r = train({"-j", "4", set});
  ASSERT_EQ(r.status, 0) << r.err;
  // The time taken differs from run to run, so the text is compared exactly only up to "in ".
  // strtod then steps over the number, and what remains must be " s" and the newline.
  const std::string line =
      "projection.bin: 8 bands x 2 dimensions, trained on 7 walks of 3 people (66 KB) in ";
  ASSERT_EQ(r.out.substr(0, line.size()), line) << r.out;
  char *end = nullptr;
  strtod(r.out.c_str() + line.size(), &end);
  EXPECT_STREQ(end, " s\n") << r.out;
  // Each message is looked for anywhere in the error text, so the test does not depend on the
  // order in which four parallel walks report.
  for (const std::string &line : std::vector<std::string>{
           "ambulo-train: s4_w2.mp4: could not open; left out\n",
           "ambulo-train: s5_w1: could not open; left out\n",
           "ambulo-train: subject 4 left out: fewer than two of its walks gave "
           "a signature\n",
           "ambulo-train: ignored \"" + set +
               "/notes.txt\": the name does not follow s<subject>_w<walk>.<ext>\n",
           "ambulo-train: ignored \"" + set +
               "/s0_w1\": subject and walk numbers run from 1 to 2147483647\n",
           "ambulo-train: ignored \"" + set + "/s6_w1.mp4\": a link to nothing, not a walk\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;

  std::string why;
  PROJECTION *p = load_PROJECTION((work / "projection.bin").c_str(), &why);
  ASSERT_TRUE(p) << why;
  const PROJECTION_INFO *info = info_PROJECTION(p);
  EXPECT_EQ(info->people, 3);
  EXPECT_EQ(info->walks, 7);
  EXPECT_EQ(info->dims, 2);
  EXPECT_EQ(info->shifts, 1);
  EXPECT_EQ(info->mirrored, 0);
  // The size the loader reports must be the size on disk, byte for byte.
  EXPECT_EQ(file_size_PROJECTION(p), (long)read_file(work / "projection.bin").size());
  free_PROJECTION(p);

  /* --out and --mirror. */
  r = train({"--mirror", "--out", work / "both-ways.bin", set});
  ASSERT_EQ(r.status, 0) << r.err;
  // Position 0 means that the line opens with the path exactly as it was given to --out.
  EXPECT_EQ(r.out.find(work / "both-ways.bin: 8 bands x 2 dimensions"), 0u) << r.out;
  p = load_PROJECTION((work / "both-ways.bin").c_str(), &why);
  ASSERT_TRUE(p) << why;
  EXPECT_EQ(info_PROJECTION(p)->mirrored, 1);
  free_PROJECTION(p);
}

/* Sets that teach nothing and outputs that cannot be written: one line
 * naming the reason, status 1, and no projection written anywhere. */
TEST_F(TrainProgram, WhatCannotBeLearnedOrWrittenEndsWithOneLine) {
  const std::string empty = set_of("empty", {});
  const std::string one = set_of("one", {"s3_w1.mp4", "s3_w2.mp4", "s3_w3.avi"});
  const std::string few = set_of("few", {"s1_w1.mp4", "s2_w1.mp4", "s3_w1.mp4", "s3_w2.mp4"});
  // Two people with two walks each, so this set passes the checks on counts and fails only once
  // the walks are opened. That makes it the set to use for the output cases too.
  const std::string bad = set_of("bad", {"s1_w1.mp4", "s1_w2.mp4", "s2_w1.mp4", "s2_w2/"});
  write_file(bad + "/s2_w2/frame-1.png", "not a picture");
  const std::string twice = set_of("twice", {"s1_w1.mp4", "s1_w1.avi", "s2_w1.mp4"});
  // The folders nest as person, sequence and view. They hold no frames, and 090 is the only view,
  // which is why asking for 045 has to fail.
  const std::string casia =
      set_of("casia", {"001/nm-01/090/", "001/nm-02/090/", "002/nm-01/090/", "002/nm-02/090/"});
  const std::string folder = set_of("out-folder", {});
  /* Outputs that are no regular file, each left as it is. */
  const std::string link = work / "link.bin", fifo = work / "fifo.bin";
  write_file(work / "target.bin", "kept");
  ASSERT_EQ(symlink("target.bin", link.c_str()), 0);
  // Opening a FIFO for writing normally blocks until a reader appears, so a program that simply
  // opened its output would hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"a missing folder", {work / "missing"}, "no such folder"},
      {"an empty folder",
       {empty},
       "ambulo-train: no video named s<subject>_w<walk>.<ext> nor folder named "
       "s<subject>_w<walk> in \"" +
           empty + "\"; nothing written\n"},
      {"one person",
       {one},
       "ambulo-train: only one person (subject 3) in \"" + one +
           "\"; a projection needs two people or more; nothing written\n"},
      {"too few walks",
       {few},
       "ambulo-train: too few walks in \"" + few +
           "\": 4 walks of 3 people, 1 of whom with two walks or more; a projection needs two "
           "people or more with two walks or more each; nothing written\n"},
      {"no walk a video", {bad}, "ambulo-train: no walk gave a signature; nothing written\n"},
      {"two files of one walk",
       {twice},
       "ambulo-train: subject 1 has two files for walk 1 in \"" + twice + "\": "},
      {"frame folders without frames",
       {"--casia-b", casia},
       "ambulo-train: no walk gave a signature; nothing written\n"},
      {"a view the layout lacks",
       {"--casia-b", "--views", "045", casia},
       "ambulo-train: view 045 is not in \"" + casia + "\"; its views are 090; nothing written\n"},
      {"no layout", {"--casia-b", empty}, "no person folder"},
      {"an output in a missing folder",
       {"--out", work / "missing/p.bin", bad},
       "ambulo-train: cannot write the projection \"" + work / "missing/p.bin" +
           "\": No such file or directory; nothing written\n"},
      {"an output that is a folder",
       {"--out", folder, bad},
       "ambulo-train: cannot write the projection \"" + folder +
           "\": it is a folder; nothing written\n"},
      {"an output that is a symbolic link",
       {"--out", link, bad},
       "ambulo-train: cannot write the projection \"" + link +
           "\": it is a symbolic link; nothing written\n"},
      {"an output that is a FIFO",
       {"--out", fifo, bad},
       "ambulo-train: cannot write the projection \"" + fifo +
           "\": it is a FIFO; nothing written\n"},
      {"an output that is a device",
       {"--out", "/dev/full", bad},
       "ambulo-train: cannot write the projection \"/dev/full\": it is a device; nothing "
       "written\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = train(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    // The last "ambulo-train: " must stand at the start of the last line. The search for a newline
    // starts at size - 2 to pass over the final one: in "a\nb\n", of size 4, it finds index 1, so
    // the last line starts at 2. With a single line it finds nothing, and npos + 1 wraps to 0.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    /* The reason is the last line. */
    EXPECT_EQ(r.err.rfind("ambulo-train: "), r.err.rfind('\n', r.err.size() - 2) + 1) << r.err;
    EXPECT_FALSE(file_exists(work / "projection.bin"));
  }
  /* Each walk that gave nothing is named, and the output is checked before
   * any walk runs. */
  RunResult r = train({bad});
  for (const char *walk : {"s1_w1.mp4", "s1_w2.mp4", "s2_w1.mp4", "s2_w2"})
    EXPECT_NE(r.err.find(std::string("ambulo-train: ") + walk + ": could not open; left out\n"),
              std::string::npos)
        << walk << "\n"
        << r.err;
  r = train({"--out", folder, bad});
  // The run above shows that these walks produce "left out" lines once they are tried, so their
  // absence shows that the folder was refused first.
  EXPECT_EQ(r.err.find("left out"), std::string::npos) << r.err;
  // Renaming a finished file over the link would have replaced it, and writing through it would
  // have changed target.bin; both are ruled out.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(work / "target.bin"), "kept");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  // Collects names starting with a dot, which no step of this test creates, so one found here was
  // left by a run.
  std::vector<std::string> left;
  for (const auto &e : std::filesystem::directory_iterator(work.path))
    if (e.path().filename().string()[0] == '.') left.push_back(e.path().filename());
  // The streamed message is evaluated only when the check fails, so left[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(left.empty()) << left[0];
}

TEST_F(TrainProgram, AWrongCommandLineGetsTheUsage) {
  // One walk of one person is too little to learn from and would end with status 1, so status 2
  // below shows that the command line was judged before the set.
  const std::string set = set_of("set", {"s1_w1.mp4"});
  const struct {
    std::vector<std::string> args;
    const char *says;
  } cases[] = {
      {{}, "ambulo-train: no folder of walks given\n"},
      {{"-j", "0", set}, "ambulo-train: -j takes a number of walks from 1 to 256, not \"0\"\n"},
      {{"-j", "x", set}, "-j takes a number"},
      {{set, "-j"}, "ambulo-train: -j needs a value\n"},
      {{set, "--out"}, "ambulo-train: --out needs a value\n"},
      {{"--frobnicate", set}, "ambulo-train: unknown option \"--frobnicate\"\n"},
      {{"--views", "090", set}, "ambulo-train: --views needs --casia-b\n"},
      {{"--casia-b", "--views", "90", set}, "--views takes views of three digits"},
      {{"--casia-b", "--views", "000,", set}, "--views takes views of three digits"},
      {{set, set}, "ambulo-train: one folder of walks only, not also \""},
  };
  // The usage goes to standard error together with the reason, and standard output stays empty.
  for (const auto &c : cases) {
    RunResult r = train(c.args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: ambulo-train [--casia-b]"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Help that was asked for is no error: the same usage opens standard output, the status is 0 and
  // standard error stays empty.
  for (const char *help : {"--help", "-h"}) {
    RunResult r = train({help});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("usage: ambulo-train [--casia-b] [--views V,...]"), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
