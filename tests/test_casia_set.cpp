/* CASIA-B's layout: walk and view names on tables, scans of fake layouts
 * (folders with dummy frames) as a table of cases (complete, walks missing,
 * views missing, a person without a gallery walk in a view, entries off the
 * layout, views chosen and named twice, and every way a layout is
 * unusable), leaves holding a walk file, and the set the evaluation takes
 * from it. */
#include "casia_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

namespace fs = std::filesystem;

// Checks the name helpers on their own, since the tests below build expected names and paths with
// them. The whole string must fit: lower-case kind, dash and two digits in the kind's range.
TEST(CasiaSet, WalkNames) {
  const struct {
    const char *name;
    int kind, number; /* number 0: refused */
  } cases[] = {
      {"nm-01", CASIA_NM, 1},
      {"nm-06", CASIA_NM, 6},
      {"bg-01", CASIA_BG, 1},
      {"bg-02", CASIA_BG, 2},
      {"cl-01", CASIA_CL, 1},
      {"cl-02", CASIA_CL, 2},
      {"nm-07", 0, 0},
      {"nm-00", 0, 0},
      {"bg-03", 0, 0},
      {"cl-03", 0, 0},
      {"nm-1", 0, 0},
      {"nm-001", 0, 0},
      {"nm-01 ", 0, 0},
      {"NM-01", 0, 0},
      {"nm_01", 0, 0},
      {"xx-01", 0, 0},
      {"nm", 0, 0},
      {"n", 0, 0},
      {"", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A refused name must leave both outputs as they were. For "nm-07" the row expects kind -5 and
    // number -6 back, so a parser that stores the kind before it has checked the number fails
    // here.
    int kind = -5, number = -6;
    EXPECT_EQ(parse_CASIA_WALK_NAME(c.name, &kind, &number), c.number ? 1 : 0);
    EXPECT_EQ(kind, c.number ? c.kind : -5);
    EXPECT_EQ(number, c.number ? c.number : -6);
  }
  EXPECT_EQ(parse_CASIA_WALK_NAME(nullptr, nullptr, nullptr), 0);

  // A view is any three digits, not an angle within a range: "999" passes, while "90" fails for
  // its length and "09a" for its letter.
  for (const char *v : {"000", "090", "180", "999"}) EXPECT_EQ(is_CASIA_VIEW_NAME(v), 1) << v;
  for (const char *v : {"90", "0900", "09a", "-90", "", " 90"})
    EXPECT_EQ(is_CASIA_VIEW_NAME(v), 0) << v;
  EXPECT_EQ(is_CASIA_VIEW_NAME(nullptr), 0);

  const struct {
    const char *list;
    int ok;
    // What the vector holds afterwards, also for a refused list: the views read before the first
    // bad entry stay. "090,9" leaves "090", whereas "090 ,180" fails at its first entry and leaves
    // nothing.
    std::vector<std::string> views;
  } lists[] = {
      {"090", 1, {"090"}},
      {"000,090,180", 1, {"000", "090", "180"}},
      {"090,090", 1, {"090", "090"}}, /* the protocol counts a view named twice once */
      {"", 0, {}},
      {"090,", 0, {"090"}},
      {",090", 0, {}},
      {"090,9", 0, {"090"}},
      {"090 ,180", 0, {}},
  };
  for (const auto &c : lists) {
    std::vector<std::string> views;
    EXPECT_EQ(parse_CASIA_VIEWS(c.list, &views), c.ok) << c.list;
    EXPECT_EQ(views, c.views) << c.list;
  }

  // The path is left unset, so both names must be built from person, kind, number and view alone.
  // The number is padded to two digits, 2 becoming "02".
  CASIA_WALK w;
  w.person = "012";
  w.kind = CASIA_BG;
  w.number = 2;
  w.view = "162";
  EXPECT_EQ(walk_name_CASIA_WALK(&w), "bg-02");
  EXPECT_EQ(name_CASIA_WALK(&w), "012-bg-02-162");
  EXPECT_STREQ(group_CASIA_KIND(CASIA_BG), "BG");
  EXPECT_STREQ(group_CASIA_KIND(CASIA_CL), "CL");
  EXPECT_STREQ(walk_prefix_CASIA_KIND(CASIA_NM), "nm");
}

// The first four walks are the gallery's and the other six the probes', so a complete person adds
// 4 and 6 for each view evaluated. The counts in the tests below follow from this: two persons in
// two views give 16 and 24.
const char *const ALL_WALKS[] = {"nm-01", "nm-02", "nm-03", "nm-04", "nm-05",
                                 "nm-06", "bg-01", "bg-02", "cl-01", "cl-02"};

/* Every walk of the protocol of person in each view, as leaf folders. */
std::vector<std::string> full(const std::string &person,
                              std::initializer_list<const char *> views) {
  std::vector<std::string> e;
  for (const char *w : ALL_WALKS)
    for (const char *v : views) e.push_back(person + "/" + w + "/" + v + "/");
  return e;
}

/* The entries without those that start with any of the prefixes. */
std::vector<std::string> without(std::vector<std::string> e,
                                 std::initializer_list<const char *> gone) {
  // Matching at the start alone lets one prefix drop a single leaf or a whole walk:
  // "002/nm-03/090" removes one entry, "002/bg-01" removes that walk in each view. The list is a
  // copy, so the caller's stays whole.
  std::erase_if(e, [&](const std::string &s) {
    for (const char *g : gone)
      if (s.rfind(g, 0) == 0) return true;
    return false;
  });
  return e;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/* Makes the entries under root: "a/b/" a folder (with a dummy frame inside a
 * leaf of three levels), "a/b" a file. */
void make_layout(const std::string &root, const std::vector<std::string> &entries) {
  fs::create_directories(root);
  for (const std::string &e : entries) {
    if (e.back() == '/') {
      fs::create_directories(root + "/" + e);
      // Counting slashes finds the leaves: "001/nm-01/090/" has three and gets a frame,
      // "002/cl-02/" has two and stays empty. The frame is no real picture, so a scan that passes
      // goes without decoding it.
      if (std::count(e.begin(), e.end(), '/') == 3)
        write_file(root + "/" + e + "000001.png", "not a png");
    } else {
      fs::create_directories(fs::path(root + "/" + e).parent_path());
      write_file(root + "/" + e, "x");
    }
  }
}

std::vector<std::string> names(const std::vector<CASIA_WALK> &walks) {
  std::vector<std::string> n;
  for (const CASIA_WALK &w : walks) n.push_back(name_CASIA_WALK(&w));
  return n;
}

/* "ROOT" in the expected lines stands for the layout's root. */
std::vector<std::string> rooted(const std::vector<std::string> &lines, const std::string &root) {
  std::vector<std::string> out;
  for (std::string l : lines) {
    // The search starts over after each replacement until no mark is left. The marks are needed
    // because the root lies in a temporary folder made while the test runs.
    for (size_t at; (at = l.find("ROOT")) != std::string::npos;) l.replace(at, 4, root);
    out.push_back(l);
  }
  return out;
}

// One row follows a layout through both steps: the scan of entries must give found, then the
// protocol, handed views, must give evaluated, the counts and the names. An empty first_gallery
// checks nothing, while an empty warnings demands that there are none.
struct LayoutCase {
  const char *what;
  std::vector<std::string> entries;
  std::vector<std::string> views; /* asked for; empty: every view */
  std::vector<std::string> found; /* the layout's views */
  std::vector<std::string> evaluated;
  // Four and six for each person and view, less what is missing. In the second row one nm-03 leaf
  // is gone from the gallery, 16 - 1 = 15, and bg-01 and cl-02 are gone from the probes in both
  // views, 24 - 4 = 20.
  size_t gallery, probes;
  std::vector<std::string> first_gallery; /* the gallery's first names, in order */
  std::vector<std::string> warnings;      /* every line, in order */
};

TEST(CasiaSet, ScansLayoutsAndSplitsThemByTheProtocol) {
  // A person folder without walks, like 004, still counts as a person and is reported as missing
  // its walks. The file "001/nm-01/180" is no view, because a view must be a folder, so 180 is not
  // found. In the row that chooses 180 and 000, the absent 002/nm-02/090 brings no warning, since
  // 090 is not evaluated.
  const LayoutCase cases[] = {
      {"complete: two persons in two views",
       full("002", {"000", "090"}) + full("001", {"000", "090"}),
       {},
       {"000", "090"},
       {"000", "090"},
       16,
       24,
       {"001-nm-01-000", "001-nm-02-000", "001-nm-03-000", "001-nm-04-000", "002-nm-01-000",
        "002-nm-02-000", "002-nm-03-000", "002-nm-04-000", "001-nm-01-090"},
       {}},
      {"walks missing: in one view, in both, and a walk folder without views",
       without(full("001", {"000", "090"}) + full("002", {"000", "090"}),
               {"002/nm-03/090", "002/bg-01", "002/cl-02"}) +
           std::vector<std::string>{"002/cl-02/"},
       {},
       {"000", "090"},
       {"000", "090"},
       15,
       20,
       {},
       {"person 002: nm-03 missing in 090; bg-01, cl-02 missing in every view"}},
      {"a view missing for a person: it has its walks in the other",
       full("001", {"000", "090"}) + full("002", {"090"}),
       {},
       {"000", "090"},
       {"000", "090"},
       12,
       18,
       {"001-nm-01-000", "001-nm-02-000", "001-nm-03-000", "001-nm-04-000", "001-nm-01-090"},
       {"person 002: every walk missing in 000"}},
      {"a person with probes and no gallery walk in a view",
       full("001", {"090"}) + std::vector<std::string>{"003/nm-05/090/", "003/bg-01/090/", "004/"},
       {},
       {"090"},
       {"090"},
       4,
       8,
       {},
       {"person 003: nm-01, nm-02, nm-03, nm-04, nm-06, bg-02, cl-01, cl-02 missing in 090",
        "person 004: every walk missing in 090",
        "person 003 has no gallery walk in view 090; its probes count as strangers: "
        "003-nm-05-090 003-bg-01-090"}},
      {"entries off the layout are listed, frames inside a leaf and hidden entries are not",
       full("001", {"090"}) + std::vector<std::string>{"README", ".done", "001/.done", ".git/",
                                                       "abc/", "000/", "001/notes.txt",
                                                       "001/nm-07/090/", "001/xx-01/", "001/nm-1/",
                                                       "001/nm-01/180", "001/nm-01/90/",
                                                       "001/nm-01/0900/"},
       {},
       {"090"},
       {"090"},
       4,
       6,
       {},
       {"ignored \"ROOT/000\": not a person, walk or view of the layout",
        "ignored \"ROOT/README\": not a person, walk or view of the layout",
        "ignored \"ROOT/abc\": not a person, walk or view of the layout",
        "ignored \"ROOT/001/nm-01/0900\": not a person, walk or view of the layout",
        "ignored \"ROOT/001/nm-01/180\": not a person, walk or view of the layout",
        "ignored \"ROOT/001/nm-01/90\": not a person, walk or view of the layout",
        "ignored \"ROOT/001/nm-07\": not a person, walk or view of the layout",
        "ignored \"ROOT/001/nm-1\": not a person, walk or view of the layout",
        "ignored \"ROOT/001/notes.txt\": not a person, walk or view of the layout",
        "ignored \"ROOT/001/xx-01\": not a person, walk or view of the layout"}},
      {"views chosen: the others are neither evaluated nor missing",
       full("001", {"000", "090", "180"}) +
           without(full("002", {"000", "090", "180"}), {"002/nm-02/090"}),
       {"180", "000"},
       {"000", "090", "180"},
       {"000", "180"},
       16,
       24,
       {"001-nm-01-000"},
       {}},
      {"a view named twice counts once",
       full("001", {"000", "090"}),
       {"090", "090"},
       {"000", "090"},
       {"090"},
       4,
       6,
       {"001-nm-01-090", "001-nm-02-090", "001-nm-03-090", "001-nm-04-090"},
       {}},
      {"person numbers order the persons, not their names",
       full("10", {"090"}) + full("9", {"090"}),
       {},
       {"090"},
       {"090"},
       8,
       12,
       {"9-nm-01-090", "9-nm-02-090", "9-nm-03-090", "9-nm-04-090", "10-nm-01-090"},
       {}},
  };
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string root = tmp / "CASIA-B";
    make_layout(root, c.entries);
    CASIA_LAYOUT l;
    ASSERT_EQ(scan_CASIA_LAYOUT(&l, root), 0) << l.error;
    EXPECT_EQ(l.views, c.found);
    CASIA_SET set;
    ASSERT_EQ(protocol_CASIA_SET(&set, &l, c.views), 0) << set.error;
    // The chosen views come back sorted and without repeats: {"180", "000"} becomes 000, 180, and
    // {"090", "090"} becomes 090.
    EXPECT_EQ(set.views, c.evaluated);
    EXPECT_EQ(set.gallery.size(), c.gallery);
    EXPECT_EQ(set.probes.size(), c.probes);
    const std::vector<std::string> g = names(set.gallery);
    ASSERT_GE(g.size(), c.first_gallery.size());
    EXPECT_EQ(std::vector<std::string>(g.begin(), g.begin() + (long)c.first_gallery.size()),
              c.first_gallery);
    // Compares the full list, so a line too many or out of order fails as well. The layout keeps
    // the ignored entries and the set the missing walks, so the call takes both.
    EXPECT_EQ(warnings_CASIA_SET(&l, &set), rooted(c.warnings, root));

    /* Every walk of the set is a folder of the layout, of a view evaluated,
     * the gallery's nm-01 .. nm-04 and the probes' the rest. */
    for (const auto *part : {&set.gallery, &set.probes})
      for (const CASIA_WALK &w : *part) {
        SCOPED_TRACE(name_CASIA_WALK(&w));
        EXPECT_EQ(w.path, root + "/" + w.person + "/" + walk_name_CASIA_WALK(&w) + "/" + w.view);
        EXPECT_TRUE(fs::is_directory(w.path));
        EXPECT_TRUE(std::count(c.evaluated.begin(), c.evaluated.end(), w.view));
        EXPECT_EQ(part == &set.gallery, w.kind == CASIA_NM && w.number <= 4);
      }
    // A missing walk is recorded with an empty path and has no view folder on disk. The walk
    // folder itself may exist, as "002/cl-02/" does, with no view inside.
    for (const CASIA_WALK &w : set.missing) {
      EXPECT_EQ(w.path, "");
      EXPECT_FALSE(
          fs::exists(root + "/" + w.person + "/" + walk_name_CASIA_WALK(&w) + "/" + w.view))
          << name_CASIA_WALK(&w);
    }
  }
}

// The order is by view first, then by person, then nm, bg and cl with their numbers. The layout is
// given with 002 first, so the expected order is not the one in which the folders were made.
TEST(CasiaSet, ProbesRunByViewPersonAndGroup) {
  TempDir tmp;
  make_layout(tmp.path, full("002", {"000", "090"}) + full("001", {"000", "090"}));
  CASIA_LAYOUT l;
  ASSERT_EQ(scan_CASIA_LAYOUT(&l, tmp.path), 0) << l.error;
  CASIA_SET set;
  ASSERT_EQ(protocol_CASIA_SET(&set, &l), 0) << set.error;
  const std::vector<std::string> p = names(set.probes);
  // Guards the fixed positions below. View 000 takes the first 12 places, six for each person, so
  // p[12] is the first probe of 090.
  ASSERT_EQ(p.size(), 24u);
  EXPECT_EQ(
      std::vector<std::string>(p.begin(), p.begin() + 7),
      (std::vector<std::string>{"001-nm-05-000", "001-nm-06-000", "001-bg-01-000", "001-bg-02-000",
                                "001-cl-01-000", "001-cl-02-000", "002-nm-05-000"}));
  EXPECT_EQ(p[12], "001-nm-05-090");
  EXPECT_EQ(l.persons, (std::vector<std::string>{"001", "002"}));
  EXPECT_EQ(l.walks.size(), 40u);
}

// A leaf's path turns into a file when exactly one visible regular file in it ends in .pkl or
// .npy; otherwise the path stays the folder. Other files beside it, such as frames, do not count.
TEST(CasiaSet, ALeafHoldingOneWalkFileIsThatFile) {
  TempDir tmp;
  const std::string root = tmp / "pkl";
  /* 001 as research tools keep it (a pickle in each view's folder), 002 as
   * .npy files beside frames; and leaves that stay folders of frames: two
   * walk files, a hidden one, one that is a folder. */
  for (const std::string walk : {"nm-01", "nm-02", "nm-03", "nm-04", "nm-05"})
    for (const std::string view : {"000", "090"}) {
      fs::create_directories(root + "/001/" + walk + "/" + view);
      write_file(root + "/001/" + walk + "/" + view + "/" + view + ".pkl", "x");
    }
  fs::create_directories(root + "/002/nm-01/090");
  // The upper-case ending must be recognised too, and the frame beside it must not turn the leaf
  // back into a folder of frames.
  write_file(root + "/002/nm-01/090/walk.NPY", "x");
  write_file(root + "/002/nm-01/090/frame-0001.png", "x");
  fs::create_directories(root + "/002/nm-02/090");
  write_file(root + "/002/nm-02/090/a.pkl", "x");
  write_file(root + "/002/nm-02/090/b.npy", "x");
  // Neither candidate counts, the first being a folder and the second hidden, so this leaf has no
  // walk file at all.
  fs::create_directories(root + "/002/nm-03/090/c.pkl");
  write_file(root + "/002/nm-03/090/.d.pkl", "x");
  CASIA_LAYOUT l;
  ASSERT_EQ(scan_CASIA_LAYOUT(&l, root), 0) << l.error;
  EXPECT_EQ(l.views, (std::vector<std::string>{"000", "090"}));
  EXPECT_TRUE(l.ignored.empty());
  std::map<std::string, std::string> paths;
  for (const CASIA_WALK &w : l.walks) paths[name_CASIA_WALK(&w)] = w.path;
  // 5 walks x 2 views for 001 and 3 leaves for 002. Two walks with the same name would share a key
  // and lower the count.
  ASSERT_EQ(paths.size(), 13u);
  EXPECT_EQ(paths["001-nm-01-000"], root + "/001/nm-01/000/000.pkl");
  EXPECT_EQ(paths["001-nm-05-090"], root + "/001/nm-05/090/090.pkl");
  EXPECT_EQ(paths["002-nm-01-090"], root + "/002/nm-01/090/walk.NPY");
  EXPECT_EQ(paths["002-nm-02-090"], root + "/002/nm-02/090");
  EXPECT_EQ(paths["002-nm-03-090"], root + "/002/nm-03/090");
}

// Each needle must occur somewhere in the error, so a row fixes the telling parts of a message
// rather than its full wording. A row does not say which step refuses it; views matters only if
// the scan succeeds.
struct BadLayout {
  const char *what;
  std::vector<std::string> entries; /* {"-"}: root is missing; {"="}: root is a file */
  std::vector<std::string> views;
  std::vector<std::string> needles;
};

TEST(CasiaSet, UnusableLayoutsAreClearErrors) {
  // Folders 1 and 001 clash because persons are told apart by number. In the row that asks for
  // 090, a gallery walk exists but in view 000, so it does not help. In the last row nm-01 and
  // nm-02 belong to the gallery, so no probe remains.
  const BadLayout cases[] = {
      {"root missing", {"-"}, {}, {"cannot read folder", "no such folder"}},
      {"root a file", {"="}, {}, {"is not a folder"}},
      {"no person folder", {"README", "abc/", "000/"}, {}, {"no person folder"}},
      {"two folders for one person",
       {"1/nm-01/090/", "001/nm-01/090/"},
       {},
       {"person 1 has two folders", "001, 1"}},
      {"persons without walks", {"001/", "002/nm-01/", "002/nm-02/abc/"}, {}, {"no walk"}},
      {"a named view that is absent",
       full("001", {"000", "090"}),
       {"090", "045"},
       {"view 045 is not in", "its views are 000, 090"}},
      {"no gallery walk in the views evaluated",
       {"001/nm-05/090/", "001/nm-01/000/"},
       {"090"},
       {"no gallery walk", "view 090"}},
      {"no probe",
       {"001/nm-01/090/", "001/nm-02/090/", "001/nm-01/180/"},
       {},
       {"no probe walk", "views 090, 180"}},
  };
  for (const BadLayout &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string root = tmp / "root";
    if (c.entries == std::vector<std::string>{"="})
      write_file(root, "x");
    else if (c.entries != std::vector<std::string>{"-"})
      make_layout(root, c.entries);
    CASIA_LAYOUT l;
    std::string error;
    if (scan_CASIA_LAYOUT(&l, root) < 0) {
      error = l.error;
      EXPECT_TRUE(l.walks.empty());
    } else {
      CASIA_SET set;
      set.gallery.push_back(CASIA_WALK{}); /* left over: must be cleared */
      EXPECT_EQ(protocol_CASIA_SET(&set, &l, c.views), -1);
      EXPECT_TRUE(set.gallery.empty());
      EXPECT_TRUE(set.probes.empty());
      error = set.error;
    }
    ASSERT_FALSE(error.empty());
    for (const std::string &n : c.needles)
      EXPECT_NE(error.find(n), std::string::npos) << "\"" << n << "\" not in: " << error;
  }
}

/* What the evaluation runs: names, paths, views and groups, and strangers
 * where a person has no gallery walk in the probe's view (but has one in
 * another). */
TEST(CasiaSet, TheEvaluationsSet) {
  TempDir tmp;
  // Person 002 loses all four gallery walks in 090 but keeps those in 000, so the gallery has 8 +
  // 4 walks and the probes stay at 24.
  make_layout(tmp.path, full("001", {"000", "090"}) + without(full("002", {"000", "090"}),
                                                              {"002/nm-01/090", "002/nm-02/090",
                                                               "002/nm-03/090", "002/nm-04/090"}));
  CASIA_LAYOUT l;
  ASSERT_EQ(scan_CASIA_LAYOUT(&l, tmp.path), 0) << l.error;
  CASIA_SET set;
  ASSERT_EQ(protocol_CASIA_SET(&set, &l), 0) << set.error;
  EXPECT_EQ(set.ungalleried, (std::vector<std::pair<std::string, std::string>>{{"002", "090"}}));
  EVAL_SET e;
  e.skipped.push_back("left over");
  eval_set_of_CASIA_SET(&e, &set);
  EXPECT_TRUE(e.skipped.empty());
  EXPECT_TRUE(e.unenrolled.empty());
  ASSERT_EQ(e.gallery.size(), set.gallery.size());
  ASSERT_EQ(e.probes.size(), set.probes.size());
  for (size_t i = 0; i < e.gallery.size(); ++i) {
    const EVAL_VIDEO &v = e.gallery[i];
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.name, name_CASIA_WALK(&set.gallery[i]));
    EXPECT_EQ(v.path, set.gallery[i].path);
    EXPECT_EQ(v.subject, set.gallery[i].subject);
    EXPECT_EQ(v.view, set.gallery[i].view);
    EXPECT_EQ(v.group, "");
    EXPECT_FALSE(v.stranger);
  }
  int strangers = 0;
  for (size_t i = 0; i < e.probes.size(); ++i) {
    const EVAL_VIDEO &v = e.probes[i];
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.name, name_CASIA_WALK(&set.probes[i]));
    EXPECT_EQ(v.view, set.probes[i].view);
    EXPECT_EQ(v.group, group_CASIA_KIND(set.probes[i].kind));
    // Being a stranger depends on person and view together: 002 is one in 090 and not in 000,
    // where its gallery walks are. That makes six strangers, one for each of its probe walks in
    // 090.
    EXPECT_EQ(v.stranger, v.subject == 2 && v.view == "090");
    EXPECT_FALSE(v.outsider);
    strangers += v.stranger;
  }
  EXPECT_EQ(strangers, 6);
  // The first six probes run nm-05, nm-06, bg-01, bg-02, cl-01, cl-02, so places 0, 2 and 5 show
  // one of each group.
  EXPECT_EQ(e.probes[0].name, "001-nm-05-000");
  EXPECT_EQ(e.probes[0].group, "NM");
  EXPECT_EQ(e.probes[2].group, "BG");
  EXPECT_EQ(e.probes[5].group, "CL");
}

}  // namespace
