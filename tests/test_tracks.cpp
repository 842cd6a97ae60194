/* Tracks on hand-made component tables: one walker, two crossing, a merge
 * and a parting, people one after the other, blobs too small to be anyone;
 * and with rejoin, a walker the mask cut into pieces that each look like a
 * person is one track and one person, while two walkers stay two. */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "testutil.h"
#include "tracks.h"

namespace {

constexpr int W = 640, H = 480;

/* A person-shaped component: 40 wide, 200 high, its box's left edge at x. */
CONCOM person(int x, int top = 200) {
  const int left = x < 0 ? 0 : x, right = x + 39 >= W ? W - 1 : x + 39;
  CONCOM c{};
  c.left = (uint16_t)left, c.right = (uint16_t)right, c.top = (uint16_t)top,
  c.bottom = (uint16_t)(top + 199);
  c.area = (uint32_t)((right - left + 1) * 200 * 6 / 10);
  c.com_x = (uint32_t)((left + right) / 2);
  c.com_y = (uint32_t)(top + 100);
  return c;
}

CONCOM blob(int x, int y, int size) {
  CONCOM c{};
  c.left = (uint16_t)x, c.right = (uint16_t)(x + size - 1), c.top = (uint16_t)y,
  c.bottom = (uint16_t)(y + size - 1);
  c.area = (uint32_t)(size * size);
  c.com_x = (uint32_t)(x + size / 2), c.com_y = (uint32_t)(y + size / 2);
  return c;
}

struct Frames : ::testing::Test {
  TRACKER t;
  Table table{create_CCAOBJS(100)};
  void SetUp() override { start_TRACKER(&t); }
  void TearDown() override { free_TRACKER(&t); }
  void frame(const std::vector<CONCOM> &comps) {
    table->count = (uint16_t)comps.size();
    for (size_t i = 0; i < comps.size(); i++) table->comps[i] = comps[i];
    update_TRACKER(&t, table.get(), 1, W, H);
  }
  /* The track following component i this frame, or none. */
  const TRACK *on(int i) const {
    for (int k = 0; k < t.count; k++)
      if (t.tracks[k].component == i) return &t.tracks[k];
    return nullptr;
  }
};

TEST(PersonSized, PeopleButNotSpecksNorTheWholeFrame) {
  EXPECT_TRUE(is_person_sized(&(const CONCOM &)person(300), W, H));
  const CONCOM speck = blob(10, 10, 20), wide = {(uint32_t)W * 300, 320, 240, 0, W - 1, 0, 299};
  CONCOM flat = blob(100, 100, 40); /* large enough, but 40 rows: less than an eighth */
  flat.area = 4000;
  EXPECT_FALSE(is_person_sized(&speck, W, H));
  EXPECT_FALSE(is_person_sized(&wide, W, H));
  EXPECT_FALSE(is_person_sized(&flat, W, H));
}

TEST_F(Frames, OneWalkerIsOneTrackUntilItLeaves) {
  for (int x = -30; x < W; x += 8) {
    frame({blob(5, 5, 6), person(x)});
    ASSERT_EQ(t.count, 1) << x;
    ASSERT_NE(on(1), nullptr) << x;
    EXPECT_EQ(on(1)->id, 1);
    EXPECT_EQ(on(0), nullptr) << "a speck was followed";
  }
  frame({});
  EXPECT_EQ(t.count, 0) << "a track that left at the edge stays open";
  EXPECT_EQ(t.closed, 1);
}

TEST_F(Frames, CrossingWalkersKeepTheirIdsAndTouchWhileTheyMeet) {
  int touched = 0;
  for (int step = 0; step < 70; step++) {
    const int a = 40 + 6 * step, b = 560 - 6 * step; /* a to the right, b to the left */
    std::vector<CONCOM> comps;
    if (a + 39 < b - 3 || b + 39 < a - 3) {
      comps = {person(a, 200), person(b, 210)};
    } else { /* one component while they overlap */
      CONCOM m = person(a < b ? a : b, 200);
      m.right = (uint16_t)((a > b ? a : b) + 39);
      m.bottom = 409;
      m.com_x = (m.left + m.right) / 2;
      m.area *= 2;
      comps = {m};
    }
    frame(comps);
    if (comps.size() == 2) {
      const TRACK *ta = on(0), *tb = on(1);
      ASSERT_TRUE(ta && tb) << step;
      EXPECT_EQ(ta->id, 1) << step;
      EXPECT_EQ(tb->id, 2) << step;
    } else {
      ASSERT_EQ(t.count, 2) << "a merge closed a track at step " << step;
      EXPECT_TRUE(t.tracks[0].touching && t.tracks[1].touching)
          << step << ": " << t.tracks[0].id << " " << t.tracks[0].component << " "
          << t.tracks[0].age << " / " << t.tracks[1].id << " " << t.tracks[1].component << " "
          << t.tracks[1].age;
      touched++;
    }
  }
  EXPECT_GT(touched, 3);
  EXPECT_EQ(t.next_id, 3) << "no third track was opened";
}

TEST_F(Frames, WalkersOneAfterTheOtherGetTwoTracks) {
  for (int x = -30; x < W; x += 10) frame({person(x)});
  for (int i = 0; i < 20; i++) frame({});
  for (int x = W - 10; x > -40; x -= 10) {
    frame({person(x)});
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.tracks[0].id, 2);
  }
}

TEST_F(Frames, ALostTrackCoastsThenCloses) {
  for (int x = 100; x < 300; x += 8) frame({person(x)});
  for (int i = 0; i < 10; i++) {
    frame({});
    ASSERT_EQ(t.count, 1) << "closed after " << i + 1 << " frames";
    EXPECT_EQ(t.tracks[0].component, -1);
  }
  frame({});
  EXPECT_EQ(t.count, 0);
  /* Found again while coasting: the same track, on its predicted path. */
  start_TRACKER(&t);
  for (int x = 100; x < 300; x += 8) frame({person(x)});
  frame({});
  frame({});
  frame({person(300 + 16)});
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.tracks[0].id, 1);
  EXPECT_EQ(t.tracks[0].component, 0);
}

/* A person-shaped piece: columns x .. x + w - 1, rows top .. bottom. */
CONCOM piece(int x, int w, int top, int bottom) {
  CONCOM c{};
  c.left = (uint16_t)std::max(x, 0), c.right = (uint16_t)std::min(x + w - 1, W - 1);
  c.top = (uint16_t)top, c.bottom = (uint16_t)bottom;
  c.area = (uint32_t)((c.right - c.left + 1) * (bottom - top + 1) / 2);
  c.com_x = (uint32_t)((c.left + c.right) / 2), c.com_y = (uint32_t)((top + bottom) / 2);
  return c;
}

/* One walker, 50 wide and rows 110 to 420, entering at the left and walking
 * right 5 pixels a frame, shown as the mask of each case cuts it. Every
 * piece is large enough to be a person on its own, and the pieces lie far
 * enough apart that they are not joined as parts of one component. */
using Cut = std::vector<CONCOM> (*)(int x, int frame);
std::vector<CONCOM> whole(int x, int) { return {piece(x, 50, 110, 420)}; }
/* Legs first, then the torso apart above them, as in light clothes. */
std::vector<CONCOM> legs_then_torso(int x, int frame) {
  if (frame < 4) return {piece(x, 50, 330, 420)};
  if (frame < 40) return {piece(x, 50, 330, 420), piece(x + 8, 36, 200, 300)};
  return whole(x, frame);
}
/* Both pieces from the first frame on. */
std::vector<CONCOM> torso_and_legs(int x, int frame) {
  if (frame < 40) return {piece(x + 8, 36, 130, 250), piece(x, 50, 300, 420)};
  return whole(x, frame);
}
/* Whole, then cut in two in mid-frame for a while, then whole again. */
std::vector<CONCOM> cut_midway(int x, int frame) {
  if (frame >= 30 && frame < 60) return {piece(x, 50, 290, 420), piece(x + 6, 38, 110, 220)};
  return whole(x, frame);
}
/* The lower piece now and then too small to be anyone, so that the upper
 * one is followed alone and the lower one comes back. */
std::vector<CONCOM> flickering_legs(int x, int frame) {
  if (frame % 7 < 3) return {piece(x + 8, 36, 110, 230), piece(x, 50, 280, 300)};
  return {piece(x + 8, 36, 110, 230), piece(x, 50, 280, 420)};
}

TEST_F(Frames, WithRejoinAWalkerCutIntoPiecesIsOneTrackAndOnePerson) {
  const struct {
    const char *what;
    Cut cut;
  } cases[] = {
      {"whole", whole},
      {"legs first, then the torso apart", legs_then_torso},
      {"torso and legs apart from the start", torso_and_legs},
      {"cut in two midway", cut_midway},
      {"legs now and then too small", flickering_legs},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    start_TRACKER(&t);
    t.rejoin = 1;
    int frames = 0;
    for (int x = -20; x < W; x += 5, frames++) {
      frame(c.cut(x, frames));
      if (frames >= 2) {
        ASSERT_EQ(t.count, 1) << "frame " << frames;
      }
      /* Whichever piece a track follows, the walker's are all its own. */
      for (int i = 0; i < t.count && frames >= 2; i++) EXPECT_EQ(t.tracks[i].touching, 0) << frames;
    }
    frame({});
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.people, 1);
    free_TRACKER(&t);
  }
}

/* Two walkers stay two with rejoin: crossing (one component while they
 * overlap), one after the other, and a far one above a near one; and a
 * person-sized blob that never moves is followed but is nobody. */
TEST_F(Frames, WithRejoinTwoWalkersStayTwoAndABlobInPlaceIsNobody) {
  t.rejoin = 1;
  for (int step = 0; step < 70; step++) {
    const int a = 40 + 6 * step, b = 560 - 6 * step;
    if (a + 39 < b - 3 || b + 39 < a - 3) {
      frame({person(a, 200), person(b, 210)});
      ASSERT_EQ(t.count, 2) << step;
    } else {
      CONCOM m = person(std::min(a, b), 200);
      m.right = (uint16_t)(std::max(a, b) + 39);
      m.bottom = 409;
      m.com_x = (m.left + m.right) / 2;
      m.area *= 2;
      frame({m});
      ASSERT_EQ(t.count, 2) << "the merge lost a walker at step " << step;
    }
  }
  EXPECT_EQ(t.next_id, 3) << "no third track was opened";
  EXPECT_EQ(t.people, 2);

  free_TRACKER(&t);
  start_TRACKER(&t);
  t.rejoin = 1;
  for (int x = -30; x < W; x += 10) frame({person(x)});
  for (int i = 0; i < 20; i++) frame({});
  for (int x = W - 10; x > -40; x -= 10) frame({person(x)});
  EXPECT_EQ(t.people, 2) << "one after the other";

  free_TRACKER(&t);
  start_TRACKER(&t);
  t.rejoin = 1;
  /* A far walker high in the frame above a near one, in the same columns
   * (a camera looking down a street), apart by more than half the near
   * one's height. */
  for (int x = 10; x < 400; x += 5) {
    frame({piece(x, 60, 240, 470), piece(x + 10, 30, 10, 100)});
    ASSERT_EQ(t.count, 2) << x;
  }
  EXPECT_EQ(t.people, 2) << "a far and a near walker";

  free_TRACKER(&t);
  start_TRACKER(&t);
  t.rejoin = 1;
  for (int i = 0; i < 60; i++) frame({person(300 + (i % 3))});
  EXPECT_EQ(t.count, 1);
  EXPECT_EQ(t.people, 0) << "a blob that stays in place counted as a person";
  for (int x = 10; x < 200; x += 5) frame({person(300 + (x % 3)), person(x, 20)});
  EXPECT_EQ(t.people, 1) << "the walker beside it";
}

TEST_F(Frames, WithoutALabellingNothingIsFollowed) {
  for (int x = 100; x < 200; x += 8) frame({person(x)});
  table->count = 1;
  table->comps[0] = person(208);
  update_TRACKER(&t, table.get(), 0, W, H);
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.tracks[0].component, -1);
}

}  // namespace
