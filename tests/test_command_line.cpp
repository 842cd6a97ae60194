/* ambulo's command line: the accepted forms as tables, the usage text of
 * anything else, and the database's own commands (list, remove, repair),
 * from the program itself. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "avdb.h"
#include "command_line.h"
#include "testutil.h"

namespace {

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
    COMMAND_LINE st;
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

TEST(CommandLine, DatabaseCommands) {
  struct Case {
    std::vector<const char *> args;
    int ok, mode;
    const char *database;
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
  for (const auto &c : cases) {
    std::string line;
    for (const char *a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    COMMAND_LINE st;
    const int ok = parse_command_line(&st, (int)c.args.size(), const_cast<char **>(c.args.data()));
    EXPECT_EQ(ok, c.ok);
    if (!ok) continue;
    EXPECT_EQ(st.mode, c.mode);
    if (c.database)
      EXPECT_STREQ(st.database, c.database);
    else
      EXPECT_EQ(st.database, nullptr);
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
  ASSERT_EQ(add_AVDB_ITEM_at(db.c_str(), sig.get(), 2, 1, "walk\none.mp4", 3), 0);
  ASSERT_EQ(add_AVDB_ITEM_at(db.c_str(), sig.get(), 2, 1, "say \"x\"\x1b[2J", 4), 0);
  ASSERT_EQ(add_AVDB_ITEM_at(db.c_str(), sig.get(), 2, 1, "c.mp4", 3), 0);
  const std::string whole = read_file(db);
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
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, s.err);
  }

  /* A damaged file: the listing gives the whole records before the damage
   * and fails naming it; a removal changes nothing; a repair keeps the
   * whole records and the old file beside them. */
  write_file(db, whole + "trailing text\n");
  RunResult r = ambulo({"list"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  EXPECT_EQ(r.err, "list_AVDB_RECORDS: \"avdb.bin\" is damaged at byte " +
                       std::to_string(3 * std::stoi(record)) +
                       ", after 3 whole records: the file ends with 14 bytes that are no record: a "
                       "name (field 1) holding control characters\n");
  r = ambulo({"remove", "4"});
  EXPECT_EQ(r.status, 255);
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
  EXPECT_EQ(ambulo({"list", "avdb.bin.damaged"}).status, 255);
  EXPECT_EQ(ambulo({"list", "avdb.bin"}).status, 0);
}

}  // namespace
