/* The evaluation's folder: the name patterns s<subject>_w<walk>.<ext> (a
 * video) and s<subject>_w<walk> (a folder of frames) on tables of good and
 * bad names, the split into gallery and probes (numeric order, another
 * gallery walk, subjects without a gallery walk, a folder of strangers,
 * folders of frames beside videos), and every way a folder can be
 * unusable. */
#include "eval_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Feeds literal names to the two parsers, then builds throwaway folders on disk, runs
// scan_EVAL_SET on them and compares the lists it leaves in an EVAL_SET. The files hold
// placeholder text, so what counts is an entry's name and kind, not its content. Lists are
// compared whole, which checks their order along with their members. The last tests pass a scanned
// set on to print_EVAL_SET_warnings and compare its text exactly, so a reworded message or a
// changed sort order has to be matched here. In this table type a subject of 0 marks a refusal,
// and the walk is then not looked at.
struct NameCase {
  const char *name;
  int subject, walk; /* 0: the name must be refused */
};

// The numeric limit is tested from both sides: 2147483647 is the largest 32-bit signed int and
// passes, 2147483648 is one more and must fail. The walk of twenty nines does not even fit in 64
// bits, so a parser that let its sum wrap around could accept it by accident.
const NameCase NAMES[] = {
    {"s1_w1.mp4", 1, 1},
    {"s12_w3.avi", 12, 3},
    {"s007_w02.mkv", 7, 2}, /* leading zeros are digits like any other */
    {"s2147483647_w2147483647.webm", 2147483647, 2147483647},
    {"s3_w4.tar.gz", 3, 4}, /* the extension is everything after the dot */
    {"s1_w1.a", 1, 1},
    {"s5_w6.MP4", 5, 6},
    {"s0_w1.mp4", 0, 0}, /* not positive */
    {"s1_w0.mp4", 0, 0},
    {"s00_w1.mp4", 0, 0},
    {"s-1_w1.mp4", 0, 0}, /* a sign */
    {"s+1_w1.mp4", 0, 0},
    {"s1_w-2.mp4", 0, 0},
    {"s 1_w1.mp4", 0, 0}, /* blanks */
    {"s1_w1 .mp4", 0, 0},
    {" s1_w1.mp4", 0, 0},
    {"S1_w1.mp4", 0, 0}, /* letters are lower case */
    {"s1_W1.mp4", 0, 0},
    {"s1w1.mp4", 0, 0},  /* the underscore is required */
    {"s1__w1.mp4", 0, 0},
    {"s1-w1.mp4", 0, 0},
    {"s1_w1", 0, 0},     /* no extension */
    {"s1_w1.", 0, 0},    /* an empty one */
    {"s_w1.mp4", 0, 0},  /* no digits */
    {"s1_w.mp4", 0, 0},
    {"s2147483648_w1.mp4", 0, 0}, /* too large for the database's subject field */
    {"s1_w99999999999999999999.mp4", 0, 0},
    {"xs1_w1.mp4", 0, 0}, /* junk before */
    {".s1_w1.mp4", 0, 0},
    {"s1a_w1.mp4", 0, 0}, /* junk between */
    {"s1_w1x.mp4", 0, 0},
    {"s0x1_w1.mp4", 0, 0},
    {"", 0, 0},
};

TEST(EvalSet, NamePattern) {
  for (const NameCase &c : NAMES) {
    SCOPED_TRACE(c.name);
    // Negative sentinels, which no accepted name can produce since both numbers must be positive.
    // They differ from each other so that a swapped or partial write would show as well.
    int subject = -77, walk = -88;
    const int ok = parse_EVAL_NAME(c.name, &subject, &walk);
    if (c.subject) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(subject, c.subject);
      EXPECT_EQ(walk, c.walk);
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(subject, -77) << "a refused name leaves the outputs alone";
      EXPECT_EQ(walk, -88);
    }
  }
  // A null name with null outputs must come back as a plain refusal, without any of the pointers
  // being followed.
  EXPECT_EQ(parse_EVAL_NAME(nullptr, nullptr, nullptr), 0);
}

// A folder's name has to end with the walk's digits: a dot, slash, blank or letter after them
// refuses it. So "s1_w1.mp4" passes the video parser and fails this one, "s1_w1" does the reverse,
// and "s1_w1." fails both.
TEST(EvalSet, FolderNamePattern) {
  const NameCase cases[] = {
      {"s1_w1", 1, 1},
      {"s12_w3", 12, 3},
      {"s007_w02", 7, 2},
      {"s2147483647_w2147483647", 2147483647, 2147483647},
      {"s1_w1.mp4", 0, 0}, /* a video's name, not a folder's */
      {"s1_w1.", 0, 0},
      {"s1_w1/", 0, 0},
      {"s1_w1 ", 0, 0},
      {"s1_w1x", 0, 0},
      {"s1_w", 0, 0},
      {"s0_w1", 0, 0},
      {"s1_w0", 0, 0},
      {"S1_w1", 0, 0},
      {"s1w1", 0, 0},
      {"s2147483648_w1", 0, 0},
      {"", 0, 0},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.name);
    int subject = -77, walk = -88;
    const int ok = parse_EVAL_FOLDER_NAME(c.name, &subject, &walk);
    // The same contract as for video names, folded into conditionals: a case with subject 0
    // expects 0 returned and the sentinels still in place.
    EXPECT_EQ(ok, c.subject ? 1 : 0);
    EXPECT_EQ(subject, c.subject ? c.subject : -77);
    EXPECT_EQ(walk, c.subject ? c.walk : -88);
  }
  EXPECT_EQ(parse_EVAL_FOLDER_NAME(nullptr, nullptr, nullptr), 0);
}

// Creates a regular file under the given name. The text inside is no video, and the tests still
// expect such files in the gallery and the probes, so the scan must not depend on decoding them.
void touch(const std::string &path) { write_file(path, "not really a video"); }

// Keeps the order of the list, so comparing the result with a literal vector checks the sorting
// too.
std::vector<std::string> names_of(const std::vector<EVAL_VIDEO> &v) {
  std::vector<std::string> n;
  for (const EVAL_VIDEO &e : v) n.push_back(e.name);
  return n;
}

/* A folder of walks with the kinds of clutter a real one has. */
struct Folder {
  // Must stay declared before dir: members are initialised in declaration order, and dir's
  // initialiser uses tmp.
  TempDir tmp;
  std::string dir = tmp / "walks";
  Folder() {
    std::filesystem::create_directory(dir);
    // Created in neither name nor number order, so a correct result can't come from creation order
    // alone. Subject 3 has walk 2 but no walk 1, which makes it the unenrolled subject when the
    // gallery walk is 1.
    for (const char *n : {"s2_w1.mp4", "s2_w2.mp4", "s2_w3.avi", "s10_w1.mp4", "s10_w2.mp4",
                          "s1_w1.mkv", "s1_w2.mkv", "s3_w2.mp4", "notes.txt", "s4w1.mp4"})
      touch(dir + "/" + n);
    std::filesystem::create_directory(dir + "/s5_w1.mp4"); /* a folder: not a video */
    std::filesystem::create_directory(dir + "/s5_w2.mp4");
    touch(tmp / "elsewhere.mp4");
    // A link whose target is a regular file counts as a video under the link's own name, so
    // s10_w3.mp4 is expected among the probes.
    std::filesystem::create_symlink(tmp / "elsewhere.mp4", dir + "/s10_w3.mp4");
    std::filesystem::create_symlink(tmp / "nothing-there", dir + "/s11_w1.mp4"); /* dangling */
  }
};

// Two orders are at work. Gallery and probes sort by subject and then walk as numbers, while
// skipped entries sort as text, which puts s11_w1.mp4 before s4w1.mp4 because '1' comes before
// '4'.
TEST(EvalSet, SplitsGalleryAndProbesInSubjectOrder) {
  Folder f;
  EVAL_SET set;
  ASSERT_EQ(scan_EVAL_SET(&set, f.dir, 1), 0) << set.error;
  EXPECT_EQ(set.error, "");
  /* Numbers compare as numbers: subject 10 after subject 2. */
  EXPECT_EQ(names_of(set.gallery), (std::vector<std::string>{"s1_w1.mkv", "s2_w1.mp4", "s10_w1.mp4"}));
  EXPECT_EQ(names_of(set.probes), (std::vector<std::string>{"s1_w2.mkv", "s2_w2.mp4", "s2_w3.avi",
                                                            "s3_w2.mp4", "s10_w2.mp4", "s10_w3.mp4"}));
  /* Every other entry is named, in name order. */
  EXPECT_EQ(set.skipped, (std::vector<std::string>{f.dir + "/notes.txt", f.dir + "/s11_w1.mp4",
                                                   f.dir + "/s4w1.mp4", f.dir + "/s5_w1.mp4",
                                                   f.dir + "/s5_w2.mp4"}));
  // Subject 3 has nothing in the gallery to be matched with, yet its s3_w2.mp4 stays among the
  // probes. The subject is listed here and the probe is flagged as a stranger below.
  EXPECT_EQ(set.unenrolled, (std::vector<int>{3}));
  for (const EVAL_VIDEO &v : set.gallery) {
    EXPECT_FALSE(v.stranger) << v.name;
    EXPECT_EQ(v.walk, 1) << v.name;
  }
  for (const EVAL_VIDEO &v : set.probes) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.path, f.dir + "/" + v.name);
    EXPECT_EQ(v.stranger, v.subject == 3);
    // Outsiders are probes from the second folder, and none was given. Subject 3 shows that a
    // stranger need not be an outsider.
    EXPECT_FALSE(v.outsider);
    int s = 0, w = 0;
    // Parsing the name again ties the stored numbers to it. The assertion stops the test on a
    // refusal, since s and w would then still be 0.
    ASSERT_EQ(parse_EVAL_NAME(v.name.c_str(), &s, &w), 1);
    EXPECT_EQ(v.subject, s);
    EXPECT_EQ(v.walk, w);
  }
}

/* Folders of frames named s<subject>_w<walk> are walks beside the videos,
 * in the same order; a folder off that pattern and a file without an
 * extension are skipped, each named. */
TEST(EvalSet, FoldersOfFramesAreWalksBesideVideos) {
  TempDir tmp;
  const std::string dir = tmp / "walks", other = tmp / "others";
  for (const std::string &d : {dir, other}) std::filesystem::create_directory(d);
  for (const char *n : {"s2_w1", "s1_w2", "s10_w1", "frames", "s3_w1.d"})
    std::filesystem::create_directory(dir + "/" + n);
  touch(dir + "/s2_w1/000001.png"); /* what is inside is the source's to read */
  // s10_w2 is a regular file without an extension, so it fits neither pattern for its kind. The
  // video inside s3_w1.d must not turn up as a probe, which shows that the scan does not descend
  // into subfolders.
  for (const char *n : {"s1_w1.mp4", "s2_w2.mkv", "s10_w2", "s3_w1.d/s3_w2.mp4"})
    touch(dir + "/" + n);
  std::filesystem::create_directory(tmp / "elsewhere");
  // A link to a folder counts as a folder of frames, even though its target is empty here. The
  // path checked further down is the link's, not the target's.
  std::filesystem::create_directory_symlink(tmp / "elsewhere", dir + "/s2_w3");
  std::filesystem::create_directory(other + "/s50_w1");
  touch(other + "/s51_w1.mp4");

  EVAL_SET set;
  ASSERT_EQ(scan_EVAL_SET(&set, dir, 1, other), 0) << set.error;
  EXPECT_EQ(names_of(set.gallery), (std::vector<std::string>{"s1_w1.mp4", "s2_w1", "s10_w1"}));
  EXPECT_EQ(names_of(set.probes), (std::vector<std::string>{"s1_w2", "s2_w2.mkv", "s2_w3", "s50_w1",
                                                            "s51_w1.mp4"}));
  EXPECT_EQ(set.skipped,
            (std::vector<std::string>{dir + "/frames", dir + "/s10_w2", dir + "/s3_w1.d"}));
  EXPECT_TRUE(set.unenrolled.empty());
  EXPECT_EQ(set.gallery[1].path, dir + "/s2_w1");
  EXPECT_EQ(set.gallery[1].subject, 2);
  EXPECT_EQ(set.gallery[1].walk, 1);
  // The indices rely on the order checked above: positions 0 to 2 come from the first folder, and
  // the second folder's probes follow from position 3.
  EXPECT_EQ(set.probes[2].path, dir + "/s2_w3");
  EXPECT_EQ(set.probes[3].path, other + "/s50_w1");
  EXPECT_TRUE(set.probes[3].outsider);
  EXPECT_TRUE(set.probes[3].stranger);

  /* A folder of frames alone is a set too. */
  TempDir only;
  for (const char *n : {"s1_w1", "s1_w2"}) std::filesystem::create_directory(only / n);
  // The set is used again without being cleared, so the exact lists below also show that a new
  // scan replaces the entries of the previous one.
  ASSERT_EQ(scan_EVAL_SET(&set, only.path, 1), 0) << set.error;
  EXPECT_EQ(names_of(set.gallery), (std::vector<std::string>{"s1_w1"}));
  EXPECT_EQ(names_of(set.probes), (std::vector<std::string>{"s1_w2"}));
}

// With gallery walk 2, subject 3 becomes enrolled by its one video, so no subject is unenrolled
// and no probe is a stranger. Walks on both sides of the gallery walk become probes, as subject
// 2's walks 1 and 3 do.
TEST(EvalSet, AnotherGalleryWalk) {
  Folder f;
  EVAL_SET set;
  ASSERT_EQ(scan_EVAL_SET(&set, f.dir + "/", 2), 0) << set.error; /* a trailing slash too */
  EXPECT_EQ(names_of(set.gallery),
            (std::vector<std::string>{"s1_w2.mkv", "s2_w2.mp4", "s3_w2.mp4", "s10_w2.mp4"}));
  EXPECT_EQ(names_of(set.probes),
            (std::vector<std::string>{"s1_w1.mkv", "s2_w1.mp4", "s2_w3.avi", "s10_w1.mp4", "s10_w3.mp4"}));
  // The folder was passed with a trailing slash, and the joined path must still have a single one.
  EXPECT_EQ(set.gallery[0].path, f.dir + "/s1_w2.mkv");
  EXPECT_TRUE(set.unenrolled.empty());
  for (const EVAL_VIDEO &v : set.probes) EXPECT_FALSE(v.stranger) << v.name;
}

// The gallery walk does not apply to the second folder: its walk 1 files become probes as well.
// Two files for one walk, s1_w1.mov and s1_w1.mp4, are accepted there, while the same clash in the
// first folder is an error in UnusableFoldersAreClearErrors.
TEST(EvalSet, StrangersFolder) {
  Folder f;
  const std::string other = f.tmp / "others";
  std::filesystem::create_directory(other);
  /* Subject numbers that the gallery also has still mean other people. */
  for (const char *n : {"s1_w2.mp4", "s99_w1.mp4", "s1_w1.mov", "s1_w1.mp4", "readme"})
    touch(other + "/" + n);
  EVAL_SET set;
  ASSERT_EQ(scan_EVAL_SET(&set, f.dir, 1, other), 0) << set.error;
  EXPECT_EQ(names_of(set.gallery), (std::vector<std::string>{"s1_w1.mkv", "s2_w1.mp4", "s10_w1.mp4"}));
  EXPECT_EQ(names_of(set.probes),
            (std::vector<std::string>{"s1_w2.mkv", "s2_w2.mp4", "s2_w3.avi", "s3_w2.mp4", "s10_w2.mp4",
                                      "s10_w3.mp4", "s1_w1.mov", "s1_w1.mp4", "s1_w2.mp4", "s99_w1.mp4"}));
  for (size_t i = 0; i < set.probes.size(); ++i) {
    const EVAL_VIDEO &v = set.probes[i];
    SCOPED_TRACE(v.path);
    // The first six probes come from the walks folder and the other four from the strangers
    // folder. Adding a probe to Folder moves this boundary.
    const bool outside = i >= 6;
    EXPECT_EQ(v.outsider, outside);
    // Subject 1 shows the difference: s1_w2.mkv at index 0 is no stranger because the gallery has
    // subject 1, while s1_w2.mp4 at index 8 is one because of its folder.
    EXPECT_EQ(v.stranger, outside || v.subject == 3);
    EXPECT_EQ(v.path, (outside ? other : f.dir) + "/" + v.name);
  }
  EXPECT_EQ(set.skipped, (std::vector<std::string>{f.dir + "/notes.txt", f.dir + "/s11_w1.mp4",
                                                   f.dir + "/s4w1.mp4", f.dir + "/s5_w1.mp4",
                                                   f.dir + "/s5_w2.mp4", other + "/readme"}));
}

// One folder layout that must fail to scan. All needles of a case have to occur in the error text,
// in any order, so the wording around them may change freely.
struct ErrorCase {
  const char *what;
  std::vector<std::string> files;     /* in the folder ("name/" a folder); "" for a missing
                                         folder */
  int gallery_walk;
  std::vector<std::string> strangers; /* in a second folder; {"-"}: none given, {}: missing */
  std::vector<std::string> needles;   /* in the error text */
};

// Clashes are found by number and not by spelling: s03_w2.mkv, s3_w02.mp4 and s3_w2.mp4 are all
// subject 3, walk 2, and the message must list them in name order. A folder and a video clash in
// the same way.
TEST(EvalSet, UnusableFoldersAreClearErrors) {
  const ErrorCase cases[] = {
      {"missing folder", {""}, 1, {"-"}, {"cannot read folder", "no such folder"}},
      {"empty folder", {}, 1, {"-"}, {"no video named s<subject>_w<walk>.<ext>"}},
      {"only other names", {"a.mp4", "s1w1.mp4"}, 1, {"-"}, {"no video named"}},
      {"only folders off the pattern", {"frames/", "s1_w1.mp4/", "s1_w2.d/"}, 1, {"-"},
       {"no video named s<subject>_w<walk>.<ext> nor folder named s<subject>_w<walk>"}},
      {"a folder and a video for one walk", {"s1_w1/", "s1_w1.mp4", "s1_w2/"}, 1, {"-"},
       {"subject 1", "walk 1", "s1_w1, s1_w1.mp4"}},
      {"two files, one walk", {"s2_w1.mp4", "s2_w1.avi", "s2_w2.mp4", "s1_w1.mp4"}, 1, {"-"},
       {"subject 2", "walk 1", "s2_w1.avi, s2_w1.mp4"}},
      {"the same walk written two ways", {"s3_w02.mp4", "s3_w2.mp4", "s03_w2.mkv", "s3_w1.mp4"}, 1, {"-"},
       {"subject 3", "walk 2", "s03_w2.mkv, s3_w02.mp4, s3_w2.mp4"}},
      {"no gallery walk anywhere", {"s1_w1.mp4", "s1_w2.mp4"}, 5, {"-"}, {"gallery walk 5"}},
      {"nothing to probe", {"s1_w1.mp4", "s2_w1.mp4"}, 1, {"-"}, {"no probe", "gallery walk 1"}},
      {"gallery walk 0", {"s1_w1.mp4", "s1_w2.mp4"}, 0, {"-"}, {"gallery walk must be 1 or more"}},
      {"missing strangers folder", {"s1_w1.mp4", "s1_w2.mp4"}, 1, {}, {"cannot read folder", "strangers"}},
      {"strangers folder without videos", {"s1_w1.mp4", "s1_w2.mp4"}, 1, {"x.txt"}, {"no video named",
                                                                                    "strangers"}},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string dir = tmp / "walks";
    // A list holding one empty string leaves the folder uncreated, whereas an empty list creates
    // it with nothing inside. The test also keeps the empty string away from n.back() below, which
    // is undefined on an empty string.
    if (!(c.files.size() == 1 && c.files[0].empty())) {
      std::filesystem::create_directory(dir);
      for (const std::string &n : c.files) {
        if (n.back() == '/')
          std::filesystem::create_directory(dir + "/" + n);
        else
          touch(dir + "/" + n);
      }
    }
    std::string strangers;
    // An empty list names a folder that is never created, "-" leaves the string as constructed,
    // and other lists create the folder and fill it.
    if (c.strangers.empty()) {
      strangers = tmp / "strangers";
    } else if (c.strangers[0] != "-") {
      strangers = tmp / "strangers";
      std::filesystem::create_directory(strangers);
      for (const std::string &n : c.strangers) touch(strangers + "/" + n);
    }
    EVAL_SET set;
    set.gallery.push_back(EVAL_VIDEO{}); /* left over: must be cleared */
    EXPECT_EQ(scan_EVAL_SET(&set, dir, c.gallery_walk, strangers), -1);
    for (const std::string &n : c.needles)
      EXPECT_NE(set.error.find(n), std::string::npos) << "\"" << n << "\" not in: " << set.error;
    // Both lists must be empty after a failure, even where the first folder was usable and the
    // strangers folder caused the error.
    EXPECT_TRUE(set.gallery.empty());
    EXPECT_TRUE(set.probes.empty());
  }
}

// The file carries a valid video name, so the refusal has to come from its kind and not from its
// name.
TEST(EvalSet, AFileIsNotAFolder) {
  TempDir tmp;
  touch(tmp / "s1_w1.mp4");
  EVAL_SET set;
  EXPECT_EQ(scan_EVAL_SET(&set, tmp / "s1_w1.mp4", 1), -1);
  EXPECT_NE(set.error.find("is not a folder"), std::string::npos) << set.error;
}

// The list of skipped entries is filled although the scan returns -1, so a caller can still tell
// which names were passed over. The files are created in the reverse of the expected order.
TEST(EvalSet, SkippedNamesSurviveAnError) {
  TempDir tmp;
  touch(tmp / "walk one.mp4");
  touch(tmp / "s1w2.mp4");
  EVAL_SET set;
  ASSERT_EQ(scan_EVAL_SET(&set, tmp.path, 1), -1);
  EXPECT_EQ(set.skipped, (std::vector<std::string>{tmp / "s1w2.mp4", tmp / "walk one.mp4"}));
}

/* Every entry that is no walk is named with why: names off the patterns,
 * numbers out of range, and what is neither a file nor a folder. */
TEST(EvalSet, EverySkippedEntryIsNamedWithWhy) {
  TempDir tmp;
  const std::string dir = tmp / "walks";
  std::filesystem::create_directory(dir);
  // One gallery walk and one probe make the set usable. Without them the scan would fail, and the
  // skipped entries would be tested on the error path instead.
  touch(dir + "/s1_w1.mp4");
  touch(dir + "/s1_w2.mp4");
  const struct {
    const char *name;
    // Lambdas without captures convert to this plain function pointer, and touch fits it directly.
    // It returns void, as the ASSERT_EQ in the FIFO case needs; a failure there leaves that lambda
    // but not the test.
    void (*make)(const std::string &path);
    const char *why;
  } cases[] = {
      {"frames", [](const std::string &p) { std::filesystem::create_directory(p); },
       "the name does not follow s<subject>_w<walk>"},
      {"notes.txt", touch, "the name does not follow s<subject>_w<walk>.<ext>"},
      {"s0_w1", [](const std::string &p) { std::filesystem::create_directory(p); },
       "subject and walk numbers run from 1 to 2147483647"},
      {"s1_w0.mp4", touch, "subject and walk numbers run from 1 to 2147483647"},
      {"s1_w3.mp4", [](const std::string &p) { std::filesystem::create_symlink(p + ".gone", p); },
       "a link to nothing, not a walk"},
      {"s1_w4.mp4", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "a FIFO, not a walk"},
      {"s99999999999_w1", [](const std::string &p) { std::filesystem::create_directory(p); },
       "subject and walk numbers run from 1 to 2147483647"},
  }; /* in name order, as they are listed */
  // The expected text is built in table order, while the scan reports in name order, so a new case
  // has to go in at its sorted place.
  std::string want;
  for (const auto &c : cases) {
    c.make(dir + "/" + c.name);
    want += "skipped \"" + dir + "/" + c.name + "\": " + c.why + "\n";
  }
  EVAL_SET set;
  ASSERT_EQ(scan_EVAL_SET(&set, dir, 1), 0) << set.error;
  EXPECT_EQ(names_of(set.probes), std::vector<std::string>{"s1_w2.mp4"});
  EXPECT_EQ(set.skipped.size(), std::size(cases));
  TempDir out;
  FILE *fp = fopen((out / "w").c_str(), "w+");
  ASSERT_TRUE(fp);
  print_EVAL_SET_warnings(&set, 1, fp);
  // Closing flushes the buffered text to disk; reading the file back before this could miss some
  // of it.
  fclose(fp);
  EXPECT_EQ(read_file(out / "w"), want);
}

TEST(EvalSet, WarningsNameTheSkippedAndTheUnanswerable) {
  Folder f;
  const std::string other = f.tmp / "others";
  std::filesystem::create_directory(other);
  touch(other + "/s3_w7.mp4"); /* subject 3 of another data set: not listed with subject 3 */
  EVAL_SET set;
  ASSERT_EQ(scan_EVAL_SET(&set, f.dir, 1, other), 0) << set.error;
  TempDir out;
  FILE *fp = fopen((out / "w").c_str(), "w+");
  ASSERT_TRUE(fp);
  print_EVAL_SET_warnings(&set, 1, fp);
  fclose(fp);
  // The skipped entries come first, then the subjects without a gallery walk. A folder with a
  // video's name gets its own reason, unlike a name off both patterns. The file s3_w7.mp4 is an
  // outsider, so the last line names s3_w2.mp4 alone.
  EXPECT_EQ(read_file(out / "w"),
            "skipped \"" + f.dir + "/notes.txt\": the name does not follow s<subject>_w<walk>.<ext>\n"
            "skipped \"" + f.dir + "/s11_w1.mp4\": a link to nothing, not a walk\n"
            "skipped \"" + f.dir + "/s4w1.mp4\": the name does not follow s<subject>_w<walk>.<ext>\n"
            "skipped \"" + f.dir + "/s5_w1.mp4\": a folder with a video's name (a folder of "
            "frames is named s<subject>_w<walk>)\n"
            "skipped \"" + f.dir + "/s5_w2.mp4\": a folder with a video's name (a folder of "
            "frames is named s<subject>_w<walk>)\n"
            "subject 3 has no gallery walk 1; its probes are unanswerable: s3_w2.mp4\n");
}

} // namespace
