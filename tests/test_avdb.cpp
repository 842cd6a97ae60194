/* Signature database: the byte layout of enrolled records, appends that fail
 * part-way or run concurrently, the distance measure against a literal
 * window-walking reference, the decision (ranking, votes, tie-breaks) on
 * distances alone, and classification output (ranking, votes, tie-breaks,
 * end-of-file and damaged-file messages) on databases written byte by byte
 * in the tests. */
#include "avdb.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "avdb_decision.h"
#include "name_text.h"
#include "testutil.h"

namespace {

// The tests rely on the samples starting at zero: an image straight from here is the blank query
// or blank record that known distances are measured against.
Gs new_image(int w, int h) { return Gs(create_GS16IMAGE(w, h)); }

/* An image whose sample i is f(i). */
Gs image_of(int w, int h, const std::function<int16_t(int)> &f) {
  Gs img = new_image(w, h);
  // i counts row by row, so the sample at column x of row y is f(y * w + x).
  for (int i = 0; i < w * h; ++i) img->gs[i] = f(i);
  return img;
}

std::vector<int16_t> samples(const GS16IMAGE *img) {
  return std::vector<int16_t>(img->gs, img->gs + img->w * img->h);
}

/* Runs fn in a forked child with standard output and error captured; the
 * child's status is fn's result (0..255), or the status it exits with. */
RunResult run_in_child(const std::function<int()> &fn) {
  // Output goes to files, not pipes, so that a child can write any amount before the parent reads.
  // What the child does to itself, such as resource limits, alarms or ignored signals, ends with
  // it and leaves the test program as it was.
  TempDir tmp;
  const std::string out = tmp / "out", err = tmp / "err";
  // Text still buffered at the fork would exist in both processes and be written twice.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Status 126 stands for a redirection that failed, apart from the results the tests expect.
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    const int r = fn();
    // _exit does not flush stdio, so it is done by hand first. A normal exit or return would run
    // clean-up belonging to the parent, such as removing the temporary folders. The mask makes a
    // result of -1 show as status 255.
    fflush(nullptr);
    _exit(r & 0xff);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  RunResult r;
  // A child killed by a signal reports 128 plus its number, as a shell does: SIGALRM, 14 on Linux,
  // gives 142, which no test here takes for a returned -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

/* One database record, encoded here byte by byte. */
struct Rec {
  std::string name; /* the 64-byte field is this, zero-padded or cut */
  int32_t subject;
  int16_t com_x, com_y;
  // Written as they stand, without regard to how many samples px holds. That lets a test declare
  // 65535 x 65535 and supply five samples, or declare a side of 0 and supply none.
  uint16_t w, h;
  std::vector<int16_t> px; /* w * h of them for a whole record */
};

// The lowest byte goes first whatever the machine's own order: 300 in two bytes is 2C 01.
void le(std::string &s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += (char)(v >> (8 * i) & 0xff);
}

// The header takes 64 + 4 + 2 + 2 + 2 + 2 = 76 bytes and the samples two each, so an 8 x 8 record
// is 76 + 128 = 204 bytes and a 256 x 256 one 131148. The offsets in the tests below follow from
// this.
std::string encode(const Rec &r) {
  std::string s = r.name.substr(0, 64);
  // Zero padding for a short name; one of 64 bytes or more fills the field and has no terminating
  // zero.
  s.resize(64, '\0');
  le(s, (uint32_t)r.subject, 4);
  le(s, (uint16_t)r.com_x, 2);
  le(s, (uint16_t)r.com_y, 2);
  le(s, r.w, 2);
  le(s, r.h, 2);
  for (int16_t v : r.px) le(s, (uint16_t)v, 2);
  return s;
}

// The file is nothing but its records one after another: no file header, no count, no separator,
// so an empty list gives an empty file.
std::string encode(const std::vector<Rec> &recs) {
  std::string s;
  for (const Rec &r : recs) s += encode(r);
  return s;
}

/* An 8 x 8 record whose distance to a blank 8 x 8 query with the same
 * anchor is exactly dist: dist samples of 256, each adding 256^2 >> 16 = 1. */
Rec at_distance(const std::string &name, int subject, int dist) {
  // dist must lie between 0 and 64, the number of samples there are to set. The expected lines get
  // the distance back by counting the samples equal to 256.
  Rec r{name, subject, 0, 0, 8, 8, std::vector<int16_t>(64, 0)};
  for (int i = 0; i < dist; ++i) r.px[i] = 256;
  return r;
}

/* Classifies a blank 8 x 8 query against the given database file contents
 * in a child; its status is the returned subject cut to 8 bits. */
RunResult classify_blank(const std::string &db) {
  TempDir dir;
  // classify_AVDB_ITEM takes no path and opens avdb.bin in the current folder; the child inherits
  // this one. Declared after dir, the guard is undone first, so the folder is left before it is
  // removed.
  ChdirGuard cd(dir.path);
  write_file("avdb.bin", db);
  return run_in_child([] {
    Gs q = new_image(8, 8);
    return (int)classify_AVDB_ITEM(q.get(), 0, 0);
  });
}

// One such line is printed for each record compared, in file order, and it starts with a space.
std::string distance_line(const std::string &name, long d) {
  return " distance from \"" + name + "\" = " + std::to_string(d) + "\n";
}

// Ranks count from 1, the nearest first; the number in parentheses is the subject.
std::string rank_line(int i, const std::string &name, int subject, long d) {
  return "i=" + std::to_string(i) + ": \"" + name + "\" (" + std::to_string(subject) +
         ") d=" + std::to_string(d) + "\n";
}

std::string result_line(int subject) {
  return "most likely subject id=" + std::to_string(subject) + "\n";
}

/* ---------------------------------------------------------------- enrolment */

TEST(AddAvdbItem, RecordsAreLittleEndianAndAppendedBackToBack) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  ASSERT_FALSE(file_exists("avdb.bin"));

  // The product runs past 16 bits, so the cast wraps and the samples take both signs and many
  // different byte pairs. Swapped bytes or a shifted sample would show.
  Gs sig = image_of(256, 256, [](int i) { return (int16_t)(i * 37 - 20000); });
  add_AVDB_ITEM(sig.get(), -3, 300, "walk01.avi", 7);
  const std::string one = read_file("avdb.bin");
  ASSERT_EQ(one.size(), 131148u);
  EXPECT_EQ(one.substr(0, 64), std::string("walk01.avi") + std::string(54, '\0'));
  // The length is given because these bytes contain zeros, at which a plain literal would end. The
  // anchor below has none: -3 is FD FF and 300 is 2C 01.
  EXPECT_EQ(one.substr(64, 4), std::string("\x07\x00\x00\x00", 4));
  EXPECT_EQ(one.substr(68, 4), "\xFD\xFF\x2C\x01");
  EXPECT_EQ(one.substr(72, 4), std::string("\x00\x01\x00\x01", 4));
  EXPECT_EQ(one, encode(Rec{"walk01.avi", 7, -3, 300, 256, 256, samples(sig.get())}));

  // The 64th character is the Z, so the comparison shows that the whole field is used and that the
  // cut comes right after it, not one character earlier to make room for a zero.
  const std::string name70 = std::string(63, 'n') + "Zabcdef";
  ASSERT_EQ(name70.size(), 70u);
  Gs small = image_of(3, 2, [](int i) { return (int16_t)(i == 0 ? -32768 : 32767 - i); });
  // An anchor beyond 16 bits keeps its low half: 70000 - 65536 = 4464, which is 0x1170 and stored
  // as 70 11.
  add_AVDB_ITEM(small.get(), 70000, -1, name70.c_str(), -2);
  const std::string two = read_file("avdb.bin");
  // The second record is 76 bytes of header and 3 * 2 * 2 = 12 of samples.
  ASSERT_EQ(two.size(), 131148u + 76 + 12);
  EXPECT_EQ(two.substr(0, one.size()), one) << "the first record was rewritten";
  const std::string rec2 = two.substr(one.size());
  EXPECT_EQ(rec2.substr(0, 64), name70.substr(0, 64)) << "name cut to 64, no zero";
  EXPECT_EQ(rec2.substr(68, 4), "\x70\x11\xFF\xFF") << "anchor cut to 16 bits";
  EXPECT_EQ(rec2,
            encode(Rec{name70.substr(0, 64), -2, (int16_t)70000, -1, 3, 2, samples(small.get())}));
}

TEST(AddAvdbItem, UnopenableDatabaseReturnsFailure) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  ASSERT_EQ(mkdir("avdb.bin", 0755), 0); /* root ignores permissions, not this */
  Gs sig = new_image(4, 4);
  RunResult r = run_in_child([&] { return add_AVDB_ITEM(sig.get(), 0, 0, "x", 1); });
  EXPECT_EQ(r.status, 255) << "-1 returned";
  EXPECT_EQ(r.err, "add_AVDB_ITEM: fopen failed: Is a directory\n");
  EXPECT_EQ(r.out, "");
}

TEST(AddAvdbItem, AppendFailingPartWayLeavesTheFileAsItWas) {
  struct Cut {
    rlim_t room; /* bytes the new record may add before the size limit */
    const char *message;
  };
  // The numbers sit on and beside the ends of the fields, at 64, 68, 70, 72, 74 and 76 bytes. With
  // 63 bytes of room the name is still the write that fails, with 64 it fits and the subject,
  // write 2, fails. 131147 is one byte short of a whole record.
  const Cut cuts[] = {
      {0, "add_AVDB_ITEM: fwrite 1 failed: File too large\n"},
      {10, "add_AVDB_ITEM: fwrite 1 failed: File too large\n"},
      {63, "add_AVDB_ITEM: fwrite 1 failed: File too large\n"},
      {64, "add_AVDB_ITEM: fwrite 2 failed: File too large\n"},
      {67, "add_AVDB_ITEM: fwrite 2 failed: File too large\n"},
      {68, "add_AVDB_ITEM: fwrite 3 failed: File too large\n"},
      {71, "add_AVDB_ITEM: fwrite 4 failed: File too large\n"},
      {72, "add_AVDB_ITEM: fwrite 5 failed: File too large\n"},
      {74, "add_AVDB_ITEM: fwrite 6 failed: File too large\n"},
      {75, "add_AVDB_ITEM: fwrite 6 failed: File too large\n"},
      {76, "add_AVDB_ITEM: fwrite 7 failed: File too large\n"},
      {131147, "add_AVDB_ITEM: fwrite 7 failed: File too large\n"},
  };
  TempDir dir;
  ChdirGuard cd(dir.path);
  Gs sig = image_of(256, 256, [](int i) { return (int16_t)i; });
  add_AVDB_ITEM(sig.get(), 1, 2, "first", 1);
  const std::string before = read_file("avdb.bin");
  for (const Cut &c : cuts) {
    RunResult r = run_in_child([&] {
      // Writing past the limit raises SIGXFSZ, which by default kills the process. Ignored, it
      // lets the write fail with "File too large", the error path under test.
      signal(SIGXFSZ, SIG_IGN);
      // The limit applies to a file's size, not to the bytes added, hence the first record's size
      // in the sum.
      const rlimit lim = {before.size() + c.room, before.size() + c.room};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
      return add_AVDB_ITEM(sig.get(), 3, 4, "second", 2); /* -1: status 255 */
    });
    EXPECT_EQ(r.status, 255) << "room " << c.room;
    EXPECT_EQ(r.err, c.message) << "room " << c.room;
    // Whatever part of the record got into the file has to be taken off again. The bool comparison
    // avoids printing two databases of 131148 bytes.
    EXPECT_TRUE(read_file("avdb.bin") == before) << "file changed, room " << c.room;
  }
  /* With room for all of it, the record goes in. */
  RunResult r = run_in_child([&] {
    // The limit lies exactly at the end of the second record: a single byte more written, even for
    // a moment, would fail here.
    const rlimit lim = {before.size() + 131148, before.size() + 131148};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
    return add_AVDB_ITEM(sig.get(), 3, 4, "second", 2);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file("avdb.bin").size(), 2 * before.size());
}

TEST(AddAvdbItem, ConcurrentEnrolmentsWriteWholeRecords) {
  constexpr int kChildren = 6, kEach = 4;
  TempDir dir;
  ChdirGuard cd(dir.path);
  std::vector<pid_t> pids;
  // The children are forked directly and all started before the first wait. run_in_child waits for
  // its child, so using it here would make the enrolments take turns.
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int j = 0; j < kEach; ++j) {
        // Different for every record, as j stays below 100, and the same in all its samples: a
        // sample from another child's record, or from another one of this child, cannot go
        // unnoticed.
        const int16_t v = (int16_t)(100 * c + j);
        Gs sig = image_of(256, 256, [v](int) { return v; });
        add_AVDB_ITEM(sig.get(), c, j, ("child " + std::to_string(c)).c_str(), c);
      }
      // Leaves without running the destructors, which would delete the folder the other children
      // are still writing to.
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  const std::string db = read_file("avdb.bin");
  ASSERT_EQ(db.size(), 131148u * kChildren * kEach);
  std::vector<int> next(kChildren, 0); /* each child's records keep their order */
  for (size_t off = 0; off < db.size(); off += 131148) {
    const std::string rec = db.substr(off, 131148);
    // Byte 64 is the lowest of the subject, and the subject is the child's number. The check that
    // follows guards the index into next as well as the record.
    const int c = (unsigned char)rec[64];
    ASSERT_LT(c, kChildren) << "record at " << off;
    // The records of different children may come in any mixture, but each child's own must appear
    // in the order it made them. So the count of its records seen so far says which j this one
    // must carry.
    const int j = next[c]++;
    Gs sig = image_of(256, 256, [&](int) { return (int16_t)(100 * c + j); });
    ASSERT_TRUE(rec == encode(Rec{"child " + std::to_string(c), c, (int16_t)c, (int16_t)j, 256, 256,
                                  samples(sig.get())}))
        << "record at " << off << " is mixed";
  }
  for (int c = 0; c < kChildren; ++c) EXPECT_EQ(next[c], kEach);
}

/* A first enrolment that fails (here at a file-size limit that leaves room
 * for the message, not for the 108-byte record) leaves no avdb.bin behind,
 * empty or cut. */
TEST(AddAvdbItem, FailedFirstEnrolmentLeavesNoFile) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  Gs sig = new_image(4, 4);
  RunResult r = run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    // 60 bytes are less than the name field alone, so the very first write fails. The child's
    // error output is a file under the same limit, and its one line still fits.
    const rlimit lim = {60, 60};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
    return add_AVDB_ITEM(sig.get(), 0, 0, "first", 1);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "add_AVDB_ITEM: fwrite 1 failed: File too large\n");
  EXPECT_FALSE(file_exists("avdb.bin"));
}

/* Only a regular file is a database: a FIFO, a device, a link to one or a
 * folder in its place is refused at once, in one line, by every reader and
 * by an enrolment, and nothing waits on it (the child has 10 s). */
TEST(SpecialFiles, OnlyARegularFileIsADatabase) {
  struct Case {
    const char *what;
    // Puts the thing in the database's place. Every case starts in a fresh folder, so nothing has
    // to be removed first.
    std::function<void(const std::string &)> make;
    const char *kind; /* the message's "(it is ...)", or the error of an open */
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "a FIFO"},
      {"a link to /dev/zero",
       [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "a character device"},
      {"/dev/null", [](const std::string &p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
       "a character device"},
      {"a folder", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, "a folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ChdirGuard cd(dir.path);
    c.make("avdb.bin");
    // The shared tail of the messages; each function puts its own name before it.
    const std::string refused =
        std::string("\"avdb.bin\" is not a regular file (it is ") + c.kind + ")\n";
    const bool folder = std::string(c.kind) == "a folder";
    RunResult r = run_in_child([] {
      // Opening a FIFO for reading waits for a writer, and /dev/zero has no end. If a function
      // waited on either, SIGALRM would end the child with a status other than 255 and the test
      // would fail instead of hanging.
      alarm(10);
      Gs sig = new_image(4, 4);
      return add_AVDB_ITEM(sig.get(), 0, 0, "x", 1);
    });
    EXPECT_EQ(r.status, 255);
    /* (a folder cannot be opened for writing at all) */
    EXPECT_EQ(r.err, folder ? "add_AVDB_ITEM: fopen failed: Is a directory\n"
                            : "add_AVDB_ITEM: " + refused);
    r = run_in_child([] {
      alarm(10);
      Gs q = new_image(4, 4);
      return (int)classify_AVDB_ITEM(q.get(), 0, 0);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "classify_AVDB_ITEM: " + refused);
    EXPECT_EQ(r.out, "");
    // The third way to the file, loading the whole gallery, has to refuse it just as the other two
    // do.
    r = run_in_child([] {
      alarm(10);
      AVDB_GALLERY g;
      return load_AVDB_GALLERY("avdb.bin", &g);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "load_AVDB_GALLERY: " + refused);
  }
}

TEST(AddAvdbItem, MissingArgumentsReturnFailure) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  Gs sig = new_image(4, 4);
  // A size but no samples: this has to be caught like a null image, before anything is read
  // through it.
  GS16IMAGE no_samples = {nullptr, 4, 4};
  struct Case {
    const GS16IMAGE *gs;
    const char *name;
    const char *message;
  };
  const Case cases[] = {
      {nullptr, "x", "add_AVDB_ITEM: passed gs == NULL\n"},
      {&no_samples, "x", "add_AVDB_ITEM: passed gs == NULL\n"},
      {sig.get(), nullptr, "add_AVDB_ITEM: passed sig_ID == NULL\n"},
      {sig.get(), "", "add_AVDB_ITEM: passed an empty sig_ID\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_AVDB_ITEM(c.gs, 0, 0, c.name, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    // The arguments are checked before the file is opened; otherwise a refused call would leave an
    // empty database behind.
    EXPECT_FALSE(file_exists("avdb.bin"));
  }
}

TEST(AddAvdbItem, AnotherPathOrTheDefault) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  Gs sig = image_of(3, 2, [](int i) { return (int16_t)(1000 * i); });
  const std::string rec = encode(Rec{"w", 5, 1, 1, 3, 2, samples(sig.get())});
  EXPECT_EQ(add_AVDB_ITEM_at("elsewhere/db.bin", sig.get(), 1, 1, "w", 5), 0);
  // The same signature under the same name and subject goes in a second time: an enrolment appends
  // and does not look for duplicates.
  EXPECT_EQ(add_AVDB_ITEM_at("elsewhere/db.bin", sig.get(), 1, 1, "w", 5), 0);
  EXPECT_FALSE(file_exists("avdb.bin"));
  EXPECT_EQ(read_file("elsewhere/db.bin"), rec + rec);
  EXPECT_EQ(add_AVDB_ITEM_at(nullptr, sig.get(), 1, 1, "w", 5), 0) << "null: avdb.bin";
  EXPECT_EQ(read_file("avdb.bin"), rec);
  /* A folder that does not exist: the same message as any file that
   * cannot be opened. */
  testing::internal::CaptureStderr();
  // The missing folder is not created on the way.
  EXPECT_EQ(add_AVDB_ITEM_at("missing/db.bin", sig.get(), 1, 1, "w", 5), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "add_AVDB_ITEM: fopen failed: No such file or directory\n");
}

#if !defined(AMBULO_ASAN) /* the sanitizer reserves far more address space */
/* The address space of a forked child cut to what it uses now plus room,
 * so that one larger allocation fails. */
bool limit_memory(size_t room) {
  // The first number in statm is the process's whole address space in pages. It is read just
  // before the limit is set, so room is counted from what is in use at that moment.
  FILE *f = fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (!f || fscanf(f, "%lu", &pages) != 1) return false;
  fclose(f);
  const rlim_t lim = pages * (rlim_t)sysconf(_SC_PAGESIZE) + room;
  // The hard limit is lowered too, and an ordinary process cannot raise it again, so this is to be
  // called in a forked child only.
  const rlimit r = {lim, lim};
  return setrlimit(RLIMIT_AS, &r) == 0;
}
#endif

TEST(AddAvdbItem, OutOfMemoryReturnsFailure) {
#if defined(AMBULO_ASAN)
  GTEST_SKIP() << "the sanitizer reserves far more address space than the limit leaves";
#else
  TempDir dir;
  ChdirGuard cd(dir.path);
  Gs small = new_image(4, 4);
  ASSERT_EQ(add_AVDB_ITEM(small.get(), 0, 0, "small", 1), 0);
  const std::string before = read_file("avdb.bin");
  // Made before the fork and before the limit, so the image itself exists. With 2 MB of room left,
  // it is the record's own 8 MB buffer that cannot be had.
  Gs big = new_image(2048, 2048); /* its record takes 8 MB */
  RunResult r = run_in_child([&] {
    if (!limit_memory(2 << 20)) return 99;
    return add_AVDB_ITEM(big.get(), 0, 0, "big", 2);
  });
  EXPECT_EQ(r.status, 255) << "-1 returned";
  EXPECT_EQ(r.err, "add_AVDB_ITEM: malloc failed: Cannot allocate memory\n");
  // Running out of memory must leave the database as it was, with the small record whole.
  EXPECT_TRUE(read_file("avdb.bin") == before);
#endif
}

/* ----------------------------------------------------------------- distance */

/* The distance as a literal walk over the union window, in 64 bits. */
long reference_distance(const GS16IMAGE *a, int ax, int ay, const GS16IMAGE *b, int bx, int by) {
  // Laying the anchors over each other puts a's sample (x, y) on b's (x + offx, y + offy).
  const int offx = bx - ax, offy = by - ay;
  // The window is kept in a's coordinates and spans both images. For two images 4 wide and offx =
  // 1 it runs from -1 to 3, which is five columns.
  const int sx = std::min(0, -offx), ex = std::max(a->w - 1, b->w - 1 - offx);
  const int sy = std::min(0, -offy), ey = std::max(a->h - 1, b->h - 1 - offy);
  long d = 0;
  for (int y = sy; y <= ey; ++y)
    for (int x = sx; x <= ex; ++x) {
      const bool ina = x >= 0 && y >= 0 && x < a->w && y < a->h;
      const int xb = x + offx, yb = y + offy;
      const bool inb = xb >= 0 && yb >= 0 && xb < b->w && yb < b->h;
      // A place covered by one image only counts as that image's sample against 0, so parts that
      // stick out add to the distance rather than being left out.
      const long va = ina ? a->gs[y * a->w + x] : 0;
      const long vb = inb ? b->gs[yb * b->w + xb] : 0;
      // Each square is shifted, and so rounded down, before it is added. Shifting the sum instead
      // would give other totals: a difference of 255 adds 65025 >> 16 = 0 however often it occurs.
      if (ina || inb) d += (va - vb) * (va - vb) >> 16;
    }
  return d;
}

long distance(const GS16IMAGE *a, int ax, int ay, const GS16IMAGE *b, int bx, int by) {
  // The items only borrow the images for the call; the caller's owners still free them. The
  // const_cast is needed because the item's pointer is not const, and the measure is expected to
  // leave the samples alone.
  AVDB_ITEM A{}, B{};
  A.fullsig = const_cast<GS16IMAGE *>(a);
  A.com_x = (int16_t)ax;
  A.com_y = (int16_t)ay;
  B.fullsig = const_cast<GS16IMAGE *>(b);
  B.com_x = (int16_t)bx;
  B.com_y = (int16_t)by;
  return test_AVDB_distance(&A, &B);
}

TEST(AvdbDistance, KnownValues) {
  Gs ramp = image_of(256, 256, [](int i) { return (int16_t)(i % 32768); });
  Gs blank = new_image(256, 256);
  Gs all255 = image_of(256, 256, [](int) { return (int16_t)255; });
  Gs all256 = image_of(256, 256, [](int) { return (int16_t)256; });
  Gs all510 = image_of(256, 256, [](int) { return (int16_t)510; });
  Gs lo = image_of(1, 1, [](int) { return (int16_t)-32768; });
  Gs hi = image_of(1, 1, [](int) { return (int16_t)32767; });

  long ramp_sq = 0;
  // The expected sum rounds down sample by sample, as the measure does.
  for (int i = 0; i < 65536; ++i) ramp_sq += (long)(i % 32768) * (i % 32768) >> 16;

  EXPECT_EQ(distance(ramp.get(), 10, 20, ramp.get(), 10, 20), 0) << "self";
  // 65536 samples that each differ by 255 still come to 0, while one step more, 256, adds 1 a
  // sample. 510 squared is 260100, just under four units, and so adds 3.
  EXPECT_EQ(distance(all255.get(), 5, 5, blank.get(), 5, 5), 0) << "255 below one unit";
  EXPECT_EQ(distance(all256.get(), 0, 0, blank.get(), 0, 0), 65536);
  EXPECT_EQ(distance(all510.get(), 0, 0, blank.get(), 0, 0), 3 * 65536);
  EXPECT_EQ(distance(ramp.get(), 3, 4, blank.get(), 3, 4), ramp_sq) << "against blank";
  // The largest difference two samples can have. Its square, 4294836225, does not fit a signed
  // 32-bit integer, so a measure that multiplied in int would fail here.
  EXPECT_EQ(distance(lo.get(), 0, 0, hi.get(), 0, 0), 65534) << "65535^2 >> 16, no overflow";
  EXPECT_EQ(distance(lo.get(), 0, 0, hi.get(), 5, 0), 2 * (32768L * 32768 >> 16) - 1)
      << "apart: 32768^2 >> 16 + 32767^2 >> 16";
}

TEST(AvdbDistance, OneColumnShiftWidensTheWindow) {
  /* A is 1000 everywhere, B 2000; B's anchor one column further right, so
   * A's column x lies on B's column x + 1. */
  Gs a = image_of(4, 3, [](int) { return (int16_t)1000; });
  // Per sample 1000 squared gives 15 and 2000 squared 61. Shifted by one column the total is 45
  // for A's lone column, 183 for B's and 135 for the shared ones, together 363; with the anchors
  // equal it is 12 * 15 = 180.
  Gs b = image_of(4, 3, [](int) { return (int16_t)2000; });
  const long only_a = 3 * (1000L * 1000 >> 16);   /* A's last column */
  const long only_b = 3 * (2000L * 2000 >> 16);   /* B's first column */
  const long both = 3 * 3 * (1000L * 1000 >> 16); /* the 3 shared columns */
  EXPECT_EQ(distance(a.get(), 0, 0, b.get(), 1, 0), only_a + only_b + both);
  EXPECT_EQ(distance(a.get(), 0, 0, b.get(), 0, 0), 4 * 3 * (1000L * 1000 >> 16));
}

TEST(AvdbDistance, MatchesTheWindowWalkAndIsSymmetric) {
  // The seed is fixed, so a failing round comes back on the next run and its number is enough to
  // find it.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const int aw = 1 + rng() % 40, ah = 1 + rng() % 40, bw = 1 + rng() % 40, bh = 1 + rng() % 40;
    const bool wide = round % 3 == 0; /* now and then the full sample range */
    std::uniform_int_distribution<int> v(wide ? -32768 : 0, wide ? 32767 : 32767);
    Gs a = image_of(aw, ah, [&](int) { return (int16_t)v(rng); });
    Gs b = image_of(bw, bh, [&](int) { return (int16_t)v(rng); });
    /* Anchors from overlapping to wholly apart. */
    const int ax = rng() % 100 - 50, ay = rng() % 100 - 50, bx = rng() % 100 - 50,
              by = rng() % 100 - 50;
    // The sides are at most 40 and the anchors up to 99 apart, so the rounds include partial
    // overlap and images with a gap between them. The second comparison swaps the two: the order
    // of the arguments must not matter.
    const long want = reference_distance(a.get(), ax, ay, b.get(), bx, by);
    ASSERT_EQ(distance(a.get(), ax, ay, b.get(), bx, by), want) << "round " << round;
    ASSERT_EQ(distance(b.get(), bx, by, a.get(), ax, ay), want) << "round " << round;
  }
}

/* ----------------------------------------------------------- classification */

struct VoteCase {
  const char *what;
  std::vector<Rec> db;
  std::vector<int> ranking; /* indices into db, nearest first */
  // The subject expected to win, not an index like those in ranking.
  int result;
};

// googletest finds this by the parameter's type, so it has to stay in the same namespace as
// VoteCase. It makes a failure show the case's description instead of the struct's raw bytes.
void PrintTo(const VoteCase &c, std::ostream *os) { *os << c.what; }

class Votes : public testing::TestWithParam<VoteCase> {};

TEST_P(Votes, RankingAndResult) {
  const VoteCase &c = GetParam();
  RunResult r = classify_blank(encode(c.db));
  std::string want;
  // A distance line is expected for every record, including those that do not make the ranking.
  for (const Rec &rec : c.db)
    want += distance_line(rec.name, std::count(rec.px.begin(), rec.px.end(), 256));
  for (size_t i = 0; i < c.ranking.size(); ++i) {
    const Rec &rec = c.db[c.ranking[i]];
    want +=
        rank_line((int)i + 1, rec.name, rec.subject, std::count(rec.px.begin(), rec.px.end(), 256));
  }
  want += result_line(c.result);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "end of db reached\n");
  EXPECT_EQ(r.status, c.result & 0xff);
}

// The rules the cases pin down: the three nearest are kept and each votes for its subject; most
// votes win, and in a tie the nearest decides. In the last case the distances 0, 10 and 20 are
// kept with subjects 2, 1 and 2, so subject 2 wins by two votes and the record at 30 has no say.
const VoteCase kVotes[] = {
    {"two of three vote 1",
     {at_distance("a", 1, 10), at_distance("b", 2, 20), at_distance("c", 1, 30)},
     {0, 1, 2},
     1},
    {"the two farther outvote the nearest",
     {at_distance("a", 1, 10), at_distance("b", 2, 20), at_distance("c", 2, 30)},
     {0, 1, 2},
     2},
    {"one vote each: the nearest wins",
     {at_distance("a", 3, 10), at_distance("b", 4, 20), at_distance("c", 5, 30)},
     {0, 1, 2},
     3},
    {"file order is not distance order",
     {at_distance("c", 1, 30), at_distance("a", 1, 10), at_distance("b", 2, 20)},
     {1, 2, 0},
     1},
    {"equal distances: the later record ranks first",
     {at_distance("early", 1, 20), at_distance("late", 2, 20)},
     {1, 0},
     2},
    {"a later equal of the third replaces it",
     {at_distance("a", 1, 10), at_distance("b", 2, 20), at_distance("c", 3, 30),
      at_distance("d", 4, 30)},
     {0, 1, 3},
     1},
    {"a later equal of the nearest goes in front",
     {at_distance("a", 1, 10), at_distance("b", 2, 20), at_distance("c", 3, 30),
      at_distance("d", 4, 10)},
     {3, 0, 1},
     4},
    {"one record", {at_distance("only", 42, 5)}, {0}, 42},
    {"a fourth farther record only adds its distance line",
     {at_distance("a", 1, 10), at_distance("b", 2, 20), at_distance("c", 1, 30),
      at_distance("far", 2, 40)},
     {0, 1, 2},
     1},
    {"a nearer fourth record pushes the third out",
     {at_distance("a", 1, 10), at_distance("b", 2, 20), at_distance("c", 1, 30),
      at_distance("near", 2, 0)},
     {3, 0, 1},
     2},
};

// Runs every test of the suite over the list, the one defined further down included; a case added
// to kVotes is checked both as printed text and as a verdict.
INSTANTIATE_TEST_SUITE_P(Classify, Votes, testing::ValuesIn(kVotes));

/* The same cases through the full form, printing nothing: the verdict
 * holds what the lines say. */
TEST_P(Votes, VerdictHoldsTheRankingAndResult) {
  const VoteCase &c = GetParam();
  TempDir dir;
  write_file(dir / "db.bin", encode(c.db));
  Gs q = new_image(8, 8);
  AVDB_VERDICT v;
  // Filled with a pattern first, so a field the call leaves unset shows up as a wrong value rather
  // than as a lucky zero.
  memset((void *)&v, 0x55, sizeof v);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int rc =
      classify_AVDB_ITEM_at((dir / "db.bin").c_str(), q.get(), 0, 0, nullptr, nullptr, &v);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "end of db reached\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no lines without a stream";
  // This form returns 0 for success and puts the subject into the verdict, whereas the plain form
  // returns the subject itself.
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(v.subject, c.result);
  EXPECT_EQ(v.unknown, 0);
  EXPECT_EQ(v.compared, (int)c.db.size());
  ASSERT_EQ(v.kept, (int)c.ranking.size());
  for (int i = 0; i < v.kept; ++i) {
    const Rec &rec = c.db[c.ranking[i]];
    int votes = 0;
    // An entry's kcnt is the number of kept entries with its subject, itself included; entries of
    // the same subject all carry the same number.
    for (int j : c.ranking) votes += c.db[j].subject == rec.subject;
    EXPECT_STREQ(v.nearest[i].sig_ID, rec.name.c_str()) << i;
    EXPECT_EQ(v.nearest[i].subject_ID, rec.subject) << i;
    EXPECT_EQ(v.nearest[i].dist, std::count(rec.px.begin(), rec.px.end(), 256)) << i;
    EXPECT_EQ(v.nearest[i].kcnt, votes) << i;
    EXPECT_EQ(v.nearest[i].mirrored, 0) << i;
  }
}

/* The decision on distances alone: the matches, in file order, ranked and
 * voted on as classification does after comparing, with the nearest other
 * subject's distance followed through every change of leader. */
TEST(Decision, RanksAndVotesOnDistancesAlone) {
  // One record as the comparison would deliver it. Names are unique within a case, because the
  // checks use them to find an entry again.
  struct Seen {
    const char *name;
    int subject;
    long dist;
  };
  struct Kept {
    const char *name;
    int kcnt;
  };
  /* reject 9; and a plain bound of 10 raised to 30 by the walk's own steps
   * (3 x 10) for a clear match, at most 60 % of the other's distance. */
  DECISION_RULES r9, rc;
  r9.reject = 9;
  rc.reject = 10;
  rc.reject_steps = 3;
  rc.reject_ratio_percent = 60;
  const DECISION reject9 = make_DECISION(&r9, 2, -1), clear = make_DECISION(&rc, 2, -1);
  const long steps = 10;
  const struct {
    const char *what;
    const DECISION *rule; /* NULL: nobody is turned away (a closed set) */
    std::vector<Seen> seen;
    std::vector<Kept> kept; /* nearest first */
    int subject;
    // The smallest distance of a record whose subject is not that of the nearest one, or -1 if
    // there is none. The nearest record counts here, not the winner of the vote: with 10 for
    // subject 1 and 20 and 30 for subject 2, subject 2 wins and the other distance is 20.
    long other;
    int unknown;
  } cases[] = {
      {"nothing compared", &reject9, {}, {}, -1, -1, 0},
      {"one subject: no other",
       nullptr,
       {{"a", 1, 10}, {"b", 1, 20}, {"c", 1, 30}},
       {{"a", 3}, {"b", 3}, {"c", 3}},
       1,
       -1,
       0},
      {"two outvote the nearest",
       nullptr,
       {{"a", 1, 10}, {"b", 2, 20}, {"c", 2, 30}},
       {{"a", 1}, {"b", 2}, {"c", 2}},
       2,
       20,
       0},
      {"one vote each: the nearest",
       nullptr,
       {{"c", 5, 30}, {"b", 4, 20}, {"a", 3, 10}},
       {{"a", 1}, {"b", 1}, {"c", 1}},
       3,
       20,
       0},
      {"equal distances: the later first",
       nullptr,
       {{"a", 1, 10}, {"b", 2, 10}},
       {{"b", 1}, {"a", 1}},
       2,
       10,
       0},
      {"a nearer other subject: the old leader is the other",
       nullptr,
       {{"a", 1, 10}, {"b", 2, 30}, {"c", 2, 5}},
       {{"c", 2}, {"a", 1}, {"b", 2}},
       2,
       10,
       0},
      {"a nearer one of the leader's subject: the other stays",
       nullptr,
       {{"a", 1, 10}, {"b", 2, 20}, {"c", 1, 5}},
       {{"c", 2}, {"a", 2}, {"b", 1}},
       1,
       20,
       0},
      {"the lead changes subject twice",
       nullptr,
       {{"a", 1, 10}, {"b", 2, 5}, {"c", 1, 4}},
       {{"c", 2}, {"b", 1}, {"a", 2}},
       1,
       5,
       0},
      {"entries past the kept still count as other",
       nullptr,
       {{"a", 1, 10}, {"b", 1, 11}, {"c", 1, 12}, {"d", 2, 40}, {"e", 2, 35}},
       {{"a", 3}, {"b", 3}, {"c", 3}},
       1,
       35,
       0},
      {"a nearer fourth pushes the third out",
       nullptr,
       {{"a", 1, 10}, {"b", 2, 20}, {"c", 1, 30}, {"d", 2, 0}},
       {{"d", 2}, {"a", 1}, {"b", 2}},
       2,
       10,
       0},
      {"above reject: unknown, the vote kept",
       &reject9,
       {{"a", 1, 10}, {"b", 2, 20}, {"c", 2, 30}},
       {{"a", 1}, {"b", 2}, {"c", 2}},
       2,
       20,
       1},
      {"at reject: known", &reject9, {{"a", 1, 9}}, {{"a", 1}}, 1, -1, 0},
      {"beyond reject but clear of the other",
       &clear,
       {{"a", 1, 15}, {"c", 2, 25}},
       {{"a", 1}, {"c", 1}},
       1,
       25,
       0},
      {"beyond reject, not clear",
       &clear,
       {{"a", 1, 15}, {"c", 2, 24}},
       {{"a", 1}, {"c", 1}},
       1,
       24,
       1},
      {"nothing measured names nobody, not even with no rule",
       nullptr,
       {{"a", 1, AVDB_NO_DISTANCE}, {"b", 1, AVDB_NO_DISTANCE}},
       {{"b", 2}, {"a", 2}},
       1,
       -1,
       1},
      {"one measured distance comes first",
       nullptr,
       {{"a", 1, AVDB_NO_DISTANCE}, {"b", 2, 50}},
       {{"b", 1}, {"a", 1}},
       2,
       AVDB_NO_DISTANCE,
       0},
  };
  for (const auto &c : cases) {
    AVDB_VERDICT v;
    memset((void *)&v, 0x55, sizeof v);
    // Has to come before the first rank_match: it replaces the pattern with an empty verdict for
    // the ranking to build on.
    avdb::start_verdict(&v);
    for (const Seen &s : c.seen) {
      AVDB_MATCH m;
      memset(&m, 0, sizeof m);
      snprintf(m.sig_ID, sizeof m.sig_ID, "%s", s.name);
      m.subject_ID = s.subject;
      m.dist = s.dist;
      // Records are handed over one at a time in file order, which decides ties: of two equal
      // distances the later goes in front. The nearest other distance is followed here as well, so
      // a record outside the kept three still counts for it.
      avdb::rank_match(&v, m);
    }
    // Votes are counted once all matches are ranked, since a later record can still push an
    // earlier one out.
    avdb::vote(&v);
    const JUDGED in = avdb::judged_nearest(&v, steps);
    const DECISION closed = make_DECISION(nullptr, 0, -1);
    // With nothing kept there is nobody to turn away, so an empty comparison is not called
    // unknown. A null rule is judged by the closed one, which accepts any measured distance but
    // still refuses one that was not measured.
    const int unknown = v.kept > 0 && !judge_DECISION(c.rule ? c.rule : &closed, &in).accepted;
    EXPECT_EQ(v.compared, (int)c.seen.size()) << c.what;
    ASSERT_EQ(v.kept, (int)c.kept.size()) << c.what;
    for (int i = 0; i < v.kept; ++i) {
      // The result is used without a check for the end, so every name in kept must also stand in
      // seen.
      const Seen &s = *std::find_if(c.seen.begin(), c.seen.end(), [&](const Seen &x) {
        return strcmp(x.name, c.kept[i].name) == 0;
      });
      EXPECT_STREQ(v.nearest[i].sig_ID, s.name) << c.what << ", " << i;
      EXPECT_EQ(v.nearest[i].subject_ID, s.subject) << c.what << ", " << i;
      EXPECT_EQ(v.nearest[i].dist, s.dist) << c.what << ", " << i;
      EXPECT_EQ(v.nearest[i].kcnt, c.kept[i].kcnt) << c.what << ", " << i;
    }
    EXPECT_EQ(v.subject, c.subject) << c.what;
    EXPECT_EQ(v.other_dist, c.other) << c.what;
    EXPECT_EQ(unknown, c.unknown) << c.what;
  }
}

/* The full form prints on the stream it is given exactly what the plain
 * form prints on standard output, with no options or all-zero ones. */
TEST(Classify, LinesGoToTheGivenStreamUnchanged) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  std::string name64(64, 'L');
  // Subject 2 is nearest at 0, but subject 8 holds the next two places at 1 and 7 and wins the
  // vote. The record at 63 gets a distance line and no place in the ranking.
  write_file("avdb.bin", encode({at_distance("far.avi", 9, 63), at_distance(name64, 8, 1),
                                 at_distance("c", 8, 7), at_distance("d", 2, 0)}));
  RunResult plain = run_in_child([] {
    Gs q = new_image(8, 8);
    return (int)classify_AVDB_ITEM(q.get(), 0, 0);
  });
  ASSERT_EQ(plain.status, 8);
  ASSERT_NE(plain.out.find("most likely subject id=8\n"), std::string::npos) << plain.out;
  const AVDB_OPTIONS zero = {};
  for (const AVDB_OPTIONS *opts : {(const AVDB_OPTIONS *)nullptr, &zero}) {
    // Opened for writing anew in each round, so the second round's text is not added to the
    // first's. It is closed before it is read, as the lines may still be in its buffer.
    FILE *out = fopen("lines.txt", "w");
    ASSERT_NE(out, nullptr);
    Gs q = new_image(8, 8);
    AVDB_VERDICT v;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(classify_AVDB_ITEM_at("avdb.bin", q.get(), 0, 0, opts, out, &v), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), plain.err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    fclose(out);
    EXPECT_EQ(read_file("lines.txt"), plain.out) << (opts ? "all-zero options" : "no options");
    EXPECT_EQ(v.subject, 8);
  }
}

TEST(Classify, ExactOutputOfASmallCase) {
  std::string name64(64, 'L'); /* no terminating zero in the file */
  Rec far = at_distance("far.avi", 9, 63);
  Rec full = at_distance(name64, 8, 1);
  // A negative subject must print with its sign, so it was not read back as unsigned.
  full.subject = -5;
  // The field holds more after its first zero byte; the name ends at that zero and prints as "ab".
  Rec cut{std::string("ab\0cd", 5), 8, 0, 0, 8, 8, std::vector<int16_t>(64, 0)};
  RunResult r = classify_blank(encode({far, full, cut}));
  EXPECT_EQ(r.out,
            " distance from \"far.avi\" = 63\n"
            " distance from \"" +
                name64 +
                "\" = 1\n"
                " distance from \"ab\" = 0\n"
                "i=1: \"ab\" (8) d=0\n"
                "i=2: \"" +
                name64 +
                "\" (-5) d=1\n"
                "i=3: \"far.avi\" (9) d=63\n"
                "most likely subject id=8\n");
  EXPECT_EQ(r.err, "end of db reached\n");
  EXPECT_EQ(r.status, 8);
}

/* A name prints with its control characters escaped and every other byte
 * as it is, so that a name without them prints as it always did. */
TEST(Names, ControlCharactersAreEscapedAndNothingElse) {
  // Input first, expected text second. A backslash already in the name is not doubled, so the
  // printed form is for reading and cannot always be turned back into the stored name.
  const std::pair<std::string, std::string> cases[] = {
      {"s1w1.mp4", "s1w1.mp4"},
      {"dir/with space/\"quoted\" \\back", "dir/with space/\"quoted\" \\back"},
      {"a\nmost likely subject id=7", "a\\nmost likely subject id=7"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {"del\x7f", "del\\x7f"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"}, /* UTF-8 kept */
      {"latin-1 caf\xE9", "latin-1 caf\xE9"},                 /* a byte of no sequence kept */
      {"c1 \xC2\x9B[31m", "c1 \\xc2\\x9b[31m"},                /* U+009B, a control */
      {"raw c1 \x9B[31m", "raw c1 \\x9b[31m"},                 /* ... as one byte */
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(printable_name(in), out) << in;
}

/* A stored name cannot forge a line of the classification's output, in the
 * original form too: the record named with a newline and a result line
 * prints on its own lines, the answer line once. */
TEST(Names, AStoredNameCannotForgeALine) {
  // The name carries a whole result line for subject 7 and then the terminal sequence that moves
  // the cursor up a line. Printed raw, the first would look like an answer and the second could
  // overwrite one.
  const std::string evil = "a\nmost likely subject id=7\n\x1b[1A";
  RunResult r = classify_blank(encode({at_distance(evil, 3, 2), at_distance("b", 4, 9)}));
  const std::string shown = "a\\nmost likely subject id=7\\n\\x1b[1A";
  EXPECT_EQ(r.out, distance_line(shown, 2) + distance_line("b", 9) + rank_line(1, shown, 3, 2) +
                       rank_line(2, "b", 4, 9) + result_line(3));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.status, 3);
}

TEST(Classify, EnrolledSignatureIsFoundAgain) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  // Samples over the whole 16-bit range, so a sign lost on the way to the file or back would give
  // a distance other than 0.
  Gs mine = image_of(256, 256, [](int i) { return (int16_t)((i * 7919) % 65536 - 32768); });
  Gs other = image_of(256, 256, [](int i) { return (int16_t)(i % 300); });
  add_AVDB_ITEM(other.get(), 120, 240, "other", 3);
  add_AVDB_ITEM(mine.get(), -3, 300, "mine", 11);
  // The query has the same anchor as the record; with another one the two would be compared
  // shifted and not match exactly.
  RunResult r = run_in_child([&] { return (int)classify_AVDB_ITEM(mine.get(), -3, 300); });
  const long d_other = reference_distance(other.get(), 120, 240, mine.get(), -3, 300);
  ASSERT_GT(d_other, 0);
  EXPECT_EQ(r.out, distance_line("other", d_other) + distance_line("mine", 0) +
                       rank_line(1, "mine", 11, 0) + rank_line(2, "other", 3, d_other) +
                       result_line(11));
  EXPECT_EQ(r.status, 11);
}

TEST(Classify, EmptyDatabase) {
  RunResult r = classify_blank("");
  // An empty file is a valid database: the run succeeds and prints its result line with -1. A
  // missing file, in the next test, fails and prints none, though both children end with status
  // 255.
  EXPECT_EQ(r.out, result_line(-1));
  EXPECT_EQ(r.err, "end of db reached\n");
  EXPECT_EQ(r.status, 255);
}

TEST(Classify, MissingDatabaseReturnsFailure) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  Gs q = new_image(8, 8);
  RunResult r = run_in_child([&] { return (int)classify_AVDB_ITEM(q.get(), 0, 0); });
  EXPECT_EQ(r.status, 255) << "-1 returned";
  EXPECT_EQ(r.err, "classify_AVDB_ITEM: fopen failed: No such file or directory\n");
  EXPECT_EQ(r.out, "") << "no result line after the failure";
  // The full form must fail with the same message and, though it was given a stream, print nothing
  // on it.
  r = run_in_child([&] {
    AVDB_VERDICT v;
    return classify_AVDB_ITEM_at("avdb.bin", q.get(), 0, 0, nullptr, stdout, &v);
  });
  EXPECT_EQ(r.status, 255) << "-1 returned";
  EXPECT_EQ(r.err, "classify_AVDB_ITEM: fopen failed: No such file or directory\n");
  EXPECT_EQ(r.out, "");
}

TEST(Classify, FileCutInsideTheLastRecord) {
  const Rec first = at_distance("first", 6, 4);
  const std::string whole = encode(first);
  Rec last = at_distance("last", 7, 1);
  const std::string tail = encode(last);
  // Tries a cut after every possible number of bytes from 0 to 203. field is the read that comes
  // up short: 65 bytes end inside the subject, read 2, and 76 leave the samples, read 7, with
  // nothing.
  for (size_t k = 0; k < tail.size(); ++k) {
    const int field = k < 64   ? 1
                      : k < 68 ? 2
                      : k < 70 ? 3
                      : k < 72 ? 4
                      : k < 74 ? 5
                      : k < 76 ? 6
                               : 7;
    RunResult r = classify_blank(whole + tail.substr(0, k));
    EXPECT_EQ(r.out, distance_line("first", 4) + rank_line(1, "first", 6, 4) + result_line(6))
        << "cut at " << k;
    // A file that ends inside the name is taken as a plain end of the database, without a
    // complaint. From the subject on the cut is reported. The whole record before it is classified
    // either way.
    if (field == 1)
      EXPECT_EQ(r.err, "end of db reached\n") << "cut at " << k;
    else
      EXPECT_EQ(r.err.rfind("classify_AVDB_ITEM: fread " + std::to_string(field) + " failed: ", 0),
                0u)
          << "cut at " << k << ": " << r.err;
    EXPECT_EQ(r.status, 6);
  }
}

TEST(Classify, RecordsOfZeroSizeAreSkipped) {
  Rec a = at_distance("a", 1, 10);
  // One side of 0 is enough for a record without samples. No sample bytes follow its header, so
  // the next record starts 76 bytes on, and b can be found only if both were stepped over
  // correctly.
  Rec flat{"flat", 9, 0, 0, 0, 480, {}};
  Rec thin{"thin", 9, 0, 0, 640, 0, {}};
  Rec b = at_distance("b", 2, 3);
  RunResult r = classify_blank(encode({a, flat, thin, b}));
  EXPECT_EQ(r.out, distance_line("a", 10) + distance_line("b", 3) + rank_line(1, "b", 2, 3) +
                       rank_line(2, "a", 1, 10) + result_line(2));
  EXPECT_EQ(r.err,
            "classify_AVDB_ITEM: skipping record \"flat\" of size 0 x 480\n"
            "classify_AVDB_ITEM: skipping record \"thin\" of size 640 x 0\n"
            "end of db reached\n");
}

/* A record claiming 65535 x 65535 samples (8.6 GB) after a whole one is no
 * record a crash cut short: the file is damaged, nothing of it is
 * classified, and no image is made for the size it claims. */
/* A long run of records of size 0 (each a whole 76-byte record) is passed
 * over with a few lines, then a count, not a line each. */
TEST(Classify, ARunOfEmptyRecordsIsCountedNotListed) {
  std::vector<Rec> recs(10000, Rec{"flat", 9, 0, 0, 0, 480, {}});
  recs.push_back(at_distance("b", 2, 3));
  RunResult r = classify_blank(encode(recs));
  std::string skipped;
  // The first eight are named and the other 10000 - 8 = 9992 counted in one line.
  for (int i = 0; i < 8; ++i)
    skipped += "classify_AVDB_ITEM: skipping record \"flat\" of size 0 x 480\n";
  EXPECT_EQ(r.err, skipped +
                       "classify_AVDB_ITEM: skipped 9992 more records of size 0\n"
                       "end of db reached\n");
  EXPECT_EQ(r.out, distance_line("b", 3) + rank_line(1, "b", 2, 3) + result_line(2));
}

TEST(Classify, HugeDeclaredSizeIsDamage) {
  Rec a = at_distance("a", 1, 10);
  // Declares far more than it holds: 65535 * 65535 * 2 = 8589672450 bytes, against five samples,
  // or 10 bytes.
  Rec huge{"huge", 2, 0, 0, 65535, 65535, std::vector<int16_t>(5, 1)};
  TempDir dir;
  ChdirGuard cd(dir.path);
  write_file("avdb.bin", encode({a, huge}));
  RunResult r = run_in_child([] {
#if !defined(AMBULO_ASAN) /* the sanitiser reserves far more address space */
    /* Far less address space than the declared samples would take. */
    const rlimit lim = {1ul << 30, 1ul << 30};
    // Set in the child alone, to 1 GB, well below the declared size: an attempt to allocate the
    // image would fail and give another message.
    if (setrlimit(RLIMIT_AS, &lim) != 0) return 99;
#endif
    Gs q = new_image(8, 8);
    return (int)classify_AVDB_ITEM(q.get(), 0, 0);
  });
  // Unlike a record cut short, this one stops the classification altogether: the whole record
  // before it is not compared either, and no result line appears.
  EXPECT_EQ(r.out, "") << "nothing classified";
  EXPECT_EQ(r.err,
            "classify_AVDB_ITEM: \"avdb.bin\" is damaged at byte 204, after 1 whole record: it "
            "declares 65535 x 65535 samples (8589672450 bytes), the file holds 10 more, and no "
            "crash leaves such a record: more than 16777216 samples (fields 5 and 6) (\"ambulo "
            "repair\" keeps its whole records)\n");
  EXPECT_EQ(r.status, 255);
}

/* A torn record is reported with its offset and the reason; the whole
 * records before it are classified and no distance is printed for it. */
TEST(Classify, TornRecordIsReportedWithItsOffset) {
  const std::string first = encode(at_distance("first", 6, 4)); /* 204 bytes */
  // The offset in all the messages below is the length of this first record.
  ASSERT_EQ(first.size(), 204u);
  const std::string last = encode(at_distance("last", 7, 1));
  struct Case {
    const char *what;
    std::string tail;
    const char *message;
  };
  const Case cases[] = {
      {"cut in the subject", last.substr(0, 66),
       "classify_AVDB_ITEM: fread 2 failed: record at byte 204 runs past the end of the file: "
       "the file ends 66 bytes into its 76-byte header\n"},
      {"cut in the anchor", last.substr(0, 69),
       "classify_AVDB_ITEM: fread 3 failed: record at byte 204 runs past the end of the file: "
       "the file ends 69 bytes into its 76-byte header\n"},
      {"cut in the height", last.substr(0, 75),
       "classify_AVDB_ITEM: fread 6 failed: record at byte 204 runs past the end of the file: "
       "the file ends 75 bytes into its 76-byte header\n"},
      {"header only", last.substr(0, 76),
       "classify_AVDB_ITEM: fread 7 failed: record at byte 204 runs past the end of the file: "
       "it declares 8 x 8 samples (128 bytes), the file holds 0 more\n"},
      {"cut in the samples", last.substr(0, 76 + 127),
       "classify_AVDB_ITEM: fread 7 failed: record at byte 204 runs past the end of the file: "
       "it declares 8 x 8 samples (128 bytes), the file holds 127 more\n"},
  };
  // The cut record is reported, but the answer still comes from the whole record before it, and
  // the status is its subject rather than a failure.
  for (const Case &c : cases) {
    RunResult r = classify_blank(first + c.tail);
    EXPECT_EQ(r.err, c.message) << c.what;
    EXPECT_EQ(r.out, distance_line("first", 4) + rank_line(1, "first", 6, 4) + result_line(6))
        << c.what;
    EXPECT_EQ(r.status, 6) << c.what;
  }
}

TEST(Classify, OutOfMemoryReturnsFailure) {
#if defined(AMBULO_ASAN)
  GTEST_SKIP() << "the sanitizer reserves far more address space than the limit leaves";
#else
  /* The 8 MB of samples are written in small pieces: a large block freed
   * before the fork could be handed out again under the limit. */
  TempDir dir;
  ChdirGuard cd(dir.path);
  // The big record is written as a header only; its 8 MB follow below as 128 blocks of 65536 zero
  // bytes. A sound record comes after it, so a reader that skipped the big one and went on would
  // print a distance for b.
  write_file("avdb.bin", encode({at_distance("a", 1, 10), Rec{"big", 3, 0, 0, 2048, 2048, {}}}));
  {
    FILE *f = fopen("avdb.bin", "ab");
    ASSERT_NE(f, nullptr);
    const std::vector<char> zeros(1 << 16, 0);
    for (int i = 0; i < 2 * 2048 * 2048 / (1 << 16); ++i)
      ASSERT_EQ(fwrite(zeros.data(), 1, zeros.size(), f), zeros.size());
    const std::string b = encode(at_distance("b", 2, 3));
    ASSERT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
    fclose(f);
  }
  RunResult r = run_in_child([] {
    Gs q = new_image(8, 8);
    // Called after the query has been made, so the limit falls on the reading of the database and
    // not on the test's own image.
    if (!limit_memory(2 << 20)) return 99;
    AVDB_VERDICT v;
    return classify_AVDB_ITEM_at(nullptr, q.get(), 0, 0, nullptr, stdout, &v);
  });
  EXPECT_EQ(r.status, 255) << "-1 returned";
  EXPECT_EQ(r.err,
            "create_image: malloc2 failed: Cannot allocate memory\n"
            "classify_AVDB_ITEM: malloc failed: Cannot allocate memory\n");
  // The first record had been compared and its line printed when the allocation failed; that line
  // stays, but no answer is given on part of the database.
  EXPECT_EQ(r.out, distance_line("a", 10)) << "no ranking or result after the failure";
#endif
}

TEST(Classify, MissingQueryReturnsFailure) {
  TempDir dir;
  write_file(dir / "avdb.bin", encode({at_distance("a", 1, 10)}));
  GS16IMAGE no_samples = {nullptr, 8, 8};
  // The casts give both elements one type, which the braced list needs to be deduced.
  for (const GS16IMAGE *q : {(const GS16IMAGE *)nullptr, (const GS16IMAGE *)&no_samples}) {
    AVDB_VERDICT v;
    testing::internal::CaptureStderr();
    EXPECT_EQ(classify_AVDB_ITEM_at((dir / "avdb.bin").c_str(), q, 0, 0, nullptr, nullptr, &v), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "classify_AVDB_ITEM: passed gs == NULL\n");
    // v was not set before the call, so these values must come from it: even a refused call leaves
    // a verdict that names nobody and has compared nothing.
    EXPECT_EQ(v.subject, -1);
    EXPECT_EQ(v.compared, 0);
  }
}

}  // namespace
