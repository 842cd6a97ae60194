/* The command line and the settings reader of the driver. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "settings.h"
#include "testutil.h"

namespace {

struct Scanned {
  int mradius, chroma;
  std::string echo;
};

Scanned scan(const std::string &text) {
  std::string copy = text;
  FILE *f = fmemopen(copy.data(), copy.size(), "r");
  SETTINGS settings;
  init_SETTINGS(&settings);
  testing::internal::CaptureStderr();
  scan_settings(f, &settings);
  std::string err = testing::internal::GetCapturedStderr();
  fclose(f);
  return Scanned{settings.mradius, settings.chroma, err};
}

TEST(Settings, Table) {
  struct Case {
    const char *text;
    int mradius, chroma;
    const char *echo;
  } cases[] = {
      {"", 4, 1, ""},
      {"chromakeying 0 morphradius 2", 2, 0, "        chromakeying 0\n         morphradius 2\n"},
      {"morphradius 2\n\nmorphradius\n3\n", 3, 1,
       "         morphradius 2\n         morphradius 3\n"},
      {"foo bar 3", 4, 1, "                 bar 3\n"},
      {"chromakeying 257", 4, 1, "        chromakeying 257\n"},
      {"chromakeying 2", 4, 2, "        chromakeying 2\n"},
      {"morphradius 258", 2, 1, "         morphradius 258\n"},
      {"unknown 7", 4, 1, "             unknown 7\n"},
      {"morphradius", 4, 1, ""},
      /* A key longer than 20 characters is cut; its rest is the next key. */
      {"abcdefghijklmnopqrstuvwxyz 5", 4, 1, "              uvwxyz 5\n"},
  };
  for (const auto &c : cases) {
    Scanned s = scan(c.text);
    EXPECT_EQ(s.mradius, c.mradius) << c.text;
    EXPECT_EQ(s.chroma, c.chroma) << c.text;
    EXPECT_EQ(s.echo, c.echo) << c.text;
  }
}

/* "original 1" turns every later change off, unless the change's own key
 * is given too, wherever it stands in the file. */
TEST(Settings, OriginalSettlesTheLaterKeysNotGiven) {
  struct Case {
    const char *text;
    int original, overlay, timeout;
  } cases[] = {
      {"", 0, 1, 10},
      {"original 1", 1, 0, 10},
      {"original 1 overlay 1", 1, 1, 10},
      {"overlay 1 original 1", 1, 1, 10},
      {"original 0 overlay 0", 0, 0, 10},
      {"original 2", 0, 1, 10}, /* only 1 means the original */
      {"timeout 3 morphradius 2", 0, 1, 3},
  };
  for (const auto &c : cases) {
    std::string copy = c.text;
    SETTINGS st;
    init_SETTINGS(&st);
    FILE *f = fmemopen(copy.data(), copy.size() + 1, "r");
    testing::internal::CaptureStderr();
    scan_settings(f, &st);
    testing::internal::GetCapturedStderr();
    fclose(f);
    EXPECT_EQ(st.original, c.original) << c.text;
    EXPECT_EQ(st.overlay, c.overlay) << c.text;
    EXPECT_EQ(st.timeout, c.timeout) << c.text;
    /* Every change from the original program is on by default and off with
     * "original 1". */
    for (int v : {st.mirror, st.shadows, st.keyfloor, st.people, st.parts, st.cycles, st.rejoin})
      EXPECT_EQ(v, c.original ? 0 : 1) << c.text;
    EXPECT_EQ(st.reject, c.original ? 0 : 150000) << c.text;
    EXPECT_EQ(st.rejectsteps, c.original ? 0 : 2) << c.text;
    EXPECT_EQ(st.rejectratio, c.original ? 0 : 60) << c.text;
    EXPECT_EQ(st.limbs, c.original ? 0 : 8) << c.text;
    EXPECT_EQ(st.shadowkeep, c.original ? 0 : 25) << c.text;
    EXPECT_EQ(st.croppercent, c.original ? 0 : 2) << c.text;
    EXPECT_EQ(st.rowslack, c.original ? 0 : 4) << c.text;
    EXPECT_EQ(st.clearfrom, c.original ? 100 : 70) << c.text;
    EXPECT_EQ(st.emptystatus, c.original ? 0 : 2) << c.text;
    EXPECT_EQ(st.motionthreshold, c.original ? 200 : 100) << c.text;
  }
}

TEST(Settings, RadiusOutsideTheMorphologyRangeIsClamped) {
  Scanned s = scan("morphradius 40");
  EXPECT_EQ(s.mradius, 31);
  EXPECT_NE(s.echo.find("         morphradius 40\n"), std::string::npos);
  EXPECT_NE(s.echo.find("outside 0..31"), std::string::npos);
  s = scan("morphradius 255"); /* low 8 bits: -1 */
  EXPECT_EQ(s.mradius, 0);
}

TEST(Settings, ReadSettingsWithoutAFileKeepsDefaults) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  SETTINGS st;
  init_SETTINGS(&st);
  testing::internal::CaptureStderr();
  read_settings(&st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "could not open settings.txt: No such file or directory\n");
  EXPECT_EQ(st.mradius, 4);
  EXPECT_EQ(st.chroma, 1);

  write_file(dir / "settings.txt", "morphradius 1\n");
  testing::internal::CaptureStderr();
  read_settings(&st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "opening settings\n         morphradius 1\n");
  EXPECT_EQ(st.mradius, 1);
}

TEST(CommandLine, AcceptedForms) {
  struct Case {
    std::vector<const char *> args;
    int ok, mode, subject;
    const char *file;
  } cases[] = {
      {{"ambulo", "add", "12", "v.avi"}, 1, MODE_ADD, 12, "v.avi"},
      {{"ambulo", "add", "12abc", "v.avi"}, 1, MODE_ADD, 12, "v.avi"},
      {{"ambulo", "add", " -3", "v.avi"}, 1, MODE_ADD, -3, "v.avi"},
      {{"ambulo", "classify", "w.mp4"}, 1, MODE_CLASSIFY, 0, "w.mp4"},
      {{"ambulo"}, 0, 0, 0, nullptr},
      {{"ambulo", "Add", "1", "v.avi"}, 0, 0, 0, nullptr},
      {{"ambulo", "add", "1"}, 0, 0, 0, nullptr},
      {{"ambulo", "add", "x", "v.avi"}, 0, 0, 0, nullptr},
      {{"ambulo", "classify"}, 0, 0, 0, nullptr},
      {{"ambulo", "classify", "a", "b"}, 0, 0, 0, nullptr},
      {{"ambulo", "classifyx", "a"}, 0, 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    SETTINGS st;
    init_SETTINGS(&st);
    int ok = parse_command_line(&st, (int)c.args.size(), const_cast<char **>(c.args.data()));
    EXPECT_EQ(ok, c.ok) << c.args.size();
    if (!ok) continue;
    EXPECT_EQ(st.mode, c.mode);
    EXPECT_EQ(st.subjectID, c.subject);
    EXPECT_STREQ(st.sourcefile, c.file);
  }
}

TEST(CommandLine, UsageTextFromTheProgram) {
  const std::vector<std::vector<std::string>> bad = {
      {}, {"Add", "1", "v.avi"}, {"add", "1"}, {"classify"}, {"add", "x", "v.avi"}};
  TempDir dir;
  for (const auto &args : bad) {
    std::vector<std::string> argv = {AMBULO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_command(argv, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ambulo\nambulo add subjectID filename\nambulo classify filename\n");
    EXPECT_EQ(r.err, ""); /* nothing started: no settings read, no window */
  }
}

}  // namespace
