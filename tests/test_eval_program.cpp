/* ambulo-eval, the whole program, on a small set of rendered walks: its
 * gallery is what ambulo add writes, its answers are what ambulo classify
 * gives one video at a time, its files are those of a set without views,
 * and bad input gets a clear message, on the command line of either layout
 * and in a CASIA-B layout found wanting before anything runs. */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

const std::map<std::string, std::string> kHeadless = {{"SDL_VIDEODRIVER", "dummy"}};

/* Three people, two walks each, named as the tool reads them; walk 2 of
 * subject 2 walks the other way. */
class EvalProgram : public ::testing::Test {
 protected:
  static TempDir *set;
  static void SetUpTestSuite() {
    set = new TempDir;
    for (int s = 1; s <= 3; s++)
      for (int w = 1; w <= 2; w++) {
        std::vector<std::string> args = {std::to_string(s), std::to_string(w)};
        if (s == 2 && w == 2) args.insert(args.end(), {"--direction", "rtl"});
        ASSERT_NO_FATAL_FAILURE(link_walk(args, *set / name(s, w)));
      }
  }
  static void TearDownTestSuite() { delete set; }
  static std::string name(int s, int w) {
    char buf[40];
    snprintf(buf, sizeof buf, "s%d_w%d.mp4", s, w);
    return buf;
  }

  TempDir work;
  void SetUp() override { copy_file(FONT_BMP, work / "font1.bmp"); }
  RunResult eval(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {AMBULO_EVAL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, work.path);
  }
  RunResult ambulo(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {AMBULO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, work.path, kHeadless);
  }
};
TempDir *EvalProgram::set = nullptr;

/* Records without their names (the tool names a record after the file,
 * ambulo after the path as typed). */
std::vector<std::string> unnamed_records(const std::string &db) {
  std::vector<std::string> records;
  for (size_t at = 0; at + kRecordBytes <= db.size(); at += kRecordBytes)
    records.push_back(db.substr(at + 64, kRecordBytes - 64));
  return records;
}

TEST_F(EvalProgram, GalleryAndAnswersAreWhatAmbuloGivesOneVideoAtATime) {
  for (const char *settings : {"", "original 1\n"}) {
    SCOPED_TRACE(std::string("settings: ") + settings);
    write_file(work / "settings.txt", settings);
    std::remove((work / "avdb.bin").c_str());
    RunResult r = eval({"-j", "2", "--out", work / "out", set->path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    const std::regex summary(
        "named right: (\\d+) of 3 \\([0-9.]+ %\\), nearest right: \\d+ of 3 \\([0-9.]+ %\\), "
        "rank-5: \\d+ of 3, no cycle: 0, not enrolled: 0\n$");
    ASSERT_TRUE(std::regex_search(r.out, m, summary)) << r.out;

    int right = 0;
    for (int s = 1; s <= 3; s++)
      ASSERT_EQ(ambulo({"add", std::to_string(s), set->path + "/" + name(s, 1)}).status, 0);
    for (int s = 1; s <= 3; s++) {
      RunResult c = ambulo({"classify", set->path + "/" + name(s, 2)});
      ASSERT_EQ(c.status, 0) << c.err;
      right +=
          c.out.find("most likely subject id=" + std::to_string(s) + "\n") != std::string::npos;
    }
    EXPECT_EQ(std::stoi(m[1]), right);
    const std::string gallery = read_file(work / "out/gallery.bin"),
                      db = read_file(work / "avdb.bin");
    ASSERT_EQ(gallery.size(), 3 * kRecordBytes);
    EXPECT_TRUE(unnamed_records(gallery) == unnamed_records(db)) << "the records differ";
    EXPECT_EQ(gallery.substr(0, 10), name(1, 1) + std::string(1, '\0'));
    /* A set of videos has no views: no view or group columns, no table. */
    const std::string csv = read_file(work / "out/results.csv");
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "video,subject,answer,rank,distance,reason,enrolled,nearest_subject,mirrored,frames,"
              "seconds,step_distance,verdict,judged,bound,rule");
    EXPECT_EQ(read_file(work / "out/report.html").find("id=\"groups\""), std::string::npos);
  }
}

/* Gallery walks that enrol nobody, or that enrolled wrongly before: a
 * walker the mask cuts into pieces (one record), two people crossing and a
 * walk too short for anyone to be seen (none). The tool decides as ambulo
 * add does, record for record, and its summary counts the gallery videos
 * that enrolled nobody. */
TEST_F(EvalProgram, GalleryEnrolsExactlyWhatAmbuloAddStores) {
  const std::string folder = work / "gallery";
  ASSERT_EQ(run_command({"mkdir", folder}).status, 0);
  copy_file(set->path + "/" + name(1, 1), folder + "/" + name(1, 1));
  copy_file(set->path + "/" + name(1, 2), folder + "/" + name(1, 2));
  const std::vector<std::pair<std::string, std::vector<std::string>>> renders = {
      {name(2, 1),
       {"532", "1", "--population", "wide", "--backdrop", "room", "--room", "632", "--clothes",
        "light", "--frames", "120"}},
      {name(3, 1), {"1", "2", "--also", "2:2:dir=rtl,delay=0,depth=0.85"}},
      {name(4, 1), {"4", "1", "--frames", "20"}},
  };
  for (const auto &[walk, args] : renders) ASSERT_NO_FATAL_FAILURE(link_walk(args, folder + "/" + walk));
  RunResult r = eval({"-j", "2", "--out", work / "out", folder});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("no cycle: 0, not enrolled: 2\n$"))) << r.out;
  EXPECT_NE(r.err.find(name(3, 1) + " (gallery): 2 walkers seen"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(name(4, 1) + " (gallery): nobody walked in view"), std::string::npos)
      << r.err;
  const std::string report = read_file(work / "out/report.html");
  EXPECT_NE(report.find(name(3, 1) + "</code> enrolled nobody: 2 walkers seen"), std::string::npos);

  int stored = 0;
  for (int s = 1; s <= 4; s++) {
    RunResult a = ambulo({"add", std::to_string(s), folder + "/" + name(s, 1)});
    EXPECT_EQ(a.status, s <= 2 ? 0 : 2) << name(s, 1) << "\n" << a.err;
    stored += a.status == 0;
  }
  EXPECT_EQ(stored, 2);
  const std::string gallery = read_file(work / "out/gallery.bin"),
                    db = read_file(work / "avdb.bin");
  ASSERT_EQ(gallery.size(), 2 * kRecordBytes);
  EXPECT_TRUE(unnamed_records(gallery) == unnamed_records(db)) << "the records differ";
}

/* A subject whose gallery walk enrolled nobody has no entry to be found
 * by: its probes count as strangers (in the open-set line, not in rank-1),
 * and a note says so, as for a subject without any gallery walk. */
TEST_F(EvalProgram, ProbesOfASubjectWithoutAnEntryAreStrangers) {
  const std::string folder = work / "set";
  ASSERT_EQ(run_command({"mkdir", folder}).status, 0);
  for (const std::string &walk : {name(1, 1), name(1, 2), name(3, 1), name(3, 2)})
    copy_file(set->path + "/" + walk, folder + "/" + walk);
  ASSERT_NO_FATAL_FAILURE(link_walk({"4", "1", "--frames", "20"}, folder + "/" + name(4, 1)));
  ASSERT_NO_FATAL_FAILURE(link_walk({"4", "2"}, folder + "/" + name(4, 2)));
  RunResult r = eval({"-j", "2", "--out", work / "out", folder});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("strangers accepted 0 of 1, "), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("named right: \\d+ of 2 .*not enrolled: 1\n$")))
      << r.out;
  const std::string said = "subject 4 has no gallery entry (its gallery walk gave no signature); "
                           "its probes count as strangers: " +
                           name(4, 2);
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_NE(read_file(work / "out/report.html").find(said), std::string::npos);
}

/* The open-set line names the rule that decided: the plain bound, the
 * step rule and the clear-match rule, each only when it is on. */
TEST_F(EvalProgram, TheOpenSetLineNamesTheRule) {
  const struct {
    const char *settings, *line;
  } cases[] = {
      {"",
       "at distance <= 105000, or up to 150000 or 2 x its own step distance when at most 60 % "
       "of the next person's"},
      {"clearfrom 100",
       "at distance <= 150000 or 2 x its own step distance when at most 60 % of "
       "the next person's"},
      {"rejectratio 0", "at distance <= 150000 or 2 x its own step distance"},
      {"rejectsteps 0",
       "at distance <= 105000, or up to 150000 when at most 60 % of the next "
       "person's"},
      {"rejectsteps 0 clearfrom 100", "at distance <= 150000"},
      {"reject 2000 clearfrom 50",
       "at distance <= 1000, or up to 2000 or 2 x its own step "
       "distance when at most 60 % of the next person's"},
  };
  for (const auto &c : cases) {
    write_file(work / "settings.txt", c.settings);
    RunResult r = eval({"-j", "2", "--out", work / "out", set->path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string want =
        std::string(c.line) + " on the whole signatures (\"reject\"): strangers accepted 0 of 0, ";
    EXPECT_EQ(r.out.substr(0, want.size()), want) << c.settings;
  }
}

TEST_F(EvalProgram, BadInputGetsAClearMessage) {
  RunResult r = eval({"--out", work / "out", work / "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing"), std::string::npos) << r.err;

  const std::string empty = work / "empty";
  ASSERT_EQ(run_command({"mkdir", empty}).status, 0);
  r = eval({"--out", work / "out", empty});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ambulo-eval: "), std::string::npos) << r.err;

  EXPECT_EQ(eval({}).status, 2);
  EXPECT_EQ(eval({"-j", "0", set->path}).status, 2);
  EXPECT_EQ(eval({"--frobnicate", set->path}).status, 2);
}

/* --casia-b's command line, and layouts that cannot be evaluated: each is
 * refused with a message before any walk runs. */
TEST_F(EvalProgram, CasiaBadInputGetsAClearMessage) {
  const std::string root = work / "casia";
  for (const char *w : {"nm-01", "nm-02", "nm-03", "nm-04", "nm-05", "bg-01", "cl-01"})
    for (const char *v : {"000", "090"})
      std::filesystem::create_directories(root + "/001/" + w + "/" + v);
  const struct {
    std::vector<std::string> args;
    int status;
    const char *needle;
  } cases[] = {
      {{"--casia-b", "--views", "90", root}, 2, "--views takes views of three digits"},
      {{"--casia-b", "--views", "000,,090", root}, 2, "--views takes views of three digits"},
      {{"--casia-b", "--views", "000,", root}, 2, "--views takes views of three digits"},
      {{"--views", "090", root}, 2, "--views needs --casia-b"},
      {{"--casia-b", "--gallery-walk", "2", root}, 2, "do not go with --casia-b"},
      {{"--casia-b", "--strangers", set->path, root}, 2, "do not go with --casia-b"},
      {{"--casia-b"}, 2, "usage: ambulo-eval"},
      {{"--casia-b", "--views", "000,045", root}, 1, "view 045 is not in"},
      {{"--casia-b", work / "missing"}, 1, "no such folder"},
      {{"--casia-b", set->path}, 1, "no person folder"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"--out", work / "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    RunResult r = eval(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(work / "out/gallery.bin"));
  }
  RunResult help = eval({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("ambulo-eval --casia-b [--views V,...]"), std::string::npos) << help.out;
}

/* Names off the pattern are listed and skipped, a subject without a gallery
 * walk has its probes listed, an unreadable video has its row say so, and
 * the run goes on. */
TEST_F(EvalProgram, BadVideosAreListedAndTheRunGoesOn) {
  const std::string mixed = work / "mixed";
  ASSERT_EQ(run_command({"mkdir", mixed}).status, 0);
  for (int s = 1; s <= 2; s++)
    for (int w = 1; w <= 2; w++) copy_file(set->path + "/" + name(s, w), mixed + "/" + name(s, w));
  copy_file(set->path + "/" + name(3, 2), mixed + "/" + name(3, 2)); /* no gallery walk */
  write_file(mixed + "/s4_w2.mp4", std::string(5000, 'x'));
  write_file(mixed + "/s4_w1.mp4", std::string(5000, 'y'));
  write_file(mixed + "/notes.txt", "not a walk");
  RunResult r = eval({"-j", "2", "--out", work / "out", mixed});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("notes.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("s3_w2.mp4"), std::string::npos) << r.err;
  const std::string csv = read_file(work / "out/results.csv");
  EXPECT_NE(csv.find("s4_w2.mp4,4,,,,could not open"), std::string::npos) << csv;
  EXPECT_NE(csv.find("s1_w2.mp4,1,1,1,"), std::string::npos) << csv;
}

}  // namespace
