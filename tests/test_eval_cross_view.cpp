/* The cross-view protocol's tables and lines from rows made by hand (the
 * means over the pairs of different views, by probe view and of the same
 * view; strangers left out; the lines' exact words), and one probe matched
 * against every view's gallery and all of them: a row a gallery view whose
 * few matches keep the rank and the nearest entry that every entry gives. */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "eval_cross_view.h"
#include "testutil.h"

namespace {

// Builds a probe's row for one gallery view with as few matches as a rank needs. row("000", "090",
// "NM", 1, 2) holds subject 2 at distance 10 and then subject 1 at 20, so the nearest is wrong and
// the own person comes second; with nearest equal to subject one match is enough.
EVAL_PROBE row(const char *gallery, const char *view, const char *group, int subject,
               int nearest, bool stranger = false) {
  EVAL_PROBE p;
  p.video = "v";
  p.subject = subject;
  p.view = view;
  p.group = group;
  p.gallery_view = gallery;
  p.stranger = stranger;
  p.answer = nearest;
  p.matches.push_back(EVAL_MATCH{nearest, 10, false, 0});
  // The probe's own person is thus in the list even when the nearest is someone else, for a
  // stranger's row too.
  if (nearest != subject) p.matches.push_back(EVAL_MATCH{subject, 20, false, 1});
  return p;
}

}  // namespace

TEST(CrossView, TablesAndLinesFromTheRows) {
  const std::vector<std::string> views = {"000", "090"}, groups = {"NM", "CL"};
  std::vector<EVAL_PROBE> rows = {
      row("000", "000", "NM", 1, 1), row("000", "000", "NM", 2, 2),  /* 100 */
      row("000", "090", "NM", 1, 2), row("000", "090", "NM", 2, 2),  /* 50 */
      row("090", "000", "NM", 1, 1), row("090", "000", "NM", 2, 1),  /* 50 */
      row("090", "000", "NM", 3, 3, true),                           /* a stranger there */
      row("090", "090", "NM", 1, 1), row("090", "090", "NM", 2, 1),  /* 50 */
      row("000", "090", "CL", 1, 1),                                 /* CL: one pair */
  };
  std::vector<EVAL_PROBE> all = {row("all", "000", "NM", 1, 1), row("all", "090", "NM", 2, 1),
                                 row("all", "090", "CL", 1, 1)};
  EVAL_CROSS_VIEW t;
  compute_EVAL_CROSS_VIEW(&t, rows, all, views, groups);
  EXPECT_EQ(t.strangers, 1);
  // The indices are group, gallery view, probe view: this is NM, gallery 090, probe 000. Three
  // rows fall there, but the stranger's is not counted, which leaves two probes, one of them
  // right.
  EXPECT_EQ(cell_EVAL_CROSS_VIEW(&t, 0, 1, 0)->probes, 2);
  EXPECT_EQ(cell_EVAL_CROSS_VIEW(&t, 0, 1, 0)->right, 1);
  EXPECT_EQ(cell_EVAL_CROSS_VIEW(&t, 0, 1, 0)->view, "000");
  EXPECT_EQ(cell_EVAL_CROSS_VIEW(&t, 1, 0, 0)->probes, 0);
  // There are only groups 0 and 1, so an index past the end gives null, while a valid cell without
  // rows, as just above, exists with zero probes.
  EXPECT_EQ(cell_EVAL_CROSS_VIEW(&t, 2, 0, 0), nullptr);
  // The two pairs are gallery 000 with probe 090 and the reverse, at 50 % each. The same-view
  // figure is the mean of 100 and 50.
  EXPECT_EQ(format_CROSS_VIEW_LINE(&t, 0), "cross-view NM: 50.0 % (2 pairs)");
  EXPECT_EQ(format_SAME_VIEW_LINE(&t, 0), "same-view NM: 75.0 % (2 views)");
  EXPECT_EQ(format_CROSS_VIEW_LINE(&t, 1), "cross-view CL: 100.0 % (1 pair)");
  EXPECT_EQ(format_SAME_VIEW_LINE(&t, 1), "same-view CL: no views");
  EXPECT_EQ(format_ALL_VIEWS_LINE(&t, 0), "all views NM: 1 of 2 (50.0 %)");
  EXPECT_EQ(format_ALL_VIEWS_LINE(&t, 1), "all views CL: 1 of 1 (100.0 %)");
  // Group by group, one value a probe view, with the same-view cell left out: NM at probe 000 is
  // 50 from gallery 090 alone, where counting its own view would give 75. A column without any
  // pair holds -1, which the table prints as a dash.
  EXPECT_EQ(t.by_probe, (std::vector<double>{50, 50, -1, 100}));
  EXPECT_EQ(format_CROSS_VIEW_TABLE(&t, 1),
            "CL: nearest right (%), the nearest gallery walk the probe's own person's, a row a "
            "gallery view, a column a probe view\n"
            "gallery     000    090\n"
            "000           -  100.0\n"
            "090           -      -\n"
            "mean          -  100.0   (each probe view over the other gallery views)\n");
  EVAL_CROSS_VIEW none;
  compute_EVAL_CROSS_VIEW(&none, {}, {}, views, groups);
  EXPECT_EQ(format_CROSS_VIEW_LINE(&none, 0), "cross-view NM: no pairs");
  const std::string html = cross_view_section_EVAL_HTML(&t);
  EXPECT_NE(html.find("cross-view NM: 50.0 % (2 pairs)"), std::string::npos);
  EXPECT_NE(html.find("all views CL: 1 of 1 (100.0 %)"), std::string::npos);
}

/* Signatures of three people (bars of their own widths), two gallery walks
 * of each in each of two views, but person 3 at view 090 only. */
TEST(CrossView, AProbesRowsKeepTheRankAndTheNearestOfEveryEntry) {
  std::mt19937 rng(9);
  std::vector<Gs> images;
  std::vector<AVDB_ITEM> items;
  std::vector<EVAL_ENTRY> entries;
  // The bar's half-width grows by 0 to 6 pixels down each run of seven rows, and the noise makes
  // two walks of one person differ. Values stay within 20000 to 23000, inside int16_t.
  auto signature = [&](int width) {
    Gs img = gs_image(256, 256);
    std::uniform_int_distribution<int> noise(0, 3000);
    for (int y = 0; y < 256; y++)
      for (int x = 0; x < 256; x++)
        if (std::abs(x - 128) < width + (y % 7)) img->gs[y * 256 + x] = (int16_t)(20000 + noise(rng));
    return img;
  };
  for (const char *view : {"000", "090"})
    for (int s = 1; s <= 3; s++)
      for (int w = 0; w < 2; w++) {
        // Leaves four entries at view 000 and six at 090. Entries of one view stand next to each
        // other, so a first index and a count can describe a view's gallery.
        if (s == 3 && std::string(view) == "000") continue;
        images.push_back(signature(10 + 8 * s));
        AVDB_ITEM e = {};
        // The item only borrows the image, so images must outlive every use of the gallery.
        e.fullsig = images.back().get();
        e.com_x = 128;
        e.subject_ID = s;
        items.push_back(e);
        entries.push_back(EVAL_ENTRY{"e", s, "", view});
      }
  // Taken once items is full: a later push_back could move the array and leave this pointer
  // dangling.
  AVDB_GALLERY g = {items.data(), (int)items.size()};
  AVDB_OPTIONS o = {};
  o.mirror = 1;
  o.part_match = 1;
  ASSERT_EQ(prepare_AVDB_GALLERY(&g, &o, 1), 0);
  CROSS_VIEW_GALLERY cv;
  const std::vector<std::string> views = {"000", "090"};
  ASSERT_EQ(make_CROSS_VIEW_GALLERY(&cv, &g, entries, views), 0) << cv.error;
  for (int subject = 1; subject <= 3; subject++)
    for (int width : {14, 22, 30, 38}) {
      Gs sig = signature(width);
      AVDB_QUERY *q = make_AVDB_QUERY(sig.get(), 128, 0, &o);
      ASSERT_NE(q, nullptr);
      EVAL_PROBE base;
      base.subject = subject;
      base.view = "000";
      base.group = "NM";
      std::vector<EVAL_PROBE> rows;
      EVAL_PROBE all;
      ASSERT_EQ(match_CROSS_VIEW_PROBE(&cv, base, q, &o, &rows, &all), 0);
      free_AVDB_QUERY(q);
      ASSERT_EQ(rows.size(), 2u);
      /* Each gallery's every distance, to compare with. */
      for (size_t k = 0; k <= rows.size(); k++) {
        const EVAL_PROBE &got = k < rows.size() ? rows[k] : all;
        const AVDB_RANGE r = cv.ranges[k];
        EXPECT_EQ(got.gallery_view, k < rows.size() ? views[k] : std::string(CROSS_VIEW_ALL));
        // Being a stranger depends on the gallery: person 3 is missing from view 000 but found in
        // 090 and in all views, though base never sets the flag.
        EXPECT_EQ(got.stranger, subject == 3 && k == 0);
        // Keeps the row's other fields, so the two probes differ only in their matches.
        EVAL_PROBE every = got;
        every.matches.clear();
        AVDB_GALLERY alone = {g.items + r.first, r.count};
        std::vector<long> d(r.count);
        std::vector<int> m(r.count);
        AVDB_VERDICT v;
        ASSERT_EQ(match_AVDB_GALLERY(&alone, sig.get(), 128, 0, &o, d.data(), m.data(), &v), 0);
        // i counts within the range, while entry counts in the whole gallery, hence the added
        // r.first: the first item of view 090 is entry 4.
        for (int i = 0; i < r.count; i++)
          every.matches.push_back(EVAL_MATCH{items[r.first + i].subject_ID, d[i], m[i] != 0, r.first + i});
        EXPECT_EQ(got.answer, v.subject);
        EXPECT_EQ(rank_EVAL_PROBE(&got, subject), rank_EVAL_PROBE(&every, subject));
        EXPECT_EQ(nearest_walk_right_EVAL_PROBE(&got), nearest_walk_right_EVAL_PROBE(&every));
        EVAL_METRICS a, b;
        compute_EVAL_METRICS(&a, entries, std::vector<EVAL_PROBE>{got});
        compute_EVAL_METRICS(&b, entries, std::vector<EVAL_PROBE>{every});
        ASSERT_GE(a.nearest[0], 0);
        // nearest[0] is a position in that probe's own match list, and the lists can differ in
        // length, so the entry and distance found there are compared, not the positions.
        EXPECT_EQ(got.matches[a.nearest[0]].entry, every.matches[b.nearest[0]].entry);
        EXPECT_EQ(got.matches[a.nearest[0]].dist, every.matches[b.nearest[0]].dist);
      }
    }
  prepare_AVDB_GALLERY(&g, nullptr, 0);
}
