/* Mirrored matching, rejection and the in-memory gallery: distance lines
 * with the orientation that matched (against a literal window walk over a
 * mirror made here), the "unknown" answer at and around its threshold, and
 * the gallery giving the streaming classification's verdict and distances
 * on the same file, ties and mirror included, also from several threads. */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "avdb.h"
#include "testutil.h"

namespace {

void le(std::string &s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += (char)(v >> (8 * i) & 0xff);
}

/* One stored signature: its image, anchor, name and subject. */
struct Entry {
  std::string name;
  int subject;
  int x, y;
  int w, h;
  std::vector<int16_t> px;
};

std::string encode(const Entry &e) {
  std::string s = e.name.substr(0, 64);
  s.resize(64, '\0');
  le(s, (uint32_t)e.subject, 4);
  le(s, (uint16_t)e.x, 2);
  le(s, (uint16_t)e.y, 2);
  le(s, (uint16_t)e.w, 2);
  le(s, (uint16_t)e.h, 2);
  for (int16_t v : e.px) le(s, (uint16_t)v, 2);
  return s;
}

std::string encode(const std::vector<Entry> &es) {
  std::string s;
  for (const Entry &e : es) s += encode(e);
  return s;
}

Entry random_entry(std::mt19937 &rng, const std::string &name, int subject, int w, int h) {
  Entry e{name, subject, (int)(rng() % (unsigned)w), (int)(rng() % (unsigned)h), w, h, {}};
  for (int i = 0; i < w * h; ++i) e.px.push_back((int16_t)(rng() % 4096));
  return e;
}

/* The entry mirrored about the vertical axis, anchor with it, built here
 * sample by sample. */
Entry mirrored(const Entry &e, const std::string &name, int subject) {
  Entry m = e;
  m.name = name;
  m.subject = subject;
  m.x = e.w - 1 - e.x;
  for (int y = 0; y < e.h; ++y)
    for (int x = 0; x < e.w; ++x) m.px[y * e.w + (e.w - 1 - x)] = e.px[y * e.w + x];
  return m;
}

/* The distance as a literal walk over the union window, in 64 bits. */
long reference_distance(const Entry &a, const Entry &b);

/* The mirrored query's distance: the nearest of its mirrored anchor and the
 * six columns either side of it. */
long mirrored_distance(const Entry &a, const Entry &mq) {
  long best = -1;
  for (int dx = -6; dx <= 6; ++dx) {
    Entry shifted = mq;
    shifted.x = mq.x + dx;
    const long d = reference_distance(a, shifted);
    if (best < 0 || d < best) best = d;
  }
  return best;
}

long reference_distance(const Entry &a, const Entry &b) {
  const int offx = b.x - a.x, offy = b.y - a.y;
  const int sx = std::min(0, -offx), ex = std::max(a.w - 1, b.w - 1 - offx);
  const int sy = std::min(0, -offy), ey = std::max(a.h - 1, b.h - 1 - offy);
  long d = 0;
  for (int y = sy; y <= ey; ++y)
    for (int x = sx; x <= ex; ++x) {
      const bool ina = x >= 0 && y >= 0 && x < a.w && y < a.h;
      const int xb = x + offx, yb = y + offy;
      const bool inb = xb >= 0 && yb >= 0 && xb < b.w && yb < b.h;
      const long va = ina ? a.px[y * a.w + x] : 0;
      const long vb = inb ? b.px[yb * b.w + xb] : 0;
      if (ina || inb) d += (va - vb) * (va - vb) >> 16;
    }
  return d;
}

/* A name made of a letter and a number. */
std::string numbered(char letter, int i) {
  char name[16];
  snprintf(name, sizeof name, "%c%d", letter, i);
  return name;
}

Gs image_of(const Entry &e) { return gs_image(e.w, e.h, e.px); }

/* Options of the whole-signature match: the mirror, the whole rule's
 * "reject" and the row slack; with a clear share, a match beyond reject up
 * to raised stands when clear (the walk's own steps raise the bound: one
 * step distance of raised). */
AVDB_OPTIONS whole_match(int mirror, long reject = 0, int row_slack = 0, long raised = 0,
                         int clear = 0) {
  AVDB_OPTIONS o;
  o.mirror = mirror;
  o.row_slack = row_slack;
  o.decide.reject = reject;
  if (clear > 0) {
    o.decide.reject_ratio_percent = clear;
    o.decide.reject_steps = 1;
    o.step_distance = raised;
  }
  return o;
}

/* A classification through the streaming form, its lines captured. */
struct Streamed {
  int rc;
  std::string out, err;
  AVDB_VERDICT v;
};

Streamed classify(const std::string &db, const Entry &q, const AVDB_OPTIONS *opts) {
  Streamed s;
  memset((void *)&s.v, 0x55, sizeof s.v);
  Gs img = image_of(q);
  TempDir tmp;
  FILE *out = fopen((tmp / "out").c_str(), "w");
  testing::internal::CaptureStderr();
  s.rc = classify_AVDB_ITEM_at(db.c_str(), img.get(), q.x, q.y, opts, out, &s.v);
  s.err = testing::internal::GetCapturedStderr();
  fclose(out);
  s.out = read_file(tmp / "out");
  return s;
}

std::string distance_line(const std::string &name, long d, const char *orientation = nullptr) {
  std::string s = " distance from \"" + name + "\" = " + std::to_string(d);
  if (orientation) s += std::string(" (") + orientation + ")";
  return s + "\n";
}

std::string rank_line(int i, const std::string &name, int subject, long d) {
  return "i=" + std::to_string(i) + ": \"" + name + "\" (" + std::to_string(subject) +
         ") d=" + std::to_string(d) + "\n";
}

void expect_same_verdict(const AVDB_VERDICT &a, const AVDB_VERDICT &b, const std::string &what) {
  EXPECT_EQ(a.subject, b.subject) << what;
  EXPECT_EQ(a.unknown, b.unknown) << what;
  EXPECT_EQ(a.compared, b.compared) << what;
  EXPECT_EQ(a.other_dist, b.other_dist) << what;
  EXPECT_EQ(a.decision.rule, b.decision.rule) << what;
  EXPECT_EQ(a.judgement.value, b.judgement.value) << what;
  EXPECT_EQ(a.judgement.bound, b.judgement.bound) << what;
  ASSERT_EQ(a.kept, b.kept) << what;
  for (int i = 0; i < a.kept; ++i) {
    EXPECT_STREQ(a.nearest[i].sig_ID, b.nearest[i].sig_ID) << what << ", entry " << i;
    EXPECT_EQ(a.nearest[i].subject_ID, b.nearest[i].subject_ID) << what << ", entry " << i;
    EXPECT_EQ(a.nearest[i].dist, b.nearest[i].dist) << what << ", entry " << i;
    EXPECT_EQ(a.nearest[i].mirrored, b.nearest[i].mirrored) << what << ", entry " << i;
    EXPECT_EQ(a.nearest[i].kcnt, b.nearest[i].kcnt) << what << ", entry " << i;
  }
}

/* ------------------------------------------------------------------- mirror */

TEST(Mirror, DistanceLinesSayWhichOrientationMatched) {
  std::mt19937 rng(5);
  Entry q = random_entry(rng, "query", 0, 6, 4);
  q.x = 1;
  q.y = 2;
  Entry flipped = mirrored(q, "flipped", 2);
  Entry wrong_anchor = flipped; /* mirrored about w - x instead of w - 1 - x */
  wrong_anchor.name = "wrong anchor";
  wrong_anchor.x = q.w - q.x;
  Entry sym{"symmetric", 4, 2, 1, 5, 3, {}}; /* rows read the same both ways */
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) sym.px.push_back((int16_t)(700 * (y + 1) + 300 * std::abs(x - 2)));
  const std::vector<Entry> db = {Entry{"same", 1, q.x, q.y, q.w, q.h, q.px}, flipped, wrong_anchor,
                                 sym, random_entry(rng, "other size", 5, 9, 3)};
  TempDir dir;
  write_file(dir / "db.bin", encode(db));

  const Entry mq = mirrored(q, "", 0);
  /* The cases the table is made for really are what they claim. */
  ASSERT_EQ(reference_distance(flipped, mq), 0);
  ASSERT_GT(reference_distance(flipped, q), 0);
  ASSERT_GT(reference_distance(wrong_anchor, mq), 0);
  ASSERT_EQ(reference_distance(sym, q), reference_distance(sym, mq));

  const AVDB_OPTIONS on = whole_match(1);
  Streamed s = classify(dir / "db.bin", q, &on);
  ASSERT_EQ(s.rc, 0) << s.err;
  EXPECT_EQ(s.err, "end of db reached\n");
  std::string want;
  std::vector<std::pair<long, int>> order; /* distance, index */
  for (size_t i = 0; i < db.size(); ++i) {
    const long as_is = reference_distance(db[i], q), flip = mirrored_distance(db[i], mq);
    const long d = std::min(as_is, flip);
    want += distance_line(db[i].name, d, flip < as_is ? "mirrored" : "as is");
    order.push_back({d, (int)i});
  }
  EXPECT_EQ(s.out.substr(0, want.size()), want);
  EXPECT_NE(want.find("\"flipped\" = 0 (mirrored)"), std::string::npos);
  /* A mirror whose anchor is a column off is found too. */
  EXPECT_NE(want.find("\"wrong anchor\" = 0 (mirrored)"), std::string::npos);
  /* A tie between the orientations stays "as is": the query itself. */
  EXPECT_NE(want.find("\"same\" = 0 (as is)"), std::string::npos);
  /* Ranking and result lines as without the mirror; among equal distances
   * the later record first. */
  std::stable_sort(order.begin(), order.end(), [](auto a, auto b) {
    return a.first < b.first || (a.first == b.first && a.second > b.second);
  });
  std::string ranking;
  for (int i = 0; i < 3; ++i) {
    const Entry &e = db[order[i].second];
    ranking += rank_line(i + 1, e.name, e.subject, order[i].first);
  }
  EXPECT_EQ(s.out.substr(want.size()),
            ranking + "most likely subject id=" + std::to_string(s.v.subject) + "\n");
  /* The three at 0: the wrong anchor and the flipped one mirrored, the
   * query itself as is. */
  EXPECT_EQ(s.v.nearest[0].mirrored + s.v.nearest[1].mirrored + s.v.nearest[2].mirrored, 2);

  /* Off: the plain lines, distances as is. */
  const AVDB_OPTIONS zero = {};
  for (const AVDB_OPTIONS *off : {(const AVDB_OPTIONS *)nullptr, &zero}) {
    Streamed p = classify(dir / "db.bin", q, off);
    std::string plain;
    for (const Entry &e : db) plain += distance_line(e.name, reference_distance(e, q));
    EXPECT_EQ(p.out.substr(0, plain.size()), plain);
    EXPECT_EQ(p.out.find("(as is)"), std::string::npos);
  }
}

/* ---------------------------------------------------------------- row slack */

/* The distance with a row slack, as the rule says it: the query laid over
 * the entry at its anchor moved by every dy from 0 towards the move that
 * makes the top rows meet, at most slack rows and never past it; both
 * orientations when mirroring, a tie staying "as is". */
std::pair<long, bool> slack_distance(const Entry &e, const Entry &q, int slack, bool mirror) {
  const int tops = e.y - q.y;
  const Entry mq = mirrored(q, "", 0);
  long as_is = -1, flip = -1;
  for (int dy = std::max(-slack, std::min(tops, 0)); dy <= std::min(slack, std::max(tops, 0));
       ++dy) {
    Entry moved = q, moved_mirror = mq;
    moved.y += dy;
    moved_mirror.y += dy;
    const long d = reference_distance(e, moved);
    if (as_is < 0 || d < as_is) as_is = d;
    if (!mirror) continue;
    const long m = mirrored_distance(e, moved_mirror);
    if (flip < 0 || m < flip) flip = m;
  }
  return {mirror && flip < as_is ? flip : as_is, mirror && flip < as_is};
}

/* A query whose anchor sits k rows off its own entry's is found at 0 once
 * the slack reaches k, and only then; the move goes towards where the tops
 * meet, never away from it. */
TEST(RowSlack, AnchorsSomeRowsOffAreFound) {
  std::mt19937 rng(11);
  const Entry e = random_entry(rng, "e", 1, 9, 12);
  const struct {
    int anchor_rows; /* the query's anchor row minus the entry's */
    int slack;
    bool found;
  } cases[] = {
      {3, 0, false},  {3, 2, false}, {3, 3, true}, {3, 8, true},
      {-2, 1, false}, {-2, 2, true}, {0, 4, true},
  };
  for (const auto &c : cases) {
    Entry q = e; /* the same image, its anchor moved */
    q.name = "q";
    q.y = e.y + c.anchor_rows;
    TempDir dir;
    write_file(dir / "db.bin", encode(std::vector<Entry>{e}));
    const AVDB_OPTIONS opts = whole_match(0, 0, c.slack);
    Streamed s = classify(dir / "db.bin", q, &opts);
    ASSERT_EQ(s.rc, 0) << s.err;
    const std::string what =
        std::to_string(c.anchor_rows) + " rows off, slack " + std::to_string(c.slack);
    ASSERT_EQ(s.v.kept, 1) << what;
    EXPECT_EQ(s.v.nearest[0].dist == 0, c.found) << what;
    EXPECT_EQ(s.v.nearest[0].dist, slack_distance(e, q, c.slack, false).first) << what;
  }
}

/* Every distance line agrees with the rule, on random entries of random
 * sizes and anchors (tops above, below and level with the anchors), with
 * and without the mirror. */
TEST(RowSlack, DistancesFollowTheRule) {
  std::mt19937 rng(12);
  for (int round = 0; round < 30; ++round) {
    std::vector<Entry> db;
    for (int i = 0; i < 4; ++i)
      db.push_back(
          random_entry(rng, numbered('e', i), i, 3 + (int)(rng() % 8), 3 + (int)(rng() % 8)));
    const Entry q = random_entry(rng, "q", 0, 3 + (int)(rng() % 8), 3 + (int)(rng() % 8));
    const int slack = (int)(rng() % 6);
    const bool mirror = rng() % 2;
    TempDir dir;
    write_file(dir / "db.bin", encode(db));
    const AVDB_OPTIONS opts = whole_match(mirror, 0, slack);
    Streamed s = classify(dir / "db.bin", q, &opts);
    ASSERT_EQ(s.rc, 0) << s.err;
    std::string want;
    for (const Entry &e : db) {
      const auto [d, flipped] = slack_distance(e, q, slack, mirror);
      want += distance_line(e.name, d, mirror ? (flipped ? "mirrored" : "as is") : nullptr);
    }
    EXPECT_EQ(s.out.substr(0, want.size()), want) << "round " << round << ", slack " << slack;
  }
}

/* ----------------------------------------------------------------- rejection */

/* An 8 x 8 entry whose distance to a blank 8 x 8 query is exactly dist. */
Entry at_distance(const std::string &name, int subject, int dist) {
  Entry e{name, subject, 0, 0, 8, 8, std::vector<int16_t>(64, 0)};
  for (int i = 0; i < dist; ++i) e.px[i] = 256;
  return e;
}

struct RejectCase {
  const char *what;
  std::vector<Entry> db;
  long reject;
  int unknown;
  int subject;      /* the vote's answer, also when rejected */
  std::string tail; /* the lines after the ranking */
};

TEST(Reject, UnknownAboveTheThreshold) {
  const std::vector<Entry> outvoted = {at_distance("a", 1, 10), at_distance("b", 2, 20),
                                       at_distance("c", 2, 30)};
  const RejectCase cases[] = {
      {"above: unknown, the nearest named although the vote went elsewhere", outvoted, 9, 1, 2,
       "most likely subject id=unknown\nnearest candidate id=1 \"a\" d=10\n"},
      {"at the threshold: not above", outvoted, 10, 0, 2, "most likely subject id=2\n"},
      {"far below", outvoted, 1000, 0, 2, "most likely subject id=2\n"},
      {"0: never", outvoted, 0, 0, 2, "most likely subject id=2\n"},
      {"negative: never", outvoted, -5, 0, 2, "most likely subject id=2\n"},
      {"one record above",
       {at_distance("only", 7, 3)},
       2,
       1,
       7,
       "most likely subject id=unknown\nnearest candidate id=7 \"only\" d=3\n"},
      {"empty database: nothing to reject", {}, 1, 0, -1, "most likely subject id=-1\n"},
  };
  TempDir dir;
  const Entry blank{"", 0, 0, 0, 8, 8, std::vector<int16_t>(64, 0)};
  for (const RejectCase &c : cases) {
    write_file(dir / "db.bin", encode(c.db));
    const AVDB_OPTIONS opts = whole_match(0, c.reject);
    Streamed s = classify(dir / "db.bin", blank, &opts);
    ASSERT_EQ(s.rc, 0) << c.what;
    EXPECT_EQ(s.v.unknown, c.unknown) << c.what;
    EXPECT_EQ(s.v.subject, c.subject) << c.what;
    std::string want;
    for (const Entry &e : c.db)
      want += distance_line(e.name, std::count(e.px.begin(), e.px.end(), 256));
    for (int i = 0; i < s.v.kept; ++i)
      want +=
          rank_line(i + 1, s.v.nearest[i].sig_ID, s.v.nearest[i].subject_ID, s.v.nearest[i].dist);
    EXPECT_EQ(s.out, want + c.tail) << c.what;
    EXPECT_EQ(s.v.kept, std::min<int>(3, (int)c.db.size())) << c.what;
  }
}

/* The classification measures the clear rule against the nearest entry of
 * another subject, whatever the order of the file; a second entry of the
 * nearest's own subject does not count, and of two subjects at the same
 * distance neither is clear. */
TEST(Reject, TheNearestOtherSubjectWhateverTheOrder) {
  const AVDB_OPTIONS opts = whole_match(0, 10, 0, 30, 60);
  const Entry a = at_distance("a", 1, 15), b = at_distance("b", 1, 16), c = at_distance("c", 2, 25),
              c24 = at_distance("c", 2, 24), tie = at_distance("t", 2, 15);
  const struct {
    const char *what;
    std::vector<Entry> db;
    long other;
    int unknown;
  } cases[] = {
      {"own subject first", {a, b, c}, 25, 0},
      {"other subject first", {c, a, b}, 25, 0},
      {"other subject between", {b, c, a}, 25, 0},
      {"other a little nearer: not clear", {a, b, c24}, 24, 1},
      {"two subjects at one distance", {a, tie}, 15, 1},
      {"one subject only", {a, b}, -1, 1},
  };
  TempDir dir;
  const Entry blank{"", 0, 0, 0, 8, 8, std::vector<int16_t>(64, 0)};
  for (const auto &c : cases) {
    write_file(dir / "db.bin", encode(c.db));
    Streamed s = classify(dir / "db.bin", blank, &opts);
    ASSERT_EQ(s.rc, 0) << c.what;
    EXPECT_EQ(s.v.other_dist, c.other) << c.what;
    EXPECT_EQ(s.v.unknown, c.unknown) << c.what;
  }
}

/* With the mirror on, rejection looks at the smaller orientation. */
TEST(Reject, TheMirroredDistanceCounts) {
  std::mt19937 rng(9);
  Entry q = random_entry(rng, "q", 0, 7, 5);
  const Entry flipped = mirrored(q, "flipped", 3);
  TempDir dir;
  write_file(dir / "db.bin", encode(flipped));
  ASSERT_GT(reference_distance(flipped, q), 1);
  const AVDB_OPTIONS plain = whole_match(0, 1), mirror = whole_match(1, 1);
  Streamed s = classify(dir / "db.bin", q, &plain);
  EXPECT_EQ(s.v.unknown, 1);
  EXPECT_NE(s.out.find("most likely subject id=unknown\n"), std::string::npos) << s.out;
  s = classify(dir / "db.bin", q, &mirror);
  EXPECT_EQ(s.v.unknown, 0);
  EXPECT_EQ(s.out, distance_line("flipped", 0, "mirrored") + rank_line(1, "flipped", 3, 0) +
                       "most likely subject id=3\n");
}

/* ------------------------------------------------------------------ gallery */

/* The gallery of the file at db against the streaming classification, for
 * one query and options: the same verdict, and the distances and
 * orientations of the distance lines, entry by entry. */
void expect_gallery_as_streamed(const std::string &db, const Entry &q, const AVDB_OPTIONS &opts,
                                const std::string &what) {
  Streamed s = classify(db, q, &opts);
  ASSERT_EQ(s.rc, 0) << what << s.err;
  AVDB_GALLERY g;
  testing::internal::CaptureStderr();
  ASSERT_EQ(load_AVDB_GALLERY(db.c_str(), &g), 0) << what;
  testing::internal::GetCapturedStderr();
  std::vector<long> dists(g.count + 1, -7);
  std::vector<int> mirrored(g.count + 1, -7);
  AVDB_VERDICT v;
  memset((void *)&v, 0x33, sizeof v);
  Gs img = image_of(q);
  EXPECT_EQ(match_AVDB_GALLERY(&g, img.get(), q.x, q.y, &opts, dists.data(), mirrored.data(), &v),
            0);
  expect_same_verdict(v, s.v, what);
  EXPECT_EQ(v.compared, g.count) << what;
  std::istringstream lines(s.out);
  std::string line;
  for (int i = 0; i < g.count; ++i) {
    std::string name(g.items[i].sig_ID, strnlen(g.items[i].sig_ID, 64));
    ASSERT_TRUE(std::getline(lines, line)) << what;
    const char *orientation = opts.mirror ? (mirrored[i] ? "mirrored" : "as is") : nullptr;
    EXPECT_EQ(line + "\n", distance_line(name, dists[i], orientation)) << what << ", entry " << i;
    if (!opts.mirror) {
      EXPECT_EQ(mirrored[i], 0) << what;
    }
  }
  EXPECT_EQ(dists[g.count], -7) << "written past the entries";
  EXPECT_EQ(mirrored[g.count], -7) << "written past the entries";
  /* The nearest other subject, from every distance. */
  long other = -1;
  for (int i = 0; i < g.count; ++i)
    if (v.kept > 0 && g.items[i].subject_ID != v.nearest[0].subject_ID &&
        (other < 0 || dists[i] < other))
      other = dists[i];
  EXPECT_EQ(v.other_dist, other) << what;
  /* Without the arrays, the same verdict. */
  AVDB_VERDICT v2;
  EXPECT_EQ(match_AVDB_GALLERY(&g, img.get(), q.x, q.y, &opts, nullptr, nullptr, &v2), 0);
  expect_same_verdict(v2, s.v, what + " (no arrays)");
  free_AVDB_GALLERY(&g);
}

TEST(Gallery, SameVerdictAsTheStreamOnTies) {
  std::mt19937 rng(3);
  Entry q = random_entry(rng, "q", 0, 8, 6);
  const Entry flipped = mirrored(q, "flipped", 2);
  Entry same = q;
  same.name = "same";
  same.subject = 1;
  struct Case {
    const char *what;
    std::vector<Entry> db;
  };
  const Case cases[] = {
      {"equal distances: the later first",
       {at_distance("e1", 1, 20), at_distance("e2", 2, 20), at_distance("e3", 3, 20),
        at_distance("e4", 4, 20)}},
      {"votes tie: the nearer wins",
       {at_distance("a", 1, 10), at_distance("b", 2, 20), at_distance("c", 3, 30)}},
      {"two outvote the nearest",
       {at_distance("a", 1, 10), at_distance("b", 2, 20), at_distance("c", 2, 30),
        at_distance("far", 1, 40)}},
      {"as is and mirrored tie at 0", {same, flipped, same, flipped}},
      {"empty", {}},
  };
  TempDir dir;
  const Entry blank{"", 0, 0, 0, 8, 8, std::vector<int16_t>(64, 0)};
  for (const Case &c : cases) {
    write_file(dir / "db.bin", encode(c.db));
    for (int mirror : {0, 1})
      for (long reject : {0L, 15L}) {
        const std::string what = std::string(c.what) + ", mirror " + std::to_string(mirror) +
                                 ", reject " + std::to_string(reject);
        const AVDB_OPTIONS opts = whole_match(mirror, reject);
        expect_gallery_as_streamed(dir / "db.bin", blank, opts, what + ", blank query");
        expect_gallery_as_streamed(dir / "db.bin", q, opts, what + ", query q");
      }
  }
}

TEST(Gallery, SameVerdictAsTheStreamOnRandomDatabases) {
  std::mt19937 rng(17);
  TempDir dir;
  for (int round = 0; round < 40; ++round) {
    std::vector<Entry> db;
    const int n = (int)(rng() % 9);
    for (int i = 0; i < n; ++i) {
      const int kind = (int)(rng() % 4);
      if (kind == 0 && !db.empty()) { /* a copy or a mirror of an earlier one */
        const Entry &e = db[rng() % db.size()];
        db.push_back(rng() % 2
                         ? mirrored(e, numbered('m', i), (int)(rng() % 4))
                         : Entry{numbered('c', i), (int)(rng() % 4), e.x, e.y, e.w, e.h, e.px});
      } else {
        db.push_back(random_entry(rng, numbered('r', i), (int)(rng() % 4), 1 + (int)(rng() % 12),
                                  1 + (int)(rng() % 12)));
      }
    }
    write_file(dir / "db.bin", encode(db));
    Entry q = db.empty() || rng() % 3 == 0
                  ? random_entry(rng, "q", 0, 1 + (int)(rng() % 12), 1 + (int)(rng() % 12))
                  : db[rng() % db.size()];
    const long reject = rng() % 3 == 0 ? rng() % 2000 : 0;
    const int mirror = (int)(rng() % 2);
    const long raised = reject + (long)(rng() % 2000);
    const int clear = (int)(rng() % 2 ? rng() % 120 : 0);
    const AVDB_OPTIONS opts = whole_match(mirror, reject, (int)(rng() % 4), raised, clear);
    expect_gallery_as_streamed(dir / "db.bin", q, opts, "round " + std::to_string(round));
    if (testing::Test::HasFailure()) break;
  }
}

TEST(Gallery, LoadsWholeRecordsAsEnrolled) {
  TempDir dir;
  const std::string db = dir / "db.bin";
  std::mt19937 rng(1);
  const Entry a = random_entry(rng, "a.mp4", 3, 5, 4);
  const Entry b = random_entry(rng, std::string(70, 'n'), -2, 2, 7);
  for (const Entry &e : {a, b}) {
    Gs img = image_of(e);
    ASSERT_EQ(add_AVDB_ITEM_at(db.c_str(), img.get(), e.x, e.y, e.name.c_str(), e.subject), 0);
  }
  const std::string whole = read_file(db);
  /* A record of size 0 between them is skipped, a torn one at the end
   * reported. */
  std::string flat = encode(Entry{"flat", 9, 0, 0, 0, 480, {}});
  const std::string torn = encode(a).substr(0, 90);
  write_file(db, encode(a) + flat + encode(b) + torn);
  AVDB_GALLERY g;
  testing::internal::CaptureStderr();
  ASSERT_EQ(load_AVDB_GALLERY(db.c_str(), &g), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "load_AVDB_GALLERY: skipping record \"flat\" of size 0 x 480\n"
            "load_AVDB_GALLERY: fread 7 failed: record at byte " +
                std::to_string(whole.size() + 76) +
                " runs past the end of the file: it declares 5 x 4 samples (40 bytes), the file "
                "holds 14 more\n");
  ASSERT_EQ(g.count, 2);
  const Entry *want[] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    const AVDB_ITEM &it = g.items[i];
    const Entry &e = *want[i];
    EXPECT_EQ(std::string(it.sig_ID, 64), encode(e).substr(0, 64)) << i;
    EXPECT_EQ(it.subject_ID, e.subject) << i;
    EXPECT_EQ(it.com_x, e.x) << i;
    EXPECT_EQ(it.com_y, e.y) << i;
    ASSERT_NE(it.fullsig, nullptr);
    EXPECT_EQ(it.fullsig->w, e.w) << i;
    EXPECT_EQ(it.fullsig->h, e.h) << i;
    EXPECT_EQ(std::vector<int16_t>(it.fullsig->gs, it.fullsig->gs + e.w * e.h), e.px) << i;
  }
  free_AVDB_GALLERY(&g);
  EXPECT_EQ(g.count, 0);
  EXPECT_EQ(g.items, nullptr);
  free_AVDB_GALLERY(&g); /* again: nothing left to release */
  free_AVDB_GALLERY(nullptr);
}

TEST(Gallery, FailuresReturnAfterTheirMessage) {
  TempDir dir;
  AVDB_GALLERY g = {reinterpret_cast<AVDB_ITEM *>(&dir), 5}; /* not a loaded gallery */
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_AVDB_GALLERY((dir / "missing.bin").c_str(), &g), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "load_AVDB_GALLERY: fopen failed: No such file or directory\n");
  EXPECT_EQ(g.items, nullptr);
  EXPECT_EQ(g.count, 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(load_AVDB_GALLERY((dir / "x").c_str(), nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "load_AVDB_GALLERY: passed g == NULL\n");

  Gs q = gs_image(4, 4, 100);
  GS16IMAGE no_samples = {nullptr, 4, 4};
  AVDB_GALLERY empty = {nullptr, 0};
  AVDB_VERDICT v;
  struct Case {
    const AVDB_GALLERY *g;
    const GS16IMAGE *q;
    const char *message;
  };
  const Case cases[] = {
      {nullptr, q.get(), "match_AVDB_GALLERY: passed g == NULL\n"},
      {&empty, nullptr, "match_AVDB_GALLERY: passed gs == NULL\n"},
      {&empty, &no_samples, "match_AVDB_GALLERY: passed gs == NULL\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(match_AVDB_GALLERY(c.g, c.q, 0, 0, nullptr, nullptr, nullptr, &v), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(v.subject, -1);
  }
  /* An empty gallery is no failure: no answer. */
  long d = -7;
  EXPECT_EQ(match_AVDB_GALLERY(&empty, q.get(), 0, 0, nullptr, &d, nullptr, &v), 0);
  EXPECT_EQ(v.subject, -1);
  EXPECT_EQ(v.compared, 0);
  EXPECT_EQ(v.kept, 0);
  EXPECT_EQ(d, -7);
}

TEST(Gallery, OutOfMemoryWhileLoadingLeavesNothing) {
#if defined(AMBULO_ASAN)
  GTEST_SKIP() << "the sanitizer reserves far more address space than the limit leaves";
#else
  TempDir dir;
  const std::string db = dir / "db.bin";
  write_file(db, encode({at_distance("a", 1, 10), Entry{"big", 3, 0, 0, 2048, 2048, {}}}));
  {
    FILE *f = fopen(db.c_str(), "ab"); /* 8 MB of samples, in small pieces */
    ASSERT_NE(f, nullptr);
    const std::vector<char> zeros(1 << 16, 0);
    for (int i = 0; i < 2 * 2048 * 2048 / (1 << 16); ++i)
      ASSERT_EQ(fwrite(zeros.data(), 1, zeros.size(), f), zeros.size());
    fclose(f);
  }
  RunResult r;
  {
    TempDir tmp;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen((tmp / "err").c_str(), "w", stderr)) _exit(126);
      FILE *statm = fopen("/proc/self/statm", "r");
      unsigned long pages = 0;
      if (!statm || fscanf(statm, "%lu", &pages) != 1) _exit(99);
      fclose(statm);
      const rlim_t lim = pages * (rlim_t)sysconf(_SC_PAGESIZE) + (2 << 20);
      const rlimit rl = {lim, lim};
      if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(99);
      AVDB_GALLERY g;
      const int rc = load_AVDB_GALLERY(db.c_str(), &g);
      fflush(nullptr);
      _exit(rc == -1 && g.items == nullptr && g.count == 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.err = read_file(tmp / "err");
  }
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "create_image: malloc2 failed: Cannot allocate memory\n"
            "load_AVDB_GALLERY: malloc failed: Cannot allocate memory\n");
#endif
}

/* Several threads match probes against one gallery at once; each gets what
 * a lone match gives. */
TEST(Gallery, ThreadsShareOneGallery) {
  constexpr int kEntries = 40, kProbes = 48, kThreads = 4;
  std::mt19937 rng(23);
  std::vector<Entry> db, probes;
  for (int i = 0; i < kEntries; ++i)
    db.push_back(random_entry(rng, numbered('g', i), i % 7, 24, 24));
  for (int i = 0; i < kProbes; ++i)
    probes.push_back(i % 3 ? mirrored(db[rng() % kEntries], "", 0)
                           : random_entry(rng, "p", 0, 24, 24));
  TempDir dir;
  write_file(dir / "db.bin", encode(db));
  AVDB_GALLERY g;
  ASSERT_EQ(load_AVDB_GALLERY((dir / "db.bin").c_str(), &g), 0);
  ASSERT_EQ(g.count, kEntries);
  const AVDB_OPTIONS opts = whole_match(1);
  std::vector<Gs> imgs;
  for (const Entry &p : probes) imgs.push_back(image_of(p));

  struct Result {
    AVDB_VERDICT v;
    std::vector<long> d;
    std::vector<int> m;
    int rc;
  };
  auto run = [&](int i) {
    Result r{{}, std::vector<long>(kEntries), std::vector<int>(kEntries), 0};
    r.rc = match_AVDB_GALLERY(&g, imgs[i].get(), probes[i].x, probes[i].y, &opts, r.d.data(),
                              r.m.data(), &r.v);
    return r;
  };
  std::vector<Result> alone;
  for (int i = 0; i < kProbes; ++i) alone.push_back(run(i));
  std::vector<Result> together(kProbes);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < kProbes; i += kThreads) together[i] = run(i);
    });
  for (std::thread &t : threads) t.join();
  int mirrored_wins = 0;
  for (int i = 0; i < kProbes; ++i) {
    ASSERT_EQ(together[i].rc, 0);
    expect_same_verdict(together[i].v, alone[i].v, "probe " + std::to_string(i));
    EXPECT_EQ(together[i].d, alone[i].d) << "probe " << i;
    EXPECT_EQ(together[i].m, alone[i].m) << "probe " << i;
    mirrored_wins += alone[i].v.nearest[0].mirrored;
    if (i % 3) {
      EXPECT_EQ(alone[i].v.nearest[0].dist, 0) << "probe " << i << " is a mirror";
    }
  }
  EXPECT_GE(mirrored_wins, kProbes / 2);
  free_AVDB_GALLERY(&g);
}

}  // namespace
