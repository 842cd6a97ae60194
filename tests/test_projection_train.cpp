/* Learning a projection from walks: on synthetic people (each a shape of
 * its own, every walk of it changed by noise, a shift, a coat of random
 * width and now and then a bag), walks held out of training are nearest to
 * their own person's walks, also mirrored, and more often so than under the
 * untrained part distance; every band of an embedding has unit length; the
 * walks and copies learned from are counted; people with one walk are left
 * out by name, and too little to learn from is refused with a reason. */
#include "projection_train.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "projection_ptr.h"
#include "testutil.h"

namespace {

/* A synthetic person: for every row, the left and right edge of the body
 * about the middle column, and how strongly the row is covered. */
struct Person {
  float left[GRID_SIZE], right[GRID_SIZE], cover[GRID_SIZE];
};

/* People differ in their edges, each moved up to kBump columns either way
 * every four rows; one person's walks differ by a coat up to kCoat columns
 * wider, a bag in a share kBag of them, and noise of deviation kNoise. */
constexpr float kBump = 0.4f, kCoat = 6, kBag = 0.8f, kNoise = 0.15f;

Person random_person(std::mt19937 &rng) {
  std::uniform_real_distribution<float> u(-1, 1);
  Person p;
  float dl = 0, dr = 0, dc = 0;
  for (int y = 0; y < GRID_SIZE; y++) {
    if (y % 4 == 0) dl = kBump * u(rng), dr = kBump * u(rng), dc = 0.1f * u(rng);
    const float base = y < 10 ? 3 : y < 38 ? 7 : 9 - (y - 38) / 8.0f; /* head, torso, legs */
    p.left[y] = base + dl;
    p.right[y] = base + dr;
    p.cover[y] = std::clamp(0.75f + dc, 0.3f, 1.0f);
  }
  return p;
}

/* One walk of person p: the body shifted by dx columns, the torso widened by
 * a coat, maybe a bag at one side, and noise in every cell. */
SIGNATURE_GRID walk_of(const Person &p, std::mt19937 &rng) {
  std::uniform_int_distribution<int> shift(-1, 1);
  std::uniform_real_distribution<float> coat(0, kCoat), chance(0, 1);
  std::normal_distribution<float> noise(0, kNoise);
  const int dx = shift(rng);
  const float widen = coat(rng);
  const bool bag = chance(rng) < kBag;
  SIGNATURE_GRID g;
  for (int y = 0; y < GRID_SIZE; y++) {
    const float extra = y >= 10 && y < 44 ? widen : 0;
    const float l = GRID_SIZE / 2.0f - p.left[y] - extra + dx,
                r = GRID_SIZE / 2.0f + p.right[y] + extra + dx;
    for (int x = 0; x < GRID_SIZE; x++) {
      const float cx = x + 0.5f;
      float c = std::clamp(std::min(cx - l, r - cx) + 0.5f, 0.0f, 1.0f) * p.cover[y];
      if (bag && y >= 24 && y < 36 && cx > r && cx < r + 6) c = 0.9f;
      g.cell[y * GRID_SIZE + x] = std::clamp(c + noise(rng), 0.0f, 1.0f);
    }
  }
  return g;
}

/* The mirror image of a grid about its middle column (the anchor's). */
SIGNATURE_GRID mirror_of(const SIGNATURE_GRID &g) {
  SIGNATURE_GRID m = {};
  for (int y = 0; y < GRID_SIZE; y++)
    for (int x = 1; x < GRID_SIZE; x++)
      m.cell[y * GRID_SIZE + x] = g.cell[y * GRID_SIZE + GRID_SIZE - x];
  return m;
}

PROJECTION_SAMPLE sample(const SIGNATURE_GRID &g, int person) {
  PROJECTION_SAMPLE s;
  s.grid = g;
  s.mirrored = mirror_of(g);
  s.person = person;
  return s;
}

/* People with `walks` walks each to learn from and `held` more each to test
 * on, people numbered from 100 on. */
struct SyntheticSet {
  std::vector<PROJECTION_SAMPLE> train;
  std::vector<PROJECTION_SAMPLE> test;
  SyntheticSet(int people, int walks, int held, unsigned seed) {
    std::mt19937 rng(seed);
    for (int k = 0; k < people; k++) {
      const Person p = random_person(rng);
      for (int w = 0; w < walks; w++) train.push_back(sample(walk_of(p, rng), 100 + k));
      for (int w = 0; w < held; w++) test.push_back(sample(walk_of(p, rng), 100 + k));
    }
  }
};

std::vector<float> embedding(const PROJECTION *p, const SIGNATURE_GRID &g) {
  std::vector<float> e(embedding_size_PROJECTION(p));
  project_GRID(p, &g, e.data());
  return e;
}

/* Held-out walks whose nearest training walk is of another person, each
 * walk taken as feature(grid, its mirror image) (a held-out walk mirrored
 * when asked: walking the other way), compared by distance(test, training). */
template <typename Feature, typename Distance>
int nearest_misses(const SyntheticSet &set, bool mirrored, Feature feature, Distance distance) {
  std::vector<decltype(feature(set.train[0].grid, set.train[0].mirrored))> known;
  for (const PROJECTION_SAMPLE &s : set.train) known.push_back(feature(s.grid, s.mirrored));
  int misses = 0;
  for (const PROJECTION_SAMPLE &t : set.test) {
    const auto f = mirrored ? feature(t.mirrored, t.grid) : feature(t.grid, t.mirrored);
    double best = INFINITY;
    int who = -1;
    for (size_t k = 0; k < known.size(); k++) {
      const double d = distance(f, known[k]);
      if (d < best) best = d, who = set.train[k].person;
    }
    misses += who != t.person;
  }
  return misses;
}

Projection trained(const SyntheticSet &set, const PROJECTION_OPTIONS &o, PROJECTION_TRAINING *t) {
  Projection p(train_PROJECTION(set.train, &o, t));
  EXPECT_TRUE(p) << t->why;
  return p;
}

/* The projection learns what the part distance cannot: that a coat's width
 * and a bag are not the person. Small sets take the samples' Gram matrix,
 * larger ones the covariance; both must serve. */
class ProjectionTraining : public ::testing::TestWithParam<int> {};

TEST_P(ProjectionTraining, HeldOutWalksAreNearestToTheirOwnPerson) {
  const int people = GetParam();
  const SyntheticSet set(people, 6, 4, 17 + people);
  PROJECTION_TRAINING t;
  Projection p = trained(set, PROJECTION_OPTIONS(), &t);
  ASSERT_TRUE(p);
  EXPECT_EQ(t.people, people);
  EXPECT_EQ(t.walks, people * 6);
  EXPECT_EQ(t.samples, people * 6 * 3); /* shifted -1, 0, +1 */
  EXPECT_EQ(info_PROJECTION(p.get())->dims, people - 1);

  /* Each walk projected facing the projection's way. */
  auto embed = [&](const SIGNATURE_GRID &g, const SIGNATURE_GRID &m) {
    return embedding(p.get(), turned_PROJECTION(p.get(), &g, &m) ? m : g);
  };
  auto projected = [&](const std::vector<float> &a, const std::vector<float> &b) {
    return projected_distance(p.get(), a.data(), b.data());
  };
  auto grid = [](const SIGNATURE_GRID &g, const SIGNATURE_GRID &) { return g; };
  auto part = [](const SIGNATURE_GRID &a, const SIGNATURE_GRID &b) {
    return part_distance(&a, &b);
  };
  const int tests = (int)set.test.size();
  const int misses = nearest_misses(set, false, embed, projected);
  const int mirrored_misses = nearest_misses(set, true, embed, projected);
  const int part_misses = nearest_misses(set, false, grid, part);
  RecordProperty("misses", misses);
  RecordProperty("part_misses", part_misses);
  EXPECT_LE(misses, tests / 24) << "of " << tests;
  EXPECT_LE(mirrored_misses, tests / 24) << "of " << tests << " mirrored";
  EXPECT_GT(part_misses, 2 * misses + tests / 12) << "of " << tests << " under the part distance";
}

INSTANTIATE_TEST_SUITE_P(People, ProjectionTraining, ::testing::Values(6, 24),
                         [](const auto &info) { return std::to_string(info.param) + "People"; });

TEST(ProjectionTrainingOptions, EveryBandOfAnEmbeddingHasUnitLength) {
  const SyntheticSet set(5, 4, 3, 3);
  PROJECTION_TRAINING t;
  Projection p = trained(set, PROJECTION_OPTIONS(), &t);
  ASSERT_TRUE(p);
  const int dims = info_PROJECTION(p.get())->dims;
  for (const PROJECTION_SAMPLE &s : set.test) {
    const std::vector<float> e = embedding(p.get(), s.grid);
    for (int b = 0; b < PROJECTION_BANDS; b++) {
      double n = 0;
      for (int j = 0; j < dims; j++) n += (double)e[b * dims + j] * e[b * dims + j];
      EXPECT_NEAR(n, 1.0, 1e-5) << "band " << b;
    }
  }
}

/* What is learned from: the copies the options ask for, and no more
 * principal directions than they allow. */
TEST(ProjectionTrainingOptions, CopiesAndDimensionsFollowTheOptions) {
  const SyntheticSet set(6, 3, 0, 5);
  const struct {
    int pca_dims, shifts, mirrored;
    int samples_a_walk, dims;
  } cases[] = {
      {100, 1, 1, 6, 5}, {100, 0, 0, 1, 5}, {100, 2, 0, 5, 5}, {3, 1, 1, 6, 3}, {1, 0, 1, 2, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "pca " << c.pca_dims << " shifts " << c.shifts << " mirrored " << c.mirrored);
    PROJECTION_OPTIONS o;
    o.pca_dims = c.pca_dims;
    o.shifts = c.shifts;
    o.mirrored = c.mirrored;
    PROJECTION_TRAINING t;
    Projection p = trained(set, o, &t);
    ASSERT_TRUE(p);
    EXPECT_EQ(t.samples, 18 * c.samples_a_walk);
    const PROJECTION_INFO *info = info_PROJECTION(p.get());
    EXPECT_EQ(info->dims, c.dims);
    EXPECT_EQ(info->people, 6);
    EXPECT_EQ(info->walks, 18);
    EXPECT_EQ(info->shifts, c.shifts);
    EXPECT_EQ(info->mirrored, c.mirrored);
  }
}

/* The projection keeps the scale of its people's walks through it: the
 * median over the walks (a person with one walk left out, as in training)
 * of each one's distance to the nearest walk of another person, each walk
 * facing the projection's way, in the grid match's units. */
TEST(ProjectionTrainingOptions, ItKeepsItsPeoplesScale) {
  SyntheticSet set(7, 3, 0, 9);
  std::mt19937 rng(2);
  set.train.push_back(sample(walk_of(random_person(rng), rng), 999)); /* one walk: left out */
  PROJECTION_TRAINING t;
  Projection p = trained(set, PROJECTION_OPTIONS{}, &t);
  ASSERT_TRUE(p);
  std::vector<std::vector<float>> e;
  std::vector<int> who;
  for (const PROJECTION_SAMPLE &s : set.train) {
    if (s.person == 999) continue;
    const int turned = turned_PROJECTION(p.get(), &s.grid, &s.mirrored);
    e.push_back(embedding(p.get(), turned ? s.mirrored : s.grid));
    who.push_back(s.person);
  }
  std::vector<long> nearest;
  for (size_t i = 0; i < e.size(); i++) {
    long best = -1;
    for (size_t j = 0; j < e.size(); j++) {
      if (who[j] == who[i]) continue;
      const long d = std::lround(projected_distance(p.get(), e[i].data(), e[j].data()) * 1e6);
      if (best < 0 || d < best) best = d;
    }
    nearest.push_back(best);
  }
  std::sort(nearest.begin(), nearest.end());
  const long want = nearest[(nearest.size() - 1) / 2];
  EXPECT_GT(want, 0);
  EXPECT_EQ(info_PROJECTION(p.get())->scale, want);
  EXPECT_EQ(t.scale, want);
}

TEST(ProjectionTrainingOptions, APersonWithOneWalkIsLeftOutByName) {
  SyntheticSet set(3, 3, 0, 8);
  std::mt19937 rng(2);
  set.train.push_back(sample(walk_of(random_person(rng), rng), 7));
  PROJECTION_TRAINING t;
  Projection p = trained(set, PROJECTION_OPTIONS(), &t);
  ASSERT_TRUE(p);
  EXPECT_EQ(t.left_out, std::vector<int>{7});
  EXPECT_EQ(t.people, 3);
  EXPECT_EQ(t.walks, 9);
  EXPECT_EQ(info_PROJECTION(p.get())->people, 3);
  EXPECT_EQ(info_PROJECTION(p.get())->dims, 2);
}

TEST(ProjectionTrainingOptions, TooLittleToLearnFromIsRefusedWithAReason) {
  const SyntheticSet one(1, 5, 0, 1), three(3, 3, 0, 4);
  SyntheticSet single_walks(4, 1, 0, 6);
  for (int k : {0, 1}) {
    single_walks.train.push_back(three.train[k]);
    single_walks.train.back().person = 200;
  }
  std::vector<PROJECTION_SAMPLE> alike(6, three.train[0]);
  for (int k = 0; k < 6; k++) alike[k].person = k % 2;
  PROJECTION_OPTIONS pca0, shifts33, mirrored2;
  pca0.pca_dims = 0;
  shifts33.shifts = 33;
  mirrored2.mirrored = 2;
  const PROJECTION_OPTIONS plain;
  const struct {
    const char *what;
    std::span<const PROJECTION_SAMPLE> samples;
    const PROJECTION_OPTIONS *o;
    const char *says;
    std::vector<int> left_out;
  } cases[] = {
      {"no walk", {}, &plain, "two people or more with two walks or more each; none has", {}},
      {"one person",
       one.train,
       &plain,
       "two people or more with two walks or more each; one has",
       {}},
      {"one person with two walks", single_walks.train, &plain, "; one has", {100, 101, 102, 103}},
      {"grids all alike",
       alike,
       &plain,
       "the people's walks are all alike: nothing tells them apart",
       {}},
      {"no principal direction",
       three.train,
       &pca0,
       "principal directions must be 1 to 512, not 0",
       {}},
      {"shifts", three.train, &shifts33, "shifts must be 0 to 32, not 33", {}},
      {"mirrored", three.train, &mirrored2, "mirrored must be 0 or 1", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PROJECTION_TRAINING t;
    Projection p(train_PROJECTION(c.samples, c.o, &t));
    EXPECT_FALSE(p);
    EXPECT_NE(t.why.find(c.says), std::string::npos) << t.why;
    EXPECT_EQ(t.left_out, c.left_out);
  }
}

/* The sample of a signature holds its grid and its mirror image as the
 * grids of the signature give them. */
TEST(ProjectionSample, HoldsBothGridsOfTheSignature) {
  Gs sig = gs_image(256, 256);
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) sig->gs[y * 256 + x] = (int16_t)(x < 100 ? x + y : 0);
  PROJECTION_SAMPLE s;
  sample_of_signature(sig.get(), 60, 42, &s);
  SIGNATURE_GRID g, m;
  grid_of_signature(sig.get(), 60, 0, &g);
  grid_of_signature(sig.get(), 60, 1, &m);
  EXPECT_EQ(s.person, 42);
  EXPECT_EQ(memcmp(s.grid.cell, g.cell, sizeof g.cell), 0);
  EXPECT_EQ(memcmp(s.mirrored.cell, m.cell, sizeof m.cell), 0);
  EXPECT_NE(memcmp(g.cell, m.cell, sizeof g.cell), 0);
}

}  // namespace
