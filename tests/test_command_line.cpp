/* The command lines of the three programs: ambulo's forms as a table, the
 * usage errors and their statuses from the programs themselves, --help and
 * --version, the original usage text under "original 1", the database's
 * own commands (list, remove, repair), the manual pages and the installed
 * programs. */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "avdb.h"
#include "command_line.h"
#include "testutil.h"

namespace {

// Runs parse_arguments over one table: a row with a null error must be taken and its fields
// compared, the others must be refused with a message. The largest subject is the largest int:
// 2147483647 is taken, while 2147483648 is refused and not wrapped to a negative number.
TEST(CommandLine, ThisProgramsForms) {
  const struct {
    std::vector<const char *> args;
    // In refused rows these are placeholders: the loop goes on to the next row before it compares
    // them.
    int mode, subject, verbose;
    const char *file;
    // Compared as the start of the message, so a row may stop early: "subject number \"5x\" is
    // not" is enough. In the last row the escape character in the command must appear in the
    // message as the four characters \x1b, so that it cannot act on a terminal.
    const char *error; /* NULL: taken */
  } cases[] = {
      {{"ambulo", "add", "12", "v.avi"}, MODE_ADD, 12, 0, "v.avi", nullptr},
      {{"ambulo", "add", "2147483647", "-"}, MODE_ADD, 2147483647, 0, "-", nullptr},
      {{"ambulo", "-v", "classify", "w.mp4"}, MODE_CLASSIFY, 0, 1, "w.mp4", nullptr},
      {{"ambulo", "classify", "w.mp4", "--verbose"}, MODE_CLASSIFY, 0, 1, "w.mp4", nullptr},
      {{"ambulo", "settings"}, MODE_SETTINGS, 0, 0, nullptr, nullptr},
      {{"ambulo", "--settings"}, MODE_SETTINGS, 0, 0, nullptr, nullptr},
      {{"ambulo", "--help"}, MODE_HELP, 0, 0, nullptr, nullptr},
      {{"ambulo", "classify", "-h"}, MODE_HELP, 0, 0, nullptr, nullptr},
      {{"ambulo", "--version"}, MODE_VERSION, 0, 0, nullptr, nullptr},
      {{"ambulo"}, 0, 0, 0, nullptr, "no command given"},
      {{"ambulo", "Add", "1", "v.avi"},
       0,
       0,
       0,
       nullptr,
       "unknown command \"Add\"; the commands are add, classify, list, remove, repair and "
       "settings"},
      {{"ambulo", "add", "1"}, 0, 0, 0, nullptr, "add takes a subject number and a source"},
      {{"ambulo", "add", "1", "a", "b"},
       0,
       0,
       0,
       nullptr,
       "add takes a subject number and a source, not also \"b\""},
      {{"ambulo", "add", "x", "v.avi"},
       0,
       0,
       0,
       nullptr,
       "subject number \"x\" is not a whole number from 1 to 2147483647"},
      {{"ambulo", "add", "5x", "v.avi"}, 0, 0, 0, nullptr, "subject number \"5x\" is not"},
      {{"ambulo", "add", "-1", "v.avi"}, 0, 0, 0, nullptr, "subject number \"-1\" is not"},
      {{"ambulo", "add", "0", "v.avi"}, 0, 0, 0, nullptr, "subject number \"0\" is not"},
      {{"ambulo", "add", " 3", "v.avi"}, 0, 0, 0, nullptr, "subject number \" 3\" is not"},
      {{"ambulo", "add", "99999999999", "v.avi"},
       0,
       0,
       0,
       nullptr,
       "subject number \"99999999999\" is not"},
      {{"ambulo", "add", "2147483648", "v.avi"}, 0, 0, 0, nullptr, "subject number \"2147483648\""},
      {{"ambulo", "classify"}, 0, 0, 0, nullptr, "classify takes a source"},
      {{"ambulo", "classify", "a", "b"},
       0,
       0,
       0,
       nullptr,
       "classify takes one source, not also \"b\""},
      {{"ambulo", "classifyx", "a"}, 0, 0, 0, nullptr, "unknown command \"classifyx\""},
      {{"ambulo", "-x", "classify", "a"}, 0, 0, 0, nullptr, "unknown option \"-x\""},
      {{"ambulo", "settings", "now"}, 0, 0, 0, nullptr, "settings takes no argument, not \"now\""},
      {{"ambulo", "foo\x1b[2J"}, 0, 0, 0, nullptr, "unknown command \"foo\\x1b[2J\""},
  };
  for (const auto &c : cases) {
    std::string line;
    for (const char *a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    COMMAND_LINE st;
    // The vector holds no null after its last argument, so the parser has to stop at the count it
    // is given. The cast removes const, which means the parser must not write to the strings.
    const int ok = parse_arguments(&st, (int)c.args.size(), const_cast<char **>(c.args.data()));
    EXPECT_EQ(ok, c.error == nullptr) << st.error;
    if (!ok) {
      EXPECT_EQ(std::string(st.error).find(c.error), 0u) << st.error;
      continue;
    }
    EXPECT_EQ(st.mode, c.mode);
    EXPECT_EQ(st.subjectID, c.subject);
    EXPECT_EQ(st.verbose, c.verbose);
    if (c.file) {
      EXPECT_STREQ(st.sourcefile, c.file);
    }
  }
}

/* The original program's two forms, as it read them: "%d" for the subject
 * (trailing text, leading blanks and a sign taken). */
TEST(CommandLine, TheOriginalForms) {
  // Unlike in the table above, "12abc" gives 12 and " -3" gives -3, but "x" has no number at all
  // and is refused. Options are refused too, including --help.
  const struct {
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
      {{"ambulo", "-v", "classify", "a"}, 0, 0, 0, nullptr},
      {{"ambulo", "--help"}, 0, 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    COMMAND_LINE st;
    int ok = parse_command_line(&st, (int)c.args.size(), const_cast<char **>(c.args.data()));
    EXPECT_EQ(ok, c.ok) << c.args.size();
    if (!ok) continue;
    EXPECT_EQ(st.mode, c.mode);
    EXPECT_EQ(st.subjectID, c.subject);
    EXPECT_STREQ(st.sourcefile, c.file);
  }
}

// Serves below as a regular expression as it stands, since none of its characters has a special
// meaning there; a dot or bracket added here would need escaping in that use.
const char kOriginalUsage[] = "ambulo\nambulo add subjectID filename\nambulo classify filename\n";

/* From the programs themselves: a usage error names the argument on
 * standard error and ends with status 2, before anything is opened; --help
 * and --version answer on standard output with status 0. With "original 1"
 * ambulo's command line is the original's: anything but its two forms
 * prints its three usage lines on standard output with status 0 ("settings"
 * still answers). */
TEST(CommandLine, TheProgramsSayWhatIsWrong) {
  const std::string ambulo = AMBULO_BIN, eval = AMBULO_EVAL_BIN, train = AMBULO_TRAIN_BIN;
  const struct {
    // Written to settings.txt in the working folder before the run; empty means an empty file, so
    // the defaults apply.
    const char *settings;
    std::vector<std::string> argv;
    // 2 is a usage error. 255 goes with a settings.txt value that cannot be read: classify then
    // runs nothing, settings still prints the table with the default in its place, and --version
    // is not affected. A misspelt key is milder: "rejekt 0" is left out with a message and the
    // status stays 0.
    int status;
    const char *out, *err; /* regular expressions the streams must match (searched for; no
                              ".*" across lines: the library's matcher recurses a character
                              at a time) */
  } cases[] = {
      {"",
       {ambulo},
       2,
       "",
       "^ambulo: no command given\nusage: ambulo \\[-v\\] add SUBJECT SOURCE\n"},
      {"", {ambulo, "foo"}, 2, "", "^ambulo: unknown command \"foo\"; "},
      {"", {ambulo, "add", "abc", "f"}, 2, "", "^ambulo: subject number \"abc\" is not a whole"},
      {"", {ambulo, "add", "99999999999", "f"}, 2, "", "subject number \"99999999999\" is not"},
      {"", {ambulo, "add", "5x", "f"}, 2, "", "subject number \"5x\" is not"},
      {"", {ambulo, "add", "-1", "f"}, 2, "", "subject number \"-1\" is not"},
      {"", {ambulo, "classify"}, 2, "", "^ambulo: classify takes a source\nusage: "},
      {"", {ambulo, "--help"}, 0, "^usage: ambulo \\[-v\\] add SUBJECT SOURCE\n", "^$"},
      {"", {ambulo, "--help"}, 0, "\nexit status:\n", "^$"},
      {"", {ambulo, "--version"}, 0, "^ambulo [0-9]+\\.[0-9]+\\.[0-9]+\n$", "^$"},
      {"reject abc\n", {ambulo, "--version"}, 0, "^ambulo ", "^$"},
      {"reject abc\n",
       {ambulo, "classify", "f"},
       255,
       "",
       "^settings.txt line 1: reject abc: not a whole number; reject takes 0..2147483647\n"
       "ambulo: settings.txt refused; nothing run\n$"},
      {"original 1\n", {ambulo}, 0, kOriginalUsage, "^$"},
      {"original 1\n", {ambulo, "foo"}, 0, kOriginalUsage, "^$"},
      {"original 1\n", {ambulo, "--help"}, 0, kOriginalUsage, "^$"},
      {"original 1\n", {ambulo, "add", "x", "f"}, 0, kOriginalUsage, "^$"},
      {"original 1\n", {ambulo, "-v", "classify", "f"}, 0, kOriginalUsage, "^$"},
      {"original 1\n", {ambulo, "settings"}, 0, "\noriginal +1  settings.txt line 1\n", "^$"},
      {"", {ambulo, "settings"}, 0, "^key +value +from\noriginal +0  default\n", "^$"},
      {"rejekt 0\n",
       {ambulo, "settings"},
       0,
       "\nreject +150000  default\n",
       "unknown key \"rejekt\", left out; the nearest key is \"reject\""},
      {"reject abc\n",
       {ambulo, "settings"},
       255,
       "\nreject +150000  default\n",
       "^settings.txt line 1: reject abc: not a whole number"},
      {"timeout 3\n", {ambulo, "-v", "settings"}, 0, "\nverbose +1  the command line\n", "^$"},
      {"timeout 3\n", {ambulo, "settings"}, 0, "\ntimeout +3  settings.txt line 1\n", "^$"},
      {"", {eval}, 2, "", "^ambulo-eval: no folder of walks given\nusage: ambulo-eval "},
      {"",
       {eval, "-j", "0", "set"},
       2,
       "",
       "^ambulo-eval: -j takes a number of walks from 1 to 256, not \"0\"\n"},
      {"", {eval, "-j", "abc", "set"}, 2, "", "^ambulo-eval: -j takes a number of walks"},
      {"", {eval, "set", "-j"}, 2, "", "^ambulo-eval: -j needs a value\n"},
      {"", {eval, "--frob", "set"}, 2, "", "^ambulo-eval: unknown option \"--frob\"\n"},
      {"", {eval, "a", "b"}, 2, "", "^ambulo-eval: one folder of walks only, not also \"b\"\n"},
      {"",
       {eval, "--gallery-walk", "0", "set"},
       2,
       "",
       "^ambulo-eval: --gallery-walk takes a walk number from 1 to 1000000, not \"0\"\n"},
      {"", {eval, "--help"}, 0, "^usage: ambulo-eval ", "^$"},
      {"", {eval, "--version"}, 0, "^ambulo-eval [0-9]", "^$"},
      {"", {train}, 2, "", "^ambulo-train: no folder of walks given\nusage: ambulo-train "},
      {"", {train, "--version"}, 0, "^ambulo-train [0-9]", "^$"},
      {"", {train, "--help"}, 0, "^usage: ambulo-train ", "^$"},
  };
  // One folder serves all rows, so the check after the loop covers every run; no row may leave a
  // database behind.
  TempDir dir;
  for (const auto &c : cases) {
    std::string line = c.settings;
    // Shows the program's name without its folder. For an argument with no slash rfind gives npos,
    // and npos + 1 wraps to 0, which keeps the whole string.
    for (const std::string &a : c.argv) line += " " + a.substr(a.rfind('/') + 1);
    SCOPED_TRACE(line);
    // Rewritten for each row, also when empty, or the settings of the row before would still be in
    // force.
    write_file(dir / "settings.txt", c.settings);
    RunResult r = run_command(c.argv, dir.path);
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty pattern would match anything, so for standard output it is turned into "^$", which
    // demands no output. Standard error has no such step: its rows must write "^$" themselves.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(*c.out ? c.out : "^$"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.err))) << r.err;
  }
  /* Nothing was started: no database, no window. */
  EXPECT_FALSE(file_exists(dir / "avdb.bin"));
}

/* The manual pages are made from the same help text as --help, ambulo's
 * with every key of settings.txt. */
TEST(CommandLine, TheManualPagesSayWhatTheHelpSays) {
  for (const std::string program : {"ambulo", "ambulo-eval", "ambulo-train"}) {
    SCOPED_TRACE(program);
    const std::string page = read_file(std::string(BUILD_DIR) + "/man/" + program + ".1");
    EXPECT_EQ(page.find(".TH "), 0u);
    const std::string bin = program == "ambulo"        ? AMBULO_BIN
                            : program == "ambulo-eval" ? AMBULO_EVAL_BIN
                                                       : AMBULO_TRAIN_BIN;
    RunResult help = run_command({bin, "--help"});
    ASSERT_EQ(help.status, 0);
    /* Every option of the help is a term of the page. */
    std::regex option("\n  (-[-a-z]+)");
    for (std::sregex_iterator m(help.out.begin(), help.out.end(), option), end; m != end; ++m) {
      std::string term = (*m)[1];
      std::string roff;
      // A roff page writes an option's dash as a backslash and a dash, so --help is looked up as
      // \-\-help.
      for (char ch : term) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
      EXPECT_NE(page.find(".B " + roff), std::string::npos) << term;
    }
    if (program == "ambulo") {
      // A sample of the keys; each must open a term with a blank after it, so that "reject" cannot
      // be satisfied by "rejectsteps".
      for (const char *key : {"morphradius", "chromakeying", "reject", "rejectsteps", "verbose"})
        EXPECT_NE(page.find(".BR " + std::string(key) + " "), std::string::npos) << key;
    }
  }
  const RunResult man =
      run_command({"man", "--warnings", "-l", std::string(BUILD_DIR) + "/man/ambulo.1"}, ".",
                  {{"MANWIDTH", "80"}, {"MAN_KEEP_FORMATTING", "0"}});
  // The rendered page is checked only where man can run and ends well; otherwise this part is
  // passed over.
  if (man.status == 0) {
    EXPECT_NE(man.out.find("settings.txt"), std::string::npos) << man.out;
  }
}

// Both parsers run the same table here and must agree on each row. A remove names either a
// subject, which may be negative, or a record by its offset. Numbers must fit their type:
// -2147483648 is taken, 2147483648 and an offset beyond 64 bits are refused, and so are " 5" and
// "5x".
TEST(CommandLine, DatabaseCommands) {
  struct Case {
    std::vector<const char *> args;
    int ok, mode;
    const char *database;
    // by_offset tells the two ways of remove apart; it is needed because offset 0 is a valid
    // position and cannot mean that none was given.
    int subject, by_offset;
    unsigned long long offset;
  } cases[] = {
      {{"ambulo", "list"}, 1, MODE_LIST, nullptr, 0, 0, 0},
      {{"ambulo", "list", "g.bin"}, 1, MODE_LIST, "g.bin", 0, 0, 0},
      {{"ambulo", "repair"}, 1, MODE_REPAIR, nullptr, 0, 0, 0},
      {{"ambulo", "repair", "g.bin"}, 1, MODE_REPAIR, "g.bin", 0, 0, 0},
      {{"ambulo", "remove", "12"}, 1, MODE_REMOVE, nullptr, 12, 0, 0},
      {{"ambulo", "remove", "-3", "g.bin"}, 1, MODE_REMOVE, "g.bin", -3, 0, 0},
      {{"ambulo", "remove", "-2147483648"}, 1, MODE_REMOVE, nullptr, -2147483647 - 1, 0, 0},
      {{"ambulo", "remove", "--record", "131148"}, 1, MODE_REMOVE, nullptr, 0, 1, 131148},
      {{"ambulo", "remove", "--record", "0", "g.bin"}, 1, MODE_REMOVE, "g.bin", 0, 1, 0},
      {{"ambulo", "list", "a", "b"}, 0, 0, nullptr, 0, 0, 0},
      {{"ambulo", "repair", "a", "b"}, 0, 0, nullptr, 0, 0, 0},
      {{"ambulo", "remove"}, 0, 0, nullptr, 0, 0, 0},
      {{"ambulo", "remove", "5x"}, 0, 0, nullptr, 0, 0, 0},
      {{"ambulo", "remove", " 5"}, 0, 0, nullptr, 0, 0, 0},
      {{"ambulo", "remove", "2147483648"}, 0, 0, nullptr, 0, 0, 0},
      {{"ambulo", "remove", "--record"}, 0, 0, nullptr, 0, 0, 0},
      {{"ambulo", "remove", "--record", "-5"}, 0, 0, nullptr, 0, 0, 0},
      {{"ambulo", "remove", "--record", "99999999999999999999"}, 0, 0, nullptr, 0, 0, 0},
      {{"ambulo", "remove", "3", "a", "b"}, 0, 0, nullptr, 0, 0, 0},
  };
  /* The original's reading and this program's take them alike; this
   * program's names what it refuses. */
  for (auto parse : {parse_command_line, parse_arguments})
    for (const auto &c : cases) {
      std::string line = parse == parse_command_line ? "as the original: " : "";
      for (const char *a : c.args) line += std::string(a) + " ";
      SCOPED_TRACE(line);
      COMMAND_LINE st;
      const int ok = parse(&st, (int)c.args.size(), const_cast<char **>(c.args.data()));
      EXPECT_EQ(ok, c.ok);
      if (!ok) {
        if (parse == parse_arguments) {
          EXPECT_NE(st.error[0], '\0');
        }
        continue;
      }
      EXPECT_EQ(st.mode, c.mode);
      if (c.database) {
        EXPECT_STREQ(st.database, c.database);
      } else {
        // Without a name the field stays null: the parser does not fill in a default.
        EXPECT_EQ(st.database, nullptr);
      }
      EXPECT_EQ(st.subjectID, c.subject);
      EXPECT_EQ(st.by_offset, c.by_offset);
      EXPECT_EQ(st.offset, c.offset);
    }
}

/* The database's own commands, run in a folder without a font picture or
 * a settings file (they open no video and no window): each line and status
 * as the README gives them, names printed quoted with their control
 * characters escaped. */
TEST(GalleryCommands, ListRemoveAndRepair) {
  TempDir dir;
  // Takes the arguments by value because it puts the program's path in front. Each run starts in
  // the test's folder, so "avdb.bin" there is the file the test opens through db.
  auto ambulo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), AMBULO_BIN);
    return run_command(args, dir.path);
  };
  const std::string db = dir / "avdb.bin";
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // 76 + 24 = 100 whatever the length of the name, since the three records below have the same 4 x
  // 3 samples. They start at bytes 0, 100 and 200.
  const std::string record = std::to_string(76 + 2 * 4 * 3); /* bytes of each record below */
  const Step before[] = {
      {{"list"}, 2, "", "ambulo: nobody is enrolled in \"avdb.bin\"\n"},
      {{"remove", "3"},
       2,
       "",
       "ambulo: subject 3 is not enrolled in \"avdb.bin\"; nothing removed\n"},
  };
  for (const Step &s : before) {
    const RunResult r = ambulo(s.args);
    EXPECT_EQ(r.status, s.status) << s.args[0];
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, s.err);
  }
  EXPECT_FALSE(file_exists(db)) << "a command that found nobody made a file";
  Gs sig = gs_image(4, 3, 500);
  // The line break, quotes and escape character in the names must reach the listing escaped, so
  // that each record stays on one line. Subject 3 gets the first and third record, with subject 4
  // between them.
  ASSERT_EQ(add_AVDB_ITEM_at(db.c_str(), sig.get(), 2, 1, "walk\none.mp4", 3), 0);
  ASSERT_EQ(add_AVDB_ITEM_at(db.c_str(), sig.get(), 2, 1, "say \"x\"\x1b[2J", 4), 0);
  ASSERT_EQ(add_AVDB_ITEM_at(db.c_str(), sig.get(), 2, 1, "c.mp4", 3), 0);
  // Kept for the damage checks: the file is put back from it after the steps below have emptied
  // it.
  const std::string whole = read_file(db);
  // Each step works on what the one before left, so the order matters. Removing subject 3 takes
  // out the records at 0 and 200, and the record of subject 4 moves from byte 100 to byte 0, so an
  // offset listed earlier may no longer hold after a removal. Byte 5 lies inside a record and is
  // refused.
  const Step steps[] = {
      {{"list"},
       0,
       "subject 3 \"walk\\none.mp4\" at byte 0: 4 x 3 samples, anchor (2, 1)\n"
       "subject 4 \"say \\\"x\\\"\\x1b[2J\" at byte " +
           record +
           ": 4 x 3 samples, anchor (2, 1)\n"
           "subject 3 \"c.mp4\" at byte " +
           std::to_string(2 * std::stoi(record)) + ": 4 x 3 samples, anchor (2, 1)\n",
       "ambulo: 3 records of 2 subjects in \"avdb.bin\"\n"},
      {{"remove", "--record", "5"},
       2,
       "",
       "ambulo: no record starts at byte 5 of \"avdb.bin\" (\"ambulo list\" gives where they "
       "start); nothing removed\n"},
      {{"remove", "3"},
       0,
       "",
       "ambulo: removed 2 records of subject 3 from \"avdb.bin\"; 1 record left\n"},
      {{"remove", "3"},
       2,
       "",
       "ambulo: subject 3 is not enrolled in \"avdb.bin\"; nothing removed\n"},
      {{"list"},
       0,
       "subject 4 \"say \\\"x\\\"\\x1b[2J\" at byte 0: 4 x 3 samples, anchor (2, 1)\n",
       "ambulo: 1 record of 1 subject in \"avdb.bin\"\n"},
      {{"repair"}, 2, "", "ambulo: \"avdb.bin\" holds whole records only; nothing to repair\n"},
      {{"remove", "--record", "0"},
       0,
       "",
       "ambulo: removed the record at byte 0 from \"avdb.bin\"; 0 records left\n"},
      {{"list"}, 2, "", "ambulo: nobody is enrolled in \"avdb.bin\"\n"},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.args[0] + (s.args.size() > 1 ? " " + s.args[1] : ""));
    const RunResult r = ambulo(s.args);
    EXPECT_EQ(r.status, s.status);
    // Records go to standard output, while the summary and the messages go to standard error, so
    // the listing can be piped on without them.
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, s.err);
  }

  /* A damaged file: the listing gives the whole records before the damage
   * and fails naming it; a removal changes nothing; a repair keeps the
   * whole records and the old file beside them. */
  write_file(db, whole + "trailing text\n");
  RunResult r = ambulo({"list"});
  EXPECT_EQ(r.status, 255);
  // Three lines for three records, which also shows that the line break inside "walk\none.mp4" was
  // escaped.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  // The three whole records end at byte 300, and "trailing text" with its line break makes the 14
  // bytes.
  EXPECT_EQ(r.err, "list_AVDB_RECORDS: \"avdb.bin\" is damaged at byte " +
                       std::to_string(3 * std::stoi(record)) +
                       ", after 3 whole records: the file ends with 14 bytes that are no record: a "
                       "name (field 1) holding control characters\n");
  r = ambulo({"remove", "4"});
  EXPECT_EQ(r.status, 255);
  // Subject 4 is in a whole record, yet the removal is refused for the whole file. Comparing
  // inside EXPECT_TRUE keeps the raw bytes out of a failure's output.
  EXPECT_TRUE(read_file(db) == whole + "trailing text\n");
  r = ambulo({"repair"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "ambulo: left out 14 bytes at byte " + std::to_string(3 * std::stoi(record)) +
                       ": the file ends with 14 bytes that are no record: a name (field 1) "
                       "holding control characters\n"
                       "ambulo: repaired \"avdb.bin\": 3 whole records kept; the old file is kept "
                       "as \"" +
                       db + ".damaged\"\n");
  EXPECT_TRUE(read_file(db) == whole);
  // The kept file still ends in the damage, so listing it fails as before, while the repaired one
  // lists well.
  EXPECT_EQ(ambulo({"list", "avdb.bin.damaged"}).status, 255);
  EXPECT_EQ(ambulo({"list", "avdb.bin"}).status, 0);
}

/* Installed, the programs run from anywhere: ambulo finds its font in the
 * installed data folder when the working folder has none, and every
 * program has its manual page. */
TEST(CommandLine, InstalledLikeAProgram) {
  // Two folders keep the installed tree apart from the one the programs run in, which this test
  // gives no font.
  TempDir prefix, work;
  RunResult in = run_command({CMAKE_BIN, "--install", BUILD_DIR, "--prefix", prefix.path});
  ASSERT_EQ(in.status, 0) << in.out << in.err;
  for (const std::string program : {"ambulo", "ambulo-eval", "ambulo-train"}) {
    EXPECT_TRUE(file_exists(prefix / ("bin/" + program))) << program;
    EXPECT_TRUE(file_exists(prefix / ("share/man/man1/" + program + ".1"))) << program;
    RunResult v = run_command({prefix / ("bin/" + program), "--version"}, work.path);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.find(program + " "), 0u) << v.out;
  }
  EXPECT_TRUE(file_exists(prefix / "share/ambulo/font1.bmp"));
  // A fatal check that fails inside a helper ends only the helper; this macro ends the test as
  // well, so ambulo is not run without its walk.
  ASSERT_NO_FATAL_FAILURE(link_walk({"1", "1", "--size", "320x240"}, work / "walk.mp4"));
  write_file(work / "settings.txt", "morphradius 2\n");
  // The dummy driver lets SDL start without a screen.
  RunResult r = run_command({prefix / "bin/ambulo", "add", "1", "walk.mp4"}, work.path,
                            {{"SDL_VIDEODRIVER", "dummy"}});
  EXPECT_EQ(r.status, 0) << r.err;
  // The record lands at byte 0 because the working folder had no database before.
  EXPECT_NE(r.out.find(": enrolled as subject 1, \"walk.mp4\" at byte 0 of avdb.bin\n"),
            std::string::npos)
      << r.out;
  // The run has to use the font under share/ambulo where it lies, without copying it into the
  // working folder.
  EXPECT_FALSE(file_exists(work / "font1.bmp"));
}

}  // namespace
