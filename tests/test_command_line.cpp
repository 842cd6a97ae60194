/* ambulo's command line: the two accepted forms as a table, and the usage
 * text of anything else, from the program itself. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "testutil.h"

namespace {

TEST(CommandLine, AcceptedForms) {
  // In refused rows the mode, subject and file are fillers that are never compared.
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
  // The accepted rows show that a subject number may have leading space, a sign or trailing
  // letters: "12abc" gives 12. "x" holds no number and is refused.
  for (const auto &c : cases) {
    COMMAND_LINE st;
    int ok = parse_command_line(&st, (int)c.args.size(), const_cast<char **>(c.args.data()));
    EXPECT_EQ(ok, c.ok) << c.args.size();
    // st is not initialised here, so its fields are read only after the parser has accepted the
    // line.
    if (!ok) continue;
    EXPECT_EQ(st.mode, c.mode);
    EXPECT_EQ(st.subjectID, c.subject);
    EXPECT_STREQ(st.sourcefile, c.file);
  }
}

TEST(CommandLine, UsageTextFromTheProgram) {
  const std::vector<std::vector<std::string>> bad = {
      {}, {"Add", "1", "v.avi"}, {"add", "1"}, {"classify"}, {"add", "x", "v.avi"}};
  // An empty directory has no settings.txt, so a program that got as far as reading settings would
  // complain on standard error and fail the last check.
  TempDir dir;
  for (const auto &args : bad) {
    std::vector<std::string> argv = {AMBULO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_command(argv, dir.path);
    // Wrong usage is not reported through the exit status; the text on standard output is the only
    // sign.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ambulo\nambulo add subjectID filename\nambulo classify filename\n");
    EXPECT_EQ(r.err, ""); /* nothing started: no settings read, no window */
  }
}

}  // namespace
