/* Signature database: the byte layout of enrolled records, appends that fail
 * part-way or run concurrently, the distance measure against a literal
 * window-walking reference, and classification output (ranking, votes,
 * tie-breaks, end-of-file and damaged-file messages) on databases written
 * byte by byte in the tests. */
#include "avdb.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"

namespace {


Gs new_image(int w, int h) { return Gs(create_GS16IMAGE(w, h)); }

/* An image whose sample i is f(i). */
Gs image_of(int w, int h, const std::function<Sint16(int)> &f) {
  Gs img = new_image(w, h);
  for (int i = 0; i < w * h; ++i) img->gs[i] = f(i);
  return img;
}

std::vector<Sint16> samples(const GS16IMAGE *img) {
  return std::vector<Sint16>(img->gs, img->gs + img->w * img->h);
}

/* Runs fn in a forked child with standard output and error captured; the
 * child's status is fn's result (0..255), or the status it exits with. */
RunResult run_in_child(const std::function<int()> &fn) {
  TempDir tmp;
  const std::string out = tmp / "out", err = tmp / "err";
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    const int r = fn();
    fflush(nullptr);
    _exit(r & 0xff);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  RunResult r;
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
  uint16_t w, h;
  std::vector<Sint16> px; /* w * h of them for a whole record */
};

void le(std::string &s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += (char)(v >> (8 * i) & 0xff);
}

std::string encode(const Rec &r) {
  std::string s = r.name.substr(0, 64);
  s.resize(64, '\0');
  le(s, (uint32_t)r.subject, 4);
  le(s, (uint16_t)r.com_x, 2);
  le(s, (uint16_t)r.com_y, 2);
  le(s, r.w, 2);
  le(s, r.h, 2);
  for (Sint16 v : r.px) le(s, (uint16_t)v, 2);
  return s;
}

std::string encode(const std::vector<Rec> &recs) {
  std::string s;
  for (const Rec &r : recs) s += encode(r);
  return s;
}

/* An 8 x 8 record whose distance to a blank 8 x 8 query with the same
 * anchor is exactly dist: dist samples of 256, each adding 256^2 >> 16 = 1. */
Rec at_distance(const std::string &name, int subject, int dist) {
  Rec r{name, subject, 0, 0, 8, 8, std::vector<Sint16>(64, 0)};
  for (int i = 0; i < dist; ++i) r.px[i] = 256;
  return r;
}

/* Classifies a blank 8 x 8 query against the given database file contents
 * in a child; its status is the returned subject cut to 8 bits. */
RunResult classify_blank(const std::string &db) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  write_file("avdb.bin", db);
  return run_in_child([] {
    Gs q = new_image(8, 8);
    return (int)classify_AVDB_ITEM(q.get(), 0, 0);
  });
}

std::string distance_line(const std::string &name, long d) {
  return " distance from \"" + name + "\" = " + std::to_string(d) + "\n";
}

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

  Gs sig = image_of(256, 256, [](int i) { return (Sint16)(i * 37 - 20000); });
  add_AVDB_ITEM(sig.get(), -3, 300, "walk01.avi", 7);
  const std::string one = read_file("avdb.bin");
  ASSERT_EQ(one.size(), 131148u);
  EXPECT_EQ(one.substr(0, 64), std::string("walk01.avi") + std::string(54, '\0'));
  EXPECT_EQ(one.substr(64, 4), std::string("\x07\x00\x00\x00", 4));
  EXPECT_EQ(one.substr(68, 4), "\xFD\xFF\x2C\x01");
  EXPECT_EQ(one.substr(72, 4), std::string("\x00\x01\x00\x01", 4));
  EXPECT_EQ(one, encode(Rec{"walk01.avi", 7, -3, 300, 256, 256, samples(sig.get())}));

  const std::string name70 = std::string(63, 'n') + "Zabcdef";
  ASSERT_EQ(name70.size(), 70u);
  Gs small = image_of(3, 2, [](int i) { return (Sint16)(i == 0 ? -32768 : 32767 - i); });
  add_AVDB_ITEM(small.get(), 70000, -1, name70.c_str(), -2);
  const std::string two = read_file("avdb.bin");
  ASSERT_EQ(two.size(), 131148u + 76 + 12);
  EXPECT_EQ(two.substr(0, one.size()), one) << "the first record was rewritten";
  const std::string rec2 = two.substr(one.size());
  EXPECT_EQ(rec2.substr(0, 64), name70.substr(0, 64)) << "name cut to 64, no zero";
  EXPECT_EQ(rec2.substr(68, 4), "\x70\x11\xFF\xFF") << "anchor cut to 16 bits";
  EXPECT_EQ(rec2,
            encode(Rec{name70.substr(0, 64), -2, (int16_t)70000, -1, 3, 2, samples(small.get())}));
}

TEST(AddAvdbItem, UnopenableDatabaseEndsTheProgram) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  ASSERT_EQ(mkdir("avdb.bin", 0755), 0); /* root ignores permissions, not this */
  Gs sig = new_image(4, 4);
  EXPECT_EXIT(add_AVDB_ITEM(sig.get(), 0, 0, "x", 1), testing::ExitedWithCode(255),
              "^add_AVDB_ITEM: fopen failed: ");
}

TEST(AddAvdbItem, AppendFailingPartWayLeavesTheFileAsItWas) {
  struct Cut {
    rlim_t room; /* bytes the new record may add before the size limit */
    const char *message;
  };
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
  Gs sig = image_of(256, 256, [](int i) { return (Sint16)i; });
  add_AVDB_ITEM(sig.get(), 1, 2, "first", 1);
  const std::string before = read_file("avdb.bin");
  for (const Cut &c : cuts) {
    RunResult r = run_in_child([&] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lim = {before.size() + c.room, before.size() + c.room};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
      add_AVDB_ITEM(sig.get(), 3, 4, "second", 2);
      return 0;
    });
    EXPECT_EQ(r.status, 255) << "room " << c.room;
    EXPECT_EQ(r.err, c.message) << "room " << c.room;
    EXPECT_TRUE(read_file("avdb.bin") == before) << "file changed, room " << c.room;
  }
  /* With room for all of it, the record goes in. */
  RunResult r = run_in_child([&] {
    const rlimit lim = {before.size() + 131148, before.size() + 131148};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
    add_AVDB_ITEM(sig.get(), 3, 4, "second", 2);
    return 0;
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
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int j = 0; j < kEach; ++j) {
        const Sint16 v = (Sint16)(100 * c + j);
        Gs sig = image_of(256, 256, [v](int) { return v; });
        add_AVDB_ITEM(sig.get(), c, j, ("child " + std::to_string(c)).c_str(), c);
      }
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
    const int c = (unsigned char)rec[64];
    ASSERT_LT(c, kChildren) << "record at " << off;
    const int j = next[c]++;
    Gs sig = image_of(256, 256, [&](int) { return (Sint16)(100 * c + j); });
    ASSERT_TRUE(rec == encode(Rec{"child " + std::to_string(c), c, (int16_t)c, (int16_t)j, 256, 256,
                                  samples(sig.get())}))
        << "record at " << off << " is mixed";
  }
  for (int c = 0; c < kChildren; ++c) EXPECT_EQ(next[c], kEach);
}

/* ----------------------------------------------------------------- distance */

/* The distance as a literal walk over the union window, in 64 bits. */
long reference_distance(const GS16IMAGE *a, int ax, int ay, const GS16IMAGE *b, int bx, int by) {
  const int offx = bx - ax, offy = by - ay;
  const int sx = std::min(0, -offx), ex = std::max(a->w - 1, b->w - 1 - offx);
  const int sy = std::min(0, -offy), ey = std::max(a->h - 1, b->h - 1 - offy);
  long d = 0;
  for (int y = sy; y <= ey; ++y)
    for (int x = sx; x <= ex; ++x) {
      const bool ina = x >= 0 && y >= 0 && x < a->w && y < a->h;
      const int xb = x + offx, yb = y + offy;
      const bool inb = xb >= 0 && yb >= 0 && xb < b->w && yb < b->h;
      const long va = ina ? a->gs[y * a->w + x] : 0;
      const long vb = inb ? b->gs[yb * b->w + xb] : 0;
      if (ina || inb) d += (va - vb) * (va - vb) >> 16;
    }
  return d;
}

long distance(const GS16IMAGE *a, int ax, int ay, const GS16IMAGE *b, int bx, int by) {
  AVDB_ITEM A{}, B{};
  A.fullsig = const_cast<GS16IMAGE *>(a);
  A.com_x = (Sint16)ax;
  A.com_y = (Sint16)ay;
  B.fullsig = const_cast<GS16IMAGE *>(b);
  B.com_x = (Sint16)bx;
  B.com_y = (Sint16)by;
  return test_AVDB_distance(&A, &B);
}

TEST(AvdbDistance, KnownValues) {
  Gs ramp = image_of(256, 256, [](int i) { return (Sint16)(i % 32768); });
  Gs blank = new_image(256, 256);
  Gs all255 = image_of(256, 256, [](int) { return (Sint16)255; });
  Gs all256 = image_of(256, 256, [](int) { return (Sint16)256; });
  Gs all510 = image_of(256, 256, [](int) { return (Sint16)510; });
  Gs lo = image_of(1, 1, [](int) { return (Sint16)-32768; });
  Gs hi = image_of(1, 1, [](int) { return (Sint16)32767; });

  long ramp_sq = 0;
  for (int i = 0; i < 65536; ++i) ramp_sq += (long)(i % 32768) * (i % 32768) >> 16;

  EXPECT_EQ(distance(ramp.get(), 10, 20, ramp.get(), 10, 20), 0) << "self";
  EXPECT_EQ(distance(all255.get(), 5, 5, blank.get(), 5, 5), 0) << "255 below one unit";
  EXPECT_EQ(distance(all256.get(), 0, 0, blank.get(), 0, 0), 65536);
  EXPECT_EQ(distance(all510.get(), 0, 0, blank.get(), 0, 0), 3 * 65536);
  EXPECT_EQ(distance(ramp.get(), 3, 4, blank.get(), 3, 4), ramp_sq) << "against blank";
  EXPECT_EQ(distance(lo.get(), 0, 0, hi.get(), 0, 0), 65534) << "65535^2 >> 16, no overflow";
  EXPECT_EQ(distance(lo.get(), 0, 0, hi.get(), 5, 0), 2 * (32768L * 32768 >> 16) - 1)
      << "apart: 32768^2 >> 16 + 32767^2 >> 16";
}

TEST(AvdbDistance, OneColumnShiftWidensTheWindow) {
  /* A is 1000 everywhere, B 2000; B's anchor one column further right, so
   * A's column x lies on B's column x + 1. */
  Gs a = image_of(4, 3, [](int) { return (Sint16)1000; });
  Gs b = image_of(4, 3, [](int) { return (Sint16)2000; });
  const long only_a = 3 * (1000L * 1000 >> 16);   /* A's last column */
  const long only_b = 3 * (2000L * 2000 >> 16);   /* B's first column */
  const long both = 3 * 3 * (1000L * 1000 >> 16); /* the 3 shared columns */
  EXPECT_EQ(distance(a.get(), 0, 0, b.get(), 1, 0), only_a + only_b + both);
  EXPECT_EQ(distance(a.get(), 0, 0, b.get(), 0, 0), 4 * 3 * (1000L * 1000 >> 16));
}

TEST(AvdbDistance, MatchesTheWindowWalkAndIsSymmetric) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const int aw = 1 + rng() % 40, ah = 1 + rng() % 40, bw = 1 + rng() % 40, bh = 1 + rng() % 40;
    const bool wide = round % 3 == 0; /* now and then the full sample range */
    std::uniform_int_distribution<int> v(wide ? -32768 : 0, wide ? 32767 : 32767);
    Gs a = image_of(aw, ah, [&](int) { return (Sint16)v(rng); });
    Gs b = image_of(bw, bh, [&](int) { return (Sint16)v(rng); });
    /* Anchors from overlapping to wholly apart. */
    const int ax = rng() % 100 - 50, ay = rng() % 100 - 50, bx = rng() % 100 - 50,
              by = rng() % 100 - 50;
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
  int result;
};

void PrintTo(const VoteCase &c, std::ostream *os) { *os << c.what; }

class Votes : public testing::TestWithParam<VoteCase> {};

TEST_P(Votes, RankingAndResult) {
  const VoteCase &c = GetParam();
  RunResult r = classify_blank(encode(c.db));
  std::string want;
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

INSTANTIATE_TEST_SUITE_P(Classify, Votes, testing::ValuesIn(kVotes));

TEST(Classify, ExactOutputOfASmallCase) {
  std::string name64(64, 'L'); /* no terminating zero in the file */
  Rec far = at_distance("far.avi", 9, 63);
  Rec full = at_distance(name64, 8, 1);
  full.subject = -5;
  Rec cut{std::string("ab\0cd", 5), 8, 0, 0, 8, 8, std::vector<Sint16>(64, 0)};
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

TEST(Classify, EnrolledSignatureIsFoundAgain) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  Gs mine = image_of(256, 256, [](int i) { return (Sint16)((i * 7919) % 65536 - 32768); });
  Gs other = image_of(256, 256, [](int i) { return (Sint16)(i % 300); });
  add_AVDB_ITEM(other.get(), 120, 240, "other", 3);
  add_AVDB_ITEM(mine.get(), -3, 300, "mine", 11);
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
  EXPECT_EQ(r.out, result_line(-1));
  EXPECT_EQ(r.err, "end of db reached\n");
  EXPECT_EQ(r.status, 255);
}

TEST(Classify, MissingDatabaseEndsTheProgram) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  Gs q = new_image(8, 8);
  EXPECT_EXIT(classify_AVDB_ITEM(q.get(), 0, 0), testing::ExitedWithCode(255),
              "^classify_AVDB_ITEM: fopen failed: No such file or directory\n$");
}

TEST(Classify, FileCutInsideTheLastRecord) {
  const Rec first = at_distance("first", 6, 4);
  const std::string whole = encode(first);
  Rec last = at_distance("last", 7, 1);
  const std::string tail = encode(last);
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

TEST(Classify, HugeDeclaredSizeIsATruncatedRecord) {
  Rec a = at_distance("a", 1, 10);
  Rec huge{"huge", 2, 0, 0, 65535, 65535, std::vector<Sint16>(5, 1)}; /* 8.6 GB declared */
  TempDir dir;
  ChdirGuard cd(dir.path);
  write_file("avdb.bin", encode({a, huge}));
  RunResult r = run_in_child([] {
#if !defined(AMBULO_ASAN) /* the sanitiser reserves far more address space */
    /* Far less address space than the declared samples would take. */
    const rlimit lim = {1ul << 30, 1ul << 30};
    if (setrlimit(RLIMIT_AS, &lim) != 0) return 99;
#endif
    Gs q = new_image(8, 8);
    return (int)classify_AVDB_ITEM(q.get(), 0, 0);
  });
  EXPECT_EQ(r.out, distance_line("a", 10) + rank_line(1, "a", 1, 10) + result_line(1));
  EXPECT_EQ(r.err.rfind("classify_AVDB_ITEM: fread 7 failed: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("create_image"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 1);
}

}  // namespace
