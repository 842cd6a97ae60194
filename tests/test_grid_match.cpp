/* The grid match of classification: its distances against a literal
 * reference of the rule (each distance in the unit of its median over the
 * entries, the whole one weighed), the mirror, a projection's embeddings
 * facing its way, the gallery's own scale and the share of it that is
 * accepted, the whole-signature rule judging the answer, the gallery in
 * memory (prepared or not) giving the file's classification, and a query
 * made once matching runs of the entries as galleries of their own. */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "avdb.h"
#include "avdb_distance.h"
#include "projection.h"
#include "projection_ptr.h"
#include "signature_grid.h"
#include "testutil.h"

namespace {

/* A walker-like signature: a head, a torso and legs, with the person's own
 * widths, leg spread and brightness (how many frames a cycle lasts). */
struct Person {
  int head, torso, spread, frames;
};

Gs signature_of(const Person &p, std::mt19937 &rng, int noise = 150) {
  Gs img = gs_image(256, 256);
  std::uniform_int_distribution<int> jitter(-noise, noise);
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      int v = 0;
      if (y < 40 && std::abs(x - 128) < p.head) v = 255;
      if (y >= 40 && y < 150 && std::abs(x - 128) < p.torso) v = 255;
      if (y >= 150 && std::abs(x - 128 - (y - 150) * p.spread / 106) < 12) v = 180;
      if (y >= 150 && std::abs(x - 128 + (y - 150) * p.spread / 106) < 12) v = 180;
      const int s = v * p.frames + (v ? jitter(rng) : 0);
      img->gs[y * 256 + x] = (int16_t)std::clamp(s, 0, 32767);
    }
  return img;
}

struct Gallery {
  std::vector<Gs> images;
  std::vector<AVDB_ITEM> items;
  void add(Gs img, int subject, int com_x, const std::string &name) {
    AVDB_ITEM e = {};
    e.fullsig = img.get();
    e.com_x = (int16_t)com_x;
    e.com_y = 0;
    snprintf(e.sig_ID, sizeof e.sig_ID, "%s", name.c_str());
    e.subject_ID = subject;
    images.push_back(std::move(img));
    items.push_back(e);
  }
  AVDB_GALLERY view() { return AVDB_GALLERY{items.data(), (int)items.size()}; }
};

/* Eight people (enough for a gallery's own scale), three walks each, the
 * first walk of each in the gallery. */
struct People {
  std::vector<Person> people = {{20, 40, 30, 24}, {24, 44, 40, 26}, {18, 36, 24, 22},
                                {22, 48, 36, 28}, {26, 40, 44, 25}, {28, 52, 28, 23},
                                {16, 34, 48, 27}, {23, 38, 20, 21}};
  std::mt19937 rng{7};
  Gallery gallery;
  std::vector<std::pair<Gs, int>> probes; /* signature, subject */
  People() {
    for (size_t k = 0; k < people.size(); k++) {
      gallery.add(signature_of(people[k], rng), (int)k + 1, 128, "s" + std::to_string(k + 1));
      for (int w = 0; w < 2; w++) probes.push_back({signature_of(people[k], rng), (int)k + 1});
    }
  }
};

double median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (double)v[(v.size() - 1) / 2];
}

/* The same over the distances above 0, as the unit of a distance is taken. */
double positive_median(std::vector<long> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](long x) { return x <= 0; }), v.end());
  return median(v);
}

/* The rule, literally: for each entry and orientation the two distances,
 * each divided by its median over the entries (of the nearer orientation),
 * the whole one weighed; the nearer orientation counts. */
std::vector<long> reference(const avdb::FEATURES &q, const std::vector<avdb::FEATURES> &entries,
                            bool mirroring) {
  const size_t n = entries.size();
  std::vector<long> p[2], w[2], pn(n), wn(n);
  for (int m = 0; m < 2; m++) p[m].resize(n), w[m].resize(n);
  for (size_t i = 0; i < n; i++) {
    for (int m = 0; m <= (int)mirroring; m++) {
      p[m][i] = part_distance_of(&q.part[m], &entries[i].part[0]);
      w[m][i] = whole_distance_of(&q.raw[m], &entries[i].raw[0]);
    }
    pn[i] = mirroring ? std::min(p[0][i], p[1][i]) : p[0][i];
    wn[i] = mirroring ? std::min(w[0][i], w[1][i]) : w[0][i];
  }
  const double up = std::max(1.0, positive_median(pn)), uw = std::max(1.0, positive_median(wn));
  std::vector<long> d(n);
  for (size_t i = 0; i < n; i++) {
    long best = -1;
    for (int m = 0; m <= (int)mirroring; m++) {
      const long f = std::lround((p[m][i] / up + avdb::GRID_WHOLE_WEIGHT * w[m][i] / uw) *
                                 avdb::GRID_SCALE);
      if (best < 0 || f < best) best = f;
    }
    d[i] = best;
  }
  return d;
}

/* The grid match of videos' signatures: with accept, a share of the
 * gallery's scale judges ("accept"). */
AVDB_OPTIONS grid_options(int mirror, int accept = 0) {
  AVDB_OPTIONS o = {};
  o.mirror = mirror;
  o.part_match = 1;
  o.decide.accept_percent = accept;
  return o;
}

TEST(GridMatch, DistancesAreTheRuleEachInItsUnitOverTheEntries) {
  People set;
  for (int mirror = 0; mirror <= 1; mirror++) {
    const AVDB_OPTIONS o = grid_options(mirror);
    std::vector<avdb::FEATURES> entries(set.gallery.items.size());
    std::vector<const avdb::FEATURES *> ptrs;
    for (size_t i = 0; i < entries.size(); i++) {
      avdb::make_features(&entries[i], set.gallery.items[i].fullsig, 128, &o);
      ptrs.push_back(&entries[i]);
    }
    for (auto &[sig, subject] : set.probes) {
      avdb::FEATURES q;
      avdb::make_features(&q, sig.get(), 128, &o);
      std::vector<long> d(entries.size());
      std::vector<int> turned(entries.size());
      avdb::features_distances(&q, ptrs.data(), (int)ptrs.size(), &o, d.data(), turned.data());
      EXPECT_EQ(d, reference(q, entries, mirror)) << "mirror " << mirror;
      /* Each probe is nearest its own person. */
      EXPECT_EQ(std::min_element(d.begin(), d.end()) - d.begin() + 1, subject);
    }
  }
}

/* An entry equal to the query is at 0 and tells nothing of the unit: the
 * other entries' distances stay of the size they have among others. */
TEST(GridMatch, AnEntryEqualToTheQueryLeavesTheUnitToTheOthers) {
  People set;
  const AVDB_OPTIONS o = grid_options(0);
  avdb::FEATURES same, other;
  avdb::make_features(&same, set.gallery.items[0].fullsig, 128, &o);
  avdb::make_features(&other, set.gallery.items[1].fullsig, 128, &o);
  const avdb::FEATURES *entries[] = {&same, &other};
  long d[2];
  int turned[2];
  avdb::features_distances(&same, entries, 2, &o, d, turned);
  EXPECT_EQ(d[0], 0);
  /* The other entry is its own unit in both distances: 1 + the weight. */
  EXPECT_EQ(d[1], std::lround((1 + avdb::GRID_WHOLE_WEIGHT) * avdb::GRID_SCALE));
}

TEST(GridMatch, AnEntryMissingItsImageIsLeftOut) {
  People set;
  const AVDB_OPTIONS o = grid_options(1);
  std::vector<avdb::FEATURES> entries(set.gallery.items.size());
  std::vector<const avdb::FEATURES *> ptrs;
  for (size_t i = 0; i < entries.size(); i++) {
    avdb::make_features(&entries[i], set.gallery.items[i].fullsig, 128, &o);
    ptrs.push_back(i == 2 ? nullptr : &entries[i]);
  }
  avdb::FEATURES q;
  avdb::make_features(&q, set.probes[0].first.get(), 128, &o);
  std::vector<long> d(ptrs.size());
  std::vector<int> turned(ptrs.size());
  avdb::features_distances(&q, ptrs.data(), (int)ptrs.size(), &o, d.data(), turned.data());
  EXPECT_EQ(d[2], -1);
  for (size_t i = 0; i < d.size(); i++) {
    if (i != 2) {
      EXPECT_GE(d[i], 0);
    }
  }
}

TEST(GridMatch, AWalkTheOtherWayIsFoundMirrored) {
  People set;
  Gs sig = signature_of({20, 40, 30, 24}, set.rng);
  /* Person 1 lean forward: more on the right; the walk the other way is
   * its mirror image. */
  for (int y = 40; y < 150; y++)
    for (int x = 168; x < 178; x++) sig->gs[y * 256 + x] = 255 * 24;
  Gs back = gs_image(256, 256);
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) back->gs[y * 256 + x] = sig->gs[y * 256 + 255 - x];
  Gallery g;
  g.add(std::move(sig), 1, 128, "ahead");
  g.add(signature_of({26, 40, 44, 25}, set.rng), 2, 128, "other");
  const AVDB_GALLERY view = g.view();
  const AVDB_OPTIONS o = grid_options(1);
  long d[2];
  int m[2];
  AVDB_VERDICT v;
  ASSERT_EQ(match_AVDB_GALLERY(&view, back.get(), 127, 0, &o, d, m, &v), 0);
  EXPECT_EQ(v.subject, 1);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(d[0], 0);
}

/* The gallery decides: its scale is the median of each entry's distance to
 * the nearest other person's, and a share of it is accepted. */
TEST(GridMatch, TheGalleryAcceptsAShareOfItsOwnScale) {
  People set;
  AVDB_GALLERY view = set.gallery.view();
  for (int percent : {10, 60, 200}) {
    const AVDB_OPTIONS o = grid_options(1, percent);
    ASSERT_EQ(prepare_AVDB_GALLERY(&view, &o, 2), 0);
    const long scale = scale_AVDB_GALLERY(&view);
    ASSERT_GT(scale, 0);
    /* The scale by hand: each entry the query of the others. */
    std::vector<avdb::FEATURES> f(view.count);
    for (int i = 0; i < view.count; i++) avdb::make_features(&f[i], view.items[i].fullsig, 128, &o);
    std::vector<long> nearest;
    for (int i = 0; i < view.count; i++) {
      std::vector<const avdb::FEATURES *> others;
      for (int j = 0; j < view.count; j++) others.push_back(j == i ? nullptr : &f[j]);
      std::vector<long> d(view.count);
      std::vector<int> t(view.count);
      avdb::features_distances(&f[i], others.data(), view.count, &o, d.data(), t.data());
      long best = -1;
      for (int j = 0; j < view.count; j++)
        if (j != i && (best < 0 || d[j] < best)) best = d[j];
      nearest.push_back(best);
    }
    EXPECT_EQ(scale, (long)median(nearest));
    for (auto &[sig, subject] : set.probes) {
      std::vector<long> d(view.count);
      std::vector<int> m(view.count);
      AVDB_VERDICT v;
      ASSERT_EQ(match_AVDB_GALLERY(&view, sig.get(), 128, 0, &o, d.data(), m.data(), &v), 0);
      EXPECT_EQ(v.decision.rule, RULE_SCALE);
      EXPECT_EQ(v.judgement.bound, scale * percent / 100);
      EXPECT_EQ(v.judgement.value, v.nearest[0].dist);
      EXPECT_EQ(v.unknown, v.nearest[0].dist > v.judgement.bound ? 1 : 0);
    }
    prepare_AVDB_GALLERY(&view, nullptr, 0);
    EXPECT_EQ(scale_AVDB_GALLERY(&view), -1);
  }
}

/* One person enrolled gives the gallery no scale: strangers are still
 * turned away, by the whole signatures' plain bound, or through a
 * projection by the scale it keeps; a gallery of a few people is judged so
 * too, its own scale being far above a real gallery's. */
TEST(GridMatch, AGalleryOfFewPeopleStillTurnsStrangersAway) {
  std::mt19937 rng(3);
  const Person enrolled = {20, 40, 30, 24}, stranger = {40, 60, 60, 30};
  for (int people : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(people) + " enrolled");
    Gallery g;
    g.add(signature_of(enrolled, rng), 4, 128, "a");
    g.add(signature_of(enrolled, rng), 4, 128, "b");
    const Person others[] = {{24, 44, 40, 26}, {26, 40, 44, 25}};
    for (int k = 1; k < people; k++) g.add(signature_of(others[k - 1], rng), 4 + k, 128, "o");
    AVDB_GALLERY view = g.view();
    AVDB_OPTIONS o = grid_options(1, 50);
    o.decide.reject = 150000;
    o.decide.clear_from_percent = 70;
    ASSERT_EQ(prepare_AVDB_GALLERY(&view, &o, 1), 0);
    EXPECT_EQ(scale_AVDB_GALLERY(&view) < 0, people == 1);
    EXPECT_EQ(people_AVDB_GALLERY(&view), people);
    Gs far = signature_of(stranger, rng), own = signature_of(enrolled, rng);
    AVDB_VERDICT v;
    ASSERT_EQ(match_AVDB_GALLERY(&view, far.get(), 128, 0, &o, nullptr, nullptr, &v), 0);
    if (people == 1) {
      EXPECT_EQ(v.subject, 4) << "the nearest, as ever";
    }
    EXPECT_EQ(v.decision.rule, RULE_WHOLE);
    EXPECT_TRUE(v.decision.plain_only);
    EXPECT_EQ(v.judgement.bound, 105000);
    EXPECT_GT(v.judgement.value, 105000);
    EXPECT_EQ(v.unknown, 1) << "a stranger, " << v.judgement.value;
    ASSERT_EQ(match_AVDB_GALLERY(&view, own.get(), 128, 0, &o, nullptr, nullptr, &v), 0);
    EXPECT_EQ(v.subject, 4);
    EXPECT_EQ(v.unknown, 0) << "the enrolled person, " << v.judgement.value;
    /* The whole signatures judged are the answer's own. */
    AVDB_OPTIONS whole = o;
    whole.part_match = 0;
    std::vector<long> d((size_t)view.count);
    AVDB_VERDICT wv;
    ASSERT_EQ(match_AVDB_GALLERY(&view, own.get(), 128, 0, &whole, d.data(), nullptr, &wv), 0);
    EXPECT_EQ(v.judgement.value, std::min(d[0], d[1]));
    prepare_AVDB_GALLERY(&view, nullptr, 0);
  }
}

/* Without a gallery rule the whole-signature rule judges the grid match's
 * answer, on the whole signatures: the verdict is unknown exactly when the
 * whole-signature match would find the answer's nearest distance beyond
 * "reject" (and the other rules do not accept it). */
TEST(GridMatch, TheWholeSignatureRuleJudgesTheAnswer) {
  People set;
  const AVDB_GALLERY view = set.gallery.view();
  /* The whole-signature distance of each probe's answer. */
  auto answers = [&](long reject, std::vector<int> *unknown) {
    AVDB_OPTIONS whole = {};
    whole.mirror = 1;
    whole.decide.reject = reject;
    AVDB_OPTIONS grid = whole;
    grid.part_match = 1;
    std::vector<long> out;
    for (auto &[sig, subject] : set.probes) {
      std::vector<long> wd(view.count);
      std::vector<int> wm(view.count);
      AVDB_VERDICT plain, judged;
      EXPECT_EQ(match_AVDB_GALLERY(&view, sig.get(), 128, 0, &whole, wd.data(), wm.data(), &plain),
                0);
      EXPECT_EQ(match_AVDB_GALLERY(&view, sig.get(), 128, 0, &grid, nullptr, nullptr, &judged), 0);
      long answer = -1;
      for (int i = 0; i < view.count; i++)
        if (view.items[i].subject_ID == judged.subject && (answer < 0 || wd[i] < answer))
          answer = wd[i];
      out.push_back(answer);
      if (unknown) unknown->push_back(judged.unknown);
    }
    return out;
  };
  std::vector<long> d = answers(LONG_MAX / 2, nullptr);
  std::vector<long> sorted = d;
  std::sort(sorted.begin(), sorted.end());
  /* Below every answer, between them, above every one. */
  for (long reject : {sorted.front() - 1, sorted[sorted.size() / 2], sorted.back() + 1}) {
    std::vector<int> unknown;
    answers(reject, &unknown);
    for (size_t k = 0; k < d.size(); k++)
      EXPECT_EQ(unknown[k], d[k] > reject ? 1 : 0) << "reject " << reject << ", probe " << k;
  }
}

/* The file's classification and the gallery in memory, prepared or not,
 * give the same distances and verdicts. */
TEST(GridMatch, TheFileAndTheGalleryAgree) {
  TempDir tmp;
  People set;
  const std::string db = tmp / "avdb.bin";
  for (const AVDB_ITEM &e : set.gallery.items)
    ASSERT_EQ(add_AVDB_ITEM_at(db.c_str(), e.fullsig, e.com_x, e.com_y, e.sig_ID, e.subject_ID), 0);
  AVDB_GALLERY g;
  ASSERT_EQ(load_AVDB_GALLERY(db.c_str(), &g), 0);
  for (int accept : {0, 70}) {
    AVDB_OPTIONS o = grid_options(1, accept);
    o.decide.reject = accept ? 0 : 60000000;
    for (int prepared = 0; prepared <= 1; prepared++) {
      prepare_AVDB_GALLERY(&g, prepared ? &o : nullptr, 2);
      for (auto &[sig, subject] : set.probes) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        AVDB_VERDICT from_file, in_memory;
        ASSERT_EQ(classify_AVDB_ITEM_at(db.c_str(), sig.get(), 128, 0, &o, stdout, &from_file), 0);
        const std::string lines = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        std::vector<long> d(g.count);
        std::vector<int> m(g.count);
        ASSERT_EQ(match_AVDB_GALLERY(&g, sig.get(), 128, 0, &o, d.data(), m.data(), &in_memory), 0);
        EXPECT_EQ(from_file.subject, in_memory.subject);
        EXPECT_EQ(from_file.unknown, in_memory.unknown);
        EXPECT_EQ(from_file.judgement.bound, in_memory.judgement.bound);
        EXPECT_EQ(from_file.judgement.value, in_memory.judgement.value);
        EXPECT_EQ(from_file.decision.rule, accept ? RULE_SCALE : RULE_WHOLE);
        for (int i = 0; i < g.count; i++) {
          const std::string line = " distance from \"s" + std::to_string(i + 1) +
                                   "\" = " + std::to_string(d[i]) +
                                   (m[i] ? " (mirrored)" : " (as is)");
          EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
        }
      }
    }
  }
  free_AVDB_GALLERY(&g);
}

/* Through a projection: the embeddings' distance times PROJECTED_SCALE,
 * each signature projected facing the projection's way. */
TEST(GridMatch, ThroughAProjectionTheEmbeddingsFacingItsWayAreCompared) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1, 1);
  PROJECTION_INFO info;
  info.dims = 3;
  info.people = 2;
  info.walks = 4;
  std::vector<float> means((size_t)PROJECTION_BANDS * PROJECTION_INPUTS, 0.2f);
  std::vector<float> matrices(means.size() * info.dims);
  for (float &w : matrices) w = u(rng);
  std::vector<float> facing((size_t)GRID_SIZE * GRID_SIZE, 0.0f);
  for (int y = 0; y < GRID_SIZE; y++)
    for (int x = 34; x < 44; x++) facing[(size_t)y * GRID_SIZE + x] = 1; /* facing right */
  std::string why;
  Projection p(make_PROJECTION(&info, means.data(), matrices.data(), facing.data(), &why));
  ASSERT_TRUE(p) << why;
  AVDB_OPTIONS o = grid_options(1);
  o.projection = p.get();

  Gs right = signature_of({20, 40, 30, 24}, rng);
  for (int y = 40; y < 150; y++)
    for (int x = 168; x < 178; x++) right->gs[y * 256 + x] = 255 * 24;
  Gs left = gs_image(256, 256);
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) left->gs[y * 256 + x] = right->gs[y * 256 + 255 - x];
  avdb::FEATURES fr, fl;
  avdb::make_features(&fr, right.get(), 128, &o);
  avdb::make_features(&fl, left.get(), 127, &o);
  EXPECT_EQ(fr.turned, 0);
  EXPECT_EQ(fl.turned, 1);
  /* By hand: the right-facing grid, projected. */
  SIGNATURE_GRID g;
  grid_of_signature(right.get(), 128, 0, &g);
  std::vector<float> e(embedding_size_PROJECTION(p.get()));
  project_GRID(p.get(), &g, e.data());
  EXPECT_EQ(fr.embedding, e);
  const avdb::FEATURES *entries[] = {&fr};
  long d;
  int mirrored;
  avdb::features_distances(&fl, entries, 1, &o, &d, &mirrored);
  EXPECT_EQ(mirrored, 1);
  EXPECT_EQ(d, std::lround(projected_distance(p.get(), fl.embedding.data(), fr.embedding.data()) *
                           avdb::PROJECTED_SCALE));
  EXPECT_LE(d, 1); /* the walk the other way is the same walk */
}

/* A query made once matches each run of a gallery's entries exactly as a
 * gallery of that run alone is matched: the same distances (in the run's
 * units), orientations and verdicts, with the whole-signature rule judging
 * and through a projection too; ranges it cannot serve are refused. */
TEST(GridMatch, AQueryMatchesRangesAsGalleriesOfTheirOwn) {
  People set;
  for (size_t k = 0; k < set.people.size(); k++) /* a second walk of everyone */
    set.gallery.add(signature_of(set.people[k], set.rng), (int)k + 1, 128 + (int)k % 3,
                    "t" + std::to_string(k + 1));
  AVDB_GALLERY g = set.gallery.view();
  const std::vector<AVDB_RANGE> ranges = {{0, 5}, {5, 5}, {0, 10}, {3, 4}, {7, 0}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  PROJECTION_INFO info;
  info.dims = 4;
  info.people = 5;
  info.walks = 10;
  std::vector<float> means((size_t)PROJECTION_BANDS * PROJECTION_INPUTS, 0.2f);
  std::vector<float> matrices(means.size() * info.dims);
  for (float &w : matrices) w = u(rng);
  std::vector<float> facing((size_t)GRID_SIZE * GRID_SIZE, 0.5f);
  std::string why;
  Projection p(make_PROJECTION(&info, means.data(), matrices.data(), facing.data(), &why));
  ASSERT_TRUE(p) << why;
  struct Case {
    const char *what;
    AVDB_OPTIONS o;
  };
  std::vector<Case> cases = {{"grids", grid_options(1)}, {"grids as they are", grid_options(0)}};
  cases.push_back({"judged on the whole signatures", grid_options(1)});
  cases.back().o.decide.reject = 60000000;
  cases.push_back({"through a projection", grid_options(1)});
  cases.back().o.projection = p.get();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int prepared = 0; prepared <= 1; prepared++) {
      prepare_AVDB_GALLERY(&g, prepared ? &c.o : nullptr, 2);
      for (auto &[sig, subject] : set.probes) {
        AVDB_QUERY *q = make_AVDB_QUERY(sig.get(), 128, 0, &c.o);
        ASSERT_NE(q, nullptr);
        std::vector<long> d(25, -7);
        std::vector<int> m(25, -7);
        std::vector<AVDB_VERDICT> v(ranges.size());
        ASSERT_EQ(match_ranges_AVDB_GALLERY(&g, q, &c.o, ranges, d.data(), m.data(), v.data()), 0);
        free_AVDB_QUERY(q);
        size_t at = 0;
        for (size_t k = 0; k < ranges.size(); k++) {
          AVDB_GALLERY alone = {g.items + ranges[k].first, ranges[k].count};
          std::vector<long> ad(10);
          std::vector<int> am(10);
          AVDB_VERDICT av;
          ASSERT_EQ(match_AVDB_GALLERY(&alone, sig.get(), 128, 0, &c.o, ad.data(), am.data(), &av),
                    0);
          for (int i = 0; i < ranges[k].count; i++, at++) {
            EXPECT_EQ(d[at], ad[i]) << "range " << k << ", entry " << i;
            EXPECT_EQ(m[at], am[i]) << "range " << k << ", entry " << i;
          }
          EXPECT_EQ(v[k].subject, av.subject) << "range " << k;
          EXPECT_EQ(v[k].unknown, av.unknown) << "range " << k;
          EXPECT_EQ(v[k].decision.rule, av.decision.rule) << "range " << k;
          EXPECT_EQ(v[k].judgement.value, av.judgement.value) << "range " << k;
          EXPECT_EQ(v[k].judgement.bound, av.judgement.bound) << "range " << k;
          EXPECT_EQ(v[k].kept, av.kept) << "range " << k;
          for (int n = 0; n < av.kept; n++) EXPECT_EQ(v[k].nearest[n].dist, av.nearest[n].dist);
        }
        EXPECT_EQ(d[at], -7) << "nothing beyond the ranges' entries";
      }
    }
  }
  prepare_AVDB_GALLERY(&g, nullptr, 0);
  /* What it cannot serve. */
  AVDB_OPTIONS scaled = grid_options(1, 70);
  AVDB_QUERY *q = make_AVDB_QUERY(set.probes[0].first.get(), 128, 0, &scaled);
  ASSERT_NE(q, nullptr);
  testing::internal::CaptureStderr();
  const AVDB_RANGE outside[] = {{g.count - 4, 5}};
  EXPECT_EQ(match_ranges_AVDB_GALLERY(&g, q, &scaled, ranges, nullptr, nullptr, nullptr), -1);
  AVDB_OPTIONS plain = grid_options(1);
  EXPECT_EQ(match_ranges_AVDB_GALLERY(&g, q, &plain, outside, nullptr, nullptr, nullptr), -1);
  AVDB_OPTIONS whole = {};
  EXPECT_EQ(make_AVDB_QUERY(set.probes[0].first.get(), 128, 0, &whole), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("a range outside the gallery"), std::string::npos) << err;
  free_AVDB_QUERY(q);
}

}  // namespace
