/* The signature database as a crash leaves it: a file cut inside its last
 * record at every offset (as a process killed during its write leaves it),
 * enrolling processes killed with SIGKILL at random moments, queries that
 * run while other processes enrol, and a torn record that cannot be cut
 * off. After each, the database holds whole records only, every enrolment
 * that reported success is in it, and a query finds them all. */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "avdb.h"
#include "avdb_enrol.h"
#include "testutil.h"

namespace {

using Clock = std::chrono::steady_clock;

/* A fresh folder in memory (/dev/shm) when it has room, else under /tmp,
 * removed at scope end. A killed process leaves the file as the page cache
 * holds it, whatever the disk below; in memory the syncs cost nothing, so
 * the tests that run many enrolments spend their time on the kills and
 * queries rather than on waiting for the disk. */
struct ScratchDir {
  std::string path;
  ScratchDir() {
    struct statvfs fs;
    const bool room =
        statvfs("/dev/shm", &fs) == 0 && (uint64_t)fs.f_bavail * fs.f_frsize > (1ull << 30);
    std::string tmpl = std::string(room ? "/dev/shm" : "/tmp") + "/ambulo-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void le(std::string &s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += (char)(v >> (8 * i) & 0xff);
}

/* A signature to enrol and the record it must become, encoded here. */
struct Sig {
  Gs img;
  int x, y;
  std::string name;
  int subject;
  std::string bytes;
};

Sig make_sig(int w, int h, int seed, const std::string &name, int subject, int x, int y) {
  Sig s{gs_image(w, h), x, y, name, subject, {}};
  std::mt19937 rng(seed);
  for (int i = 0; i < w * h; ++i) s.img->gs[i] = (int16_t)(rng() % 32768);
  s.bytes = name;
  s.bytes.resize(64, '\0');
  le(s.bytes, (uint32_t)subject, 4);
  le(s.bytes, (uint16_t)x, 2);
  le(s.bytes, (uint16_t)y, 2);
  le(s.bytes, (uint16_t)w, 2);
  le(s.bytes, (uint16_t)h, 2);
  for (int i = 0; i < w * h; ++i) le(s.bytes, (uint16_t)s.img->gs[i], 2);
  return s;
}

/* A record of width 0: 76 bytes, no samples, skipped by queries. */
std::string flat_record(const std::string &name) {
  std::string s = name;
  s.resize(64, '\0');
  le(s, 9, 4);
  le(s, 0, 4);
  le(s, 0, 2);
  le(s, 480, 2);
  return s;
}

int enrol(const std::string &db, const Sig &s, std::string *err) {
  testing::internal::CaptureStderr();
  const int rc = add_AVDB_ITEM_at(db.c_str(), s.img.get(), s.x, s.y, s.name.c_str(), s.subject);
  *err = testing::internal::GetCapturedStderr();
  return rc;
}

/* A query that prints nothing but what goes to standard error. */
AVDB_VERDICT query(const std::string &db, const Sig &s, std::string *err) {
  AVDB_VERDICT v;
  memset((void *)&v, 0x55, sizeof v);
  testing::internal::CaptureStderr();
  const int rc = classify_AVDB_ITEM_at(db.c_str(), s.img.get(), s.x, s.y, nullptr, nullptr, &v);
  *err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0) << *err;
  return v;
}

std::string removal_message(size_t bytes, size_t at, const std::string &db) {
  return "add_AVDB_ITEM: removed a torn record of " + std::to_string(bytes) + " bytes at byte " +
         std::to_string(at) + " of \"" + db + "\"\n";
}

/* Whole records (two signatures around a record of size 0), then the file
 * cut k bytes into the next record, as a crash leaves it; then an
 * enrolment and a query by the new signature. Returns false at the first
 * failed check, so that a broken build stops after one cut. */
bool enrol_after_cut(const std::string &db, const std::vector<const Sig *> &whole,
                     const std::string &torn, size_t k, const Sig &next) {
  std::string before;
  for (const Sig *s : whole) before += s == nullptr ? flat_record("flat") : s->bytes;
  write_file(db, before + torn.substr(0, k));
  std::string err;
  EXPECT_EQ(enrol(db, next, &err), 0) << err;
  EXPECT_EQ(err, k ? removal_message(k, before.size(), db) : "");
  const std::string after = read_file(db);
  EXPECT_TRUE(after == before + next.bytes)
      << "file of " << after.size() << " bytes, want " << before.size() + next.bytes.size();

  const AVDB_VERDICT v = query(db, next, &err);
  std::string skipped;
  for (const Sig *s : whole)
    if (s == nullptr) skipped += "classify_AVDB_ITEM: skipping record \"flat\" of size 0 x 480\n";
  EXPECT_EQ(err, skipped + "end of db reached\n");
  int signatures = 1;
  for (const Sig *s : whole) signatures += s != nullptr;
  EXPECT_EQ(v.compared, signatures) << "every whole record and the new one";
  EXPECT_GE(v.kept, 1);
  EXPECT_STREQ(v.nearest[0].sig_ID, next.name.c_str());
  EXPECT_EQ(v.nearest[0].dist, 0);
  EXPECT_EQ(v.subject, next.subject);
  return !testing::Test::HasFailure();
}

TEST(TornRecord, CutAtEveryOffsetOfASmallRecord) {
  TempDir dir;
  const std::string db = dir / "avdb.bin";
  const Sig a = make_sig(16, 8, 1, "a", 1, 3, 4);
  const Sig b = make_sig(5, 7, 2, "b", 2, 0, 0);
  const Sig torn = make_sig(16, 8, 3, "torn", 3, 8, 2);
  const Sig next = make_sig(16, 8, 4, "next", 4, 8, 1);
  int cuts = 0;
  for (size_t k = 0; k < torn.bytes.size(); ++k, ++cuts)
    ASSERT_TRUE(enrol_after_cut(db, {&a, nullptr, &b}, torn.bytes, k, next)) << "cut at " << k;
  RecordProperty("cut_points", cuts);
  printf("cut points tried: %d (every offset of a %zu-byte record)\n", cuts, torn.bytes.size());
}

TEST(TornRecord, CutInsideAFullSizeRecord) {
  ScratchDir dir;
  const std::string db = dir / "avdb.bin";
  const Sig first = make_sig(256, 256, 11, "first.mp4", 1, 120, 40);
  const Sig second = make_sig(256, 256, 12, "second.mp4", 2, 128, 42);
  const Sig third = make_sig(256, 256, 13, "third.mp4", 3, 125, 41);
  std::set<size_t> points = {0, 76, 5000, 65000, 131000, 131147};
  for (size_t k = 1; k <= 80; ++k) points.insert(k); /* all of the header and around it */
  for (size_t k = 80; k < second.bytes.size(); k += 997) points.insert(k);
  int cuts = 0;
  for (size_t k : points) {
    ASSERT_TRUE(enrol_after_cut(db, {&first}, second.bytes, k, third)) << "cut at " << k;
    ++cuts;
  }
  RecordProperty("cut_points", cuts);
  printf("cut points tried: %d in a 256 x 256 record\n", cuts);
}

/* Records of size 0 are whole: the walk over the headers steps over them and
 * nothing is removed. */
TEST(TornRecord, WholeRecordsOfEverySizeStay) {
  TempDir dir;
  const std::string db = dir / "avdb.bin";
  const Sig a = make_sig(3, 2, 5, "a", 1, 0, 0);
  const Sig b = make_sig(1, 1, 6, "b", 2, 0, 0);
  const Sig next = make_sig(4, 4, 7, "next", 3, 1, 1);
  const std::string before = flat_record("f1") + a.bytes + flat_record("f2") + b.bytes;
  write_file(db, before);
  std::string err;
  ASSERT_EQ(enrol(db, next, &err), 0);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(read_file(db) == before + next.bytes);
}

/* A torn record that cannot be cut off (the file only takes appends) stops
 * the enrolment: nothing is appended after it. */
TEST(TornRecord, TailThatCannotBeCutStopsTheEnrolment) {
  TempDir dir;
  const std::string db = dir / "avdb.bin";
  const Sig a = make_sig(8, 8, 1, "a", 1, 0, 0);
  const Sig next = make_sig(8, 8, 2, "next", 2, 0, 0);
  const std::string damaged = a.bytes + next.bytes.substr(0, 100);
  write_file(db, damaged);
  RunResult attr = run_command({"chattr", "+a", db});
  if (attr.status != 0) GTEST_SKIP() << "no append-only files here: " << attr.err;
  std::string err;
  const int rc = enrol(db, next, &err);
  run_command({"chattr", "-a", db});
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "add_AVDB_ITEM: ftruncate failed: Operation not permitted\n");
  EXPECT_TRUE(read_file(db) == damaged);
}

/* ------------------------------------------------------------------ damage */

/* Records of 48 x 64 samples (6220 bytes; a small stand-in for the
 * program's 256 x 256), subjects first .. first + n - 1, named
 * "walk-N.avi". */
std::vector<Sig> walk_records(int first, int n) {
  std::vector<Sig> recs;
  for (int i = first; i < first + n; ++i)
    recs.push_back(make_sig(48, 64, 100 + i, "walk-" + std::to_string(i) + ".avi", i, 24, 10));
  return recs;
}
constexpr size_t kWalkRecord = 76 + 2 * 48 * 64;

std::string bytes_of(const std::vector<Sig> &recs) {
  std::string b;
  for (const Sig &r : recs) b += r.bytes;
  return b;
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string b(n, '\0');
  for (char &c : b) c = (char)rng();
  return b;
}

/* The names in a database, in order, as a listing gives them. */
std::vector<std::string> listed_names(const std::string &db) {
  std::vector<AVDB_RECORD> recs;
  std::string tail;
  testing::internal::CaptureStderr();
  const int rc = list_AVDB_RECORDS(db.c_str(), &recs, &tail);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0) << err;
  std::vector<std::string> names;
  for (const AVDB_RECORD &r : recs) names.push_back(r.sig_ID);
  return names;
}

std::set<std::string> folder_listing(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

/* Damage anywhere but a torn tail, and files that are no database: an
 * enrolment refuses and changes nothing, classification, the gallery's
 * loading, a listing and a removal fail naming the offset and why, and a
 * repair keeps every whole record it can find, the damaged file kept
 * beside it. 20 records of 48 x 64 lie at multiples of 6220 bytes; the
 * 11th starts at byte 62200. */
TEST(DamagedDatabase, IsReportedAndNeverCut) {
  const std::vector<Sig> twenty = walk_records(1, 20);
  const std::string whole = bytes_of(twenty);
  constexpr size_t k11 = 10 * kWalkRecord;
  auto with = [&](size_t at, const std::string &patch) {
    std::string b = whole;
    b.replace(at, patch.size(), patch);
    return b;
  };
  auto names = [&](std::vector<int> numbers) {
    std::vector<std::string> n;
    for (int i : numbers) n.push_back("walk-" + std::to_string(i) + ".avi");
    return n;
  };
  std::vector<int> all(20), but11;
  for (int i = 1; i <= 20; ++i) all[i - 1] = i;
  for (int i : all)
    if (i != 11) but11.push_back(i);
  /* A concatenation whose first part ends in a torn record. */
  const std::vector<Sig> first = walk_records(1, 5), second = walk_records(7, 4);
  const std::string torn6 = walk_records(6, 1)[0].bytes.substr(0, 3000);
  const Sig small = make_sig(8, 8, 3, "small", 50, 4, 4);
  const std::string text =
      "# ambulo\n\nRecognises people by the way they walk. Given a video of people walking\n"
      "across a fixed camera, ambulo separates each walker from the background,\n";
  struct Case {
    const char *what;
    std::string bytes;
    std::string damage;            /* what every reader says after "WHO: " */
    std::vector<std::string> kept; /* the records a repair keeps; empty: it refuses */
  };
  const Case cases[] = {
      {"a size grown over the records after it", with(k11 + 73, "\x01"),
       "\"DB\" is damaged at byte 62200, after 10 whole records: its size (fields 5 and 6) "
       "declares 304 x 64 samples (38912 bytes), which run over a record that starts at byte "
       "68420",
       names(but11)},
      {"a size shrunk inside its own record", with(k11 + 72, "\x20"),
       "\"DB\" is damaged at byte 66372, after 11 whole records: ", names(all)},
      {"65535 x 65535 in the middle", with(k11 + 72, "\xff\xff\xff\xff"),
       "\"DB\" is damaged at byte 62200, after 10 whole records: it declares 65535 x 65535 "
       "samples (8589672450 bytes), the file holds 62124 more, and no crash leaves such a "
       "record: more than 16777216 samples (fields 5 and 6)",
       names(but11)},
      {"a name wiped in the middle", with(k11, std::string(64, '\0')),
       "\"DB\" is damaged at byte 62200, after 10 whole records: no record starts there: an "
       "empty name (field 1)",
       names(but11)},
      {"trailing text", whole + "garbage\n",
       "\"DB\" is damaged at byte 124400, after 20 whole records: the file ends with 8 bytes "
       "that are no record: a name (field 1) holding control characters",
       names(all)},
      {"trailing random bytes", whole + random_bytes(300, 5),
       "\"DB\" is damaged at byte 124400, after 20 whole records: ", names(all)},
      {"a concatenation after a torn record", bytes_of(first) + torn6 + bytes_of(second),
       "\"DB\" is damaged at byte 31100, after 5 whole records: its size (fields 5 and 6) "
       "declares 48 x 64 samples (6144 bytes), which run over a record that starts at byte "
       "34100",
       names({1, 2, 3, 4, 5, 7, 8, 9, 10})},
      {"a small database after a torn record",
       bytes_of(first) + torn6 + small.bytes,
       "\"DB\" is damaged at byte 31100, after 5 whole records: its size (fields 5 and 6) "
       "declares 48 x 64 samples (6144 bytes) where the file holds 3128 more, yet a record "
       "starts at byte 34100",
       {"walk-1.avi", "walk-2.avi", "walk-3.avi", "walk-4.avi", "walk-5.avi", "small"}},
      {"1 MB of random bytes",
       random_bytes(1 << 20, 7),
       "\"DB\" is not a database: at byte 0, ",
       {}},
      {"a text file", text, "\"DB\" is not a database: at byte 0, ", {}},
      {"a file of zeros",
       std::string(4096, '\0'),
       "\"DB\" is not a database: at byte 0, no record starts there: an empty name (field 1)",
       {}},
  };
  const Sig next = make_sig(48, 64, 999, "next.avi", 99, 24, 10);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string db = dir / "avdb.bin";
    write_file(db, c.bytes);
    std::string damage = c.damage;
    damage.replace(damage.find("DB"), 2, db);
    const std::set<std::string> files = folder_listing(dir.path);

    std::string err;
    EXPECT_EQ(enrol(db, next, &err), -1);
    EXPECT_EQ(err.rfind("add_AVDB_ITEM: " + damage, 0), 0u) << err;
    EXPECT_NE(err.find("; nothing stored"), std::string::npos) << err;
    EXPECT_TRUE(read_file(db) == c.bytes) << "the enrolment changed the file";

    AVDB_VERDICT v;
    testing::internal::CaptureStderr();
    EXPECT_EQ(classify_AVDB_ITEM_at(db.c_str(), next.img.get(), 24, 10, nullptr, nullptr, &v), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("classify_AVDB_ITEM: " + damage, 0), 0u) << err;
    EXPECT_EQ(v.compared, 0) << "nothing classified";

    AVDB_GALLERY g;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_AVDB_GALLERY(db.c_str(), &g), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("load_AVDB_GALLERY: " + damage, 0), 0u) << err;

    std::vector<AVDB_RECORD> listed;
    testing::internal::CaptureStderr();
    EXPECT_EQ(list_AVDB_RECORDS(db.c_str(), &listed, nullptr), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("list_AVDB_RECORDS: " + damage, 0), 0u) << err;

    AVDB_REMOVAL what = {};
    what.subject_ID = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(remove_AVDB_RECORDS(db.c_str(), &what, nullptr), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("remove_AVDB_RECORDS: " + damage, 0), 0u) << err;
    EXPECT_TRUE(read_file(db) == c.bytes) << "the removal changed the file";
    EXPECT_EQ(folder_listing(dir.path), files) << "a file was made or left";

    AVDB_REPAIR repair;
    testing::internal::CaptureStderr();
    const int repaired = repair_AVDB(db.c_str(), &repair);
    err = testing::internal::GetCapturedStderr();
    if (c.kept.empty()) {
      EXPECT_EQ(repaired, -1);
      EXPECT_EQ(err.rfind("repair_AVDB: " + damage, 0), 0u) << err;
      EXPECT_TRUE(read_file(db) == c.bytes);
      EXPECT_EQ(folder_listing(dir.path), files);
      continue;
    }
    ASSERT_EQ(repaired, 1) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(repair.kept, (long)c.kept.size());
    EXPECT_FALSE(repair.left_out.empty());
    EXPECT_EQ(repair.backup, db + ".damaged");
    EXPECT_TRUE(read_file(db + ".damaged") == c.bytes) << "the old file is kept as it was";
    EXPECT_EQ(listed_names(db), c.kept);
    EXPECT_EQ(enrol(db, next, &err), 0) << err;
    EXPECT_EQ(listed_names(db).size(), c.kept.size() + 1);
  }
}

/* ---------------------------------------------------------------- removal */

/* A removal by subject or by offset: the records left are exactly the
 * others, in their order and bit for bit; one that matches nothing leaves
 * the very same file (the same inode); a torn record at the end goes too; a
 * link is followed and stays a link; the file's mode is kept. */
TEST(Removal, TakesOutExactlyWhatItNames) {
  std::vector<Sig> r;
  r.push_back(make_sig(8, 8, 1, "a", 1, 4, 4));
  r.push_back(make_sig(8, 8, 2, "b", 2, 4, 4));
  r.push_back(make_sig(8, 8, 3, "c", 1, 4, 4));
  r.push_back(make_sig(6, 9, 4, "d", 3, 3, 3));
  const std::string db4 = bytes_of(r);
  const size_t len = r[0].bytes.size();
  struct Case {
    const char *what;
    AVDB_REMOVAL removal;
    std::string before;
    long removed, left;
    std::string after; /* "": the file untouched */
  };
  const Case cases[] = {
      {"a subject of two records", {0, 1, 0}, db4, 2, 2, r[1].bytes + r[3].bytes},
      {"a subject of one", {0, 3, 0}, db4, 1, 3, r[0].bytes + r[1].bytes + r[2].bytes},
      {"a subject not there", {0, 9, 0}, db4, 0, 4, ""},
      {"the record at an offset", {1, 0, 2 * len}, db4, 1, 3, r[0].bytes + r[1].bytes + r[3].bytes},
      {"an offset inside a record", {1, 0, len + 1}, db4, 0, 4, ""},
      {"the last of all", {0, 2, 0}, r[1].bytes, 1, 0, std::string()},
      {"before a torn record",
       {0, 2, 0},
       db4 + r[0].bytes.substr(0, 90),
       1,
       3,
       r[0].bytes + r[2].bytes + r[3].bytes},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string db = dir / "avdb.bin";
    write_file(db, c.before);
    ASSERT_EQ(chmod(db.c_str(), 0600), 0);
    struct stat old_st;
    ASSERT_EQ(stat(db.c_str(), &old_st), 0);
    long left = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(remove_AVDB_RECORDS(db.c_str(), &c.removal, &left), c.removed);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(left, c.left);
    struct stat st;
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    if (c.removed == 0) {
      EXPECT_EQ(err, "");
      EXPECT_TRUE(read_file(db) == c.before);
      EXPECT_EQ(st.st_ino, old_st.st_ino) << "an untouched file is not replaced";
      continue;
    }
    EXPECT_TRUE(read_file(db) == c.after) << read_file(db).size() << " bytes";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(folder_listing(dir.path), std::set<std::string>{"avdb.bin"}) << "no file left";
    const std::string torn_line =
        "remove_AVDB_RECORDS: also left out a torn record of 90 bytes "
        "at byte " +
        std::to_string(db4.size()) + "\n";
    EXPECT_EQ(err, c.before.size() > db4.size() ? torn_line : "");
  }

  /* Through a link: the file it names is replaced, the link stays. */
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  write_file(dir / "real/db.bin", db4);
  ASSERT_EQ(symlink("real/db.bin", (dir / "avdb.bin").c_str()), 0);
  const AVDB_REMOVAL two = {0, 2, 0};
  EXPECT_EQ(remove_AVDB_RECORDS((dir / "avdb.bin").c_str(), &two, nullptr), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "avdb.bin"));
  EXPECT_TRUE(read_file(dir / "real/db.bin") == r[0].bytes + r[2].bytes + r[3].bytes);

  /* No file: nothing to take out, and none made. */
  EXPECT_EQ(remove_AVDB_RECORDS((dir / "none.bin").c_str(), &two, nullptr), 0);
  EXPECT_FALSE(file_exists(dir / "none.bin"));
}

/* A repair of a file whose only fault is a torn record at the end keeps its
 * whole records; a file without fault is nothing to repair and stays as it
 * is. */
TEST(Repair, TornTailOrNothingToDo) {
  const std::vector<Sig> r = walk_records(1, 3);
  TempDir dir;
  const std::string db = dir / "avdb.bin";
  write_file(db, bytes_of(r));
  AVDB_REPAIR done;
  EXPECT_EQ(repair_AVDB(db.c_str(), &done), 0);
  EXPECT_EQ(folder_listing(dir.path), std::set<std::string>{"avdb.bin"});
  write_file(db, bytes_of(r) + r[0].bytes.substr(0, 500));
  EXPECT_EQ(repair_AVDB(db.c_str(), &done), 1);
  EXPECT_EQ(done.kept, 3);
  ASSERT_EQ(done.left_out.size(), 1u);
  EXPECT_EQ(done.left_out[0],
            "500 bytes at byte 18660: a record cut short by a crash: it declares 48 x 64 samples "
            "(6144 bytes), the file holds 424 more");
  EXPECT_TRUE(read_file(db) == bytes_of(r));
  EXPECT_EQ(read_file(db + ".damaged").size(), 3 * kWalkRecord + 500);
  /* Again with the first backup name taken. */
  write_file(db, bytes_of(r) + "x");
  EXPECT_EQ(repair_AVDB(db.c_str(), &done), 1);
  EXPECT_EQ(done.backup, db + ".damaged.1");
}

/* ------------------------------------------------------------ killed writers */

/* The record avdb_enrol writes for id, encoded here. */
std::string enrol_record(int id) {
  char name[32];
  enrol_name(id, name, sizeof name);
  std::string s = name;
  s.resize(64, '\0');
  le(s, (uint32_t)id, 4);
  le(s, (uint16_t)(id % 256), 2);
  le(s, 7, 2);
  le(s, kEnrolSide, 2);
  le(s, kEnrolSide, 2);
  for (int i = 0; i < kEnrolSide * kEnrolSide; ++i) le(s, (uint16_t)enrol_sample(id, i), 2);
  return s;
}

/* The ids of the records in db, which must all be whole and exactly as
 * avdb_enrol wrote them. */
std::vector<int> read_back(const std::string &db) {
  const std::string bytes = read_file(db);
  const size_t len = 76 + 2 * kEnrolSide * kEnrolSide;
  EXPECT_EQ(bytes.size() % len, 0u) << "the file does not end on a record boundary";
  std::vector<int> ids;
  for (size_t off = 0; off + len <= bytes.size(); off += len) {
    const int id = (int)((uint8_t)bytes[off + 64] | (uint8_t)bytes[off + 65] << 8 |
                         (uint8_t)bytes[off + 66] << 16 | (uint32_t)(uint8_t)bytes[off + 67] << 24);
    EXPECT_TRUE(bytes.compare(off, len, enrol_record(id)) == 0)
        << "record at " << off << " (id " << id << ") is not whole";
    ids.push_back(id);
  }
  return ids;
}

/* Starts avdb_enrol for id; its standard output (where it says it is about
 * to enrol) comes back through *ready, its messages go to log_fd. */
pid_t start_enrolment(int id, const std::string &db, int log_fd, int *ready) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, log_fd, 2);
  const std::string arg = std::to_string(id);
  char *argv[] = {const_cast<char *>("avdb_enrol"), const_cast<char *>(db.c_str()),
                  const_cast<char *>(arg.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, AVDB_ENROL_BIN, &fa, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  *ready = p[0];
  return pid;
}

/* What the enrolling processes came to. */
struct Outcomes {
  std::mutex lock;
  std::set<int> exited_ok, failed;
  int kills = 0, hung = 0;
};

/* Processes enrol one signature each, three at a time (one thread each
 * starts them one after the other), and most are killed with SIGKILL at a
 * random moment after they say they are about to enrol: half of the moments
 * fall within the first 0.3 ms (open, lock, the walk, the write), the rest
 * within 3 ms (the sync and beyond). Afterwards one more enrolment runs
 * undisturbed; then the database must hold whole records only and every
 * enrolment whose process exited 0. New processes start until 300 have been
 * killed or 20 seconds have passed, whichever comes first. */
TEST(KilledEnrolments, LoseNothingThatReportedSuccess) {
  constexpr int kKills = 300, kSlots = 3, kFewestKills = 100;
  const Clock::time_point stop_starting = Clock::now() + std::chrono::seconds(20);
  ScratchDir dir;
  const std::string db = dir / "avdb.bin";
  const std::string log = dir / "stderr.log";
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(log_fd, 0);

  Outcomes outcomes;
  std::atomic<int> next_id{1};
  auto slot = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> soon(0, 300), later(0, 3000);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(outcomes.lock);
        if (outcomes.kills >= kKills || Clock::now() >= stop_starting) return;
      }
      const int id = next_id++;
      const bool doomed = rng() % 4 != 0;
      const int us = rng() % 2 ? soon(rng) : later(rng);
      int ready = -1;
      const pid_t pid = start_enrolment(id, db, log_fd, &ready);
      if (pid < 0) {
        std::lock_guard<std::mutex> g(outcomes.lock);
        outcomes.failed.insert(id);
        return;
      }
      char c;
      const bool said = read(ready, &c, 1) == 1;
      close(ready);
      if (doomed && said) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        kill(pid, SIGKILL);
      }
      /* A process still running after 30 s has hung. */
      int st = 0;
      const Clock::time_point hang = Clock::now() + std::chrono::seconds(30);
      bool hung = false;
      while (waitpid(pid, &st, WNOHANG) == 0) {
        if (Clock::now() > hang && !hung) {
          kill(pid, SIGKILL);
          hung = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      std::lock_guard<std::mutex> g(outcomes.lock);
      if (hung)
        ++outcomes.hung;
      else if (WIFEXITED(st) && WEXITSTATUS(st) == 0)
        outcomes.exited_ok.insert(id);
      else if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL)
        ++outcomes.kills;
      else
        outcomes.failed.insert(id);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kSlots; ++t) threads.emplace_back(slot, 20240917u + t);
  for (std::thread &t : threads) t.join();
  close(log_fd);
  EXPECT_EQ(outcomes.hung, 0) << "enrolments hung";
  EXPECT_TRUE(outcomes.failed.empty()) << outcomes.failed.size() << " enrolments failed:\n"
                                       << read_file(log);

  /* One more, undisturbed: it removes any torn record the last kill left. */
  const int last = next_id++;
  RunResult r = run_command({AVDB_ENROL_BIN, db, std::to_string(last)}, dir.path, {}, 60);
  ASSERT_EQ(r.status, 0) << r.err;
  outcomes.exited_ok.insert(last);

  const std::vector<int> ids = read_back(db);
  const std::set<int> stored(ids.begin(), ids.end());
  EXPECT_EQ(stored.size(), ids.size()) << "a record appears twice";
  int lost = 0;
  for (int id : outcomes.exited_ok)
    if (!stored.count(id)) ++lost;
  EXPECT_EQ(lost, 0) << "enrolments that exited 0 but are not in the database";

  Sig probe{gs_image(kEnrolSide, kEnrolSide), last % 256, 7, "", last, {}};
  for (int i = 0; i < kEnrolSide * kEnrolSide; ++i) probe.img->gs[i] = enrol_sample(last, i);
  std::string err;
  const AVDB_VERDICT v = query(db, probe, &err);
  EXPECT_EQ(err, "end of db reached\n");
  EXPECT_EQ(v.compared, (int)ids.size());
  EXPECT_EQ(v.subject, last);

  const std::string messages = read_file(log);
  int torn = 0;
  for (size_t at = 0; (at = messages.find("removed a torn record", at)) != std::string::npos; ++at)
    ++torn;
  RecordProperty("kills", outcomes.kills);
  RecordProperty("exited_0", (int)outcomes.exited_ok.size());
  RecordProperty("torn_records_removed", torn);
  printf(
      "%d processes started, %d killed, %zu exited 0, %zu records checked, "
      "%d torn records removed, %d lost\n",
      next_id - 1, outcomes.kills, outcomes.exited_ok.size(), ids.size(), torn, lost);
  EXPECT_GE(outcomes.kills, kFewestKills) << "too few kills to tell";
}

/* ------------------------------------------------------- killed removals */

/* Enrols id's record (as avdb_enrol writes it) in this process; 0 or -1. */
int enrol_id(const std::string &db, int id) {
  Gs sig = gs_image(kEnrolSide, kEnrolSide);
  for (int i = 0; i < kEnrolSide * kEnrolSide; ++i) sig->gs[i] = enrol_sample(id, i);
  char name[32];
  enrol_name(id, name, sizeof name);
  return add_AVDB_ITEM_at(db.c_str(), sig.get(), id % 256, 7, name, id);
}

/* Starts avdb_enrol to remove subject's records; as start_enrolment. */
pid_t start_removal(int subject, const std::string &db, int log_fd, int *ready) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, log_fd, 2);
  const std::string arg = std::to_string(subject);
  char *argv[] = {const_cast<char *>("avdb_enrol"), const_cast<char *>(db.c_str()),
                  const_cast<char *>("remove"), const_cast<char *>(arg.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, AVDB_ENROL_BIN, &fa, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  *ready = p[0];
  return pid;
}

/* Removals killed with SIGKILL at random moments (most of them, within
 * 3 ms of saying they start; the rest run undisturbed): after each the
 * database is exactly the old gallery or exactly the new one, never a mix
 * or a part, and nothing but hidden new files it did not finish is left
 * beside it. Each round takes one subject out of 12 records of 256 x 256;
 * the gallery is refilled as it empties. Rounds go on until 150 kills or
 * 20 seconds. */
TEST(KilledRemovals, LeaveTheOldOrTheNewGalleryWhole) {
  constexpr int kKills = 150, kFewestKills = 50;
  const Clock::time_point stop = Clock::now() + std::chrono::seconds(20);
  ScratchDir dir;
  const std::string db = dir / "avdb.bin";
  const int log_fd = open((dir / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(log_fd, 0);
  std::mt19937 rng(20250105);
  int next_id = 1, kills = 0, old_kept = 0, new_made = 0;
  std::vector<int> ids;
  while (kills < kKills && Clock::now() < stop) {
    while (ids.size() < 4) {
      ASSERT_EQ(enrol_id(db, next_id), 0);
      ids.push_back(next_id++);
    }
    const std::string before = read_file(db);
    const size_t pick = rng() % ids.size();
    std::string after;
    for (size_t k = 0; k < ids.size(); ++k)
      if (k != pick) after += enrol_record(ids[k]);
    int ready = -1;
    const pid_t pid = start_removal(ids[pick], db, log_fd, &ready);
    ASSERT_GT(pid, 0);
    char c;
    const bool said = read(ready, &c, 1) == 1;
    close(ready);
    const bool doomed = rng() % 4 != 0;
    if (doomed && said) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      kill(pid, SIGKILL);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    if (WIFSIGNALED(st))
      ++kills;
    else
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_file(dir / "stderr.log");
    const std::string now = read_file(db);
    if (now == after) {
      ++new_made;
      ids.erase(ids.begin() + (long)pick);
    } else {
      ASSERT_TRUE(now == before) << "neither the old gallery nor the new one: " << now.size()
                                 << " bytes after a removal from " << before.size();
      ++old_kept;
    }
  }
  close(log_fd);
  for (const std::string &name : folder_listing(dir.path))
    EXPECT_TRUE(name == "avdb.bin" || name == "stderr.log" || name.rfind(".avdb-", 0) == 0) << name;
  RecordProperty("kills", kills);
  printf("%d removals killed; %d left the old gallery, %d the new one\n", kills, old_kept,
         new_made);
  EXPECT_GE(kills, kFewestKills) << "too few kills to tell";
  EXPECT_GT(old_kept, 0);
  EXPECT_GT(new_made, 0);
}

/* Two processes enrol while this one replaces the file 40 times (it enrols
 * a record of its own and takes it out again, then rests for 0.2 ms): an
 * enrolment that waited for the lock of a file that was then replaced
 * appends to the new one, so every enrolment is in the end, every record
 * taken out is gone, and every record is whole. */
TEST(ConcurrentRemovals, LoseNoEnrolment) {
  constexpr int kWriters = 2, kEach = 60, kReplacements = 40;
  ScratchDir dir;
  const std::string db = dir / "avdb.bin";
  ASSERT_EQ(enrol_id(db, 1), 0);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int j = 0; j < kEach; ++j)
        if (enrol_id(db, 1000 + 100 * w + j) != 0) _exit(1);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  int replaced = 0, running = kWriters;
  std::vector<int> status(kWriters, -1);
  while (running > 0 && replaced < kReplacements) {
    const int mine = 5000 + replaced;
    ASSERT_EQ(enrol_id(db, mine), 0);
    const AVDB_REMOVAL out = {0, mine, 0};
    ASSERT_EQ(remove_AVDB_RECORDS(db.c_str(), &out, nullptr), 1);
    ++replaced;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (int w = 0; w < kWriters; ++w) {
      int st;
      if (status[w] == -1 && waitpid(pids[w], &st, WNOHANG) == pids[w]) {
        status[w] = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        --running;
      }
    }
  }
  for (int w = 0; w < kWriters; ++w) {
    int st;
    if (status[w] == -1 && waitpid(pids[w], &st, 0) == pids[w])
      status[w] = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    EXPECT_EQ(status[w], 0);
  }
  const std::vector<int> ids = read_back(db);
  std::set<int> want = {1};
  for (int w = 0; w < kWriters; ++w)
    for (int j = 0; j < kEach; ++j) want.insert(1000 + 100 * w + j);
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), want);
  EXPECT_EQ(ids.size(), want.size());
  printf("%d replacements of the file during %d enrolments\n", replaced, kWriters * kEach);
}

/* ------------------------------------------------------- concurrent queries */

/* Two processes enrol in a loop while this one queries and loads the
 * gallery over and over: every query sees whole records only, never a torn
 * one, and the count of records it sees never goes down. */
TEST(ConcurrentQueries, SeeOnlyWholeRecords) {
  constexpr int kWriters = 2, kEach = 15;
  ScratchDir dir;
  const std::string db = dir / "avdb.bin";
  const Sig seed = make_sig(256, 256, 99, "seed", 99, 128, 40);
  std::string err;
  ASSERT_EQ(enrol(db, seed, &err), 0);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int j = 0; j < kEach; ++j) {
        const Sig s = make_sig(256, 256, 1000 * w + j, "w" + std::to_string(w), w, 128, 40);
        if (add_AVDB_ITEM_at(db.c_str(), s.img.get(), s.x, s.y, s.name.c_str(), s.subject) != 0)
          _exit(1);
      }
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  int queries = 0, loads = 0, seen = 1, running = kWriters;
  std::vector<int> status(kWriters, -1);
  while (running > 0 || queries < 3) {
    const AVDB_VERDICT v = query(db, seed, &err);
    EXPECT_EQ(err, "end of db reached\n") << "query " << queries;
    EXPECT_GE(v.compared, seen);
    seen = v.compared;
    ++queries;
    AVDB_GALLERY g;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_AVDB_GALLERY(db.c_str(), &g), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "load " << loads;
    EXPECT_GE(g.count, seen);
    seen = g.count;
    free_AVDB_GALLERY(&g);
    ++loads;
    for (int w = 0; w < kWriters; ++w) {
      int st;
      if (status[w] == -1 && waitpid(pids[w], &st, WNOHANG) == pids[w]) {
        status[w] = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        --running;
      }
    }
    if (testing::Test::HasFailure()) break;
  }
  for (int w = 0; w < kWriters; ++w) {
    if (status[w] == -1) {
      int st;
      waitpid(pids[w], &st, 0);
      status[w] = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    EXPECT_EQ(status[w], 0);
  }
  const AVDB_VERDICT v = query(db, seed, &err);
  EXPECT_EQ(v.compared, 1 + kWriters * kEach);
  printf("%d queries and %d gallery loads during %d enrolments\n", queries, loads,
         kWriters * kEach);
}

}  // namespace
