/* The table of settings, its two readings, and the typed configuration the
 * settings give. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "projection_ptr.h"
#include "settings.h"
#include "settings_text.h"
#include "testutil.h"

namespace {

int value_of(const SETTINGS_READING &r, const char *key) {
  const int k = find_SETTING(key);
  EXPECT_GE(k, 0) << key;
  return k < 0 ? 0 : r.value[k];
}

/* The table itself: every key once, a default and an original value within
 * its range, one line of help; the keys a user sets come first. */
TEST(SettingsTable, EveryRowIsWhole) {
  std::set<std::string> keys;
  bool tuning = false;
  for (const SETTING &s : settings_table()) {
    SCOPED_TRACE(s.key);
    EXPECT_TRUE(keys.insert(s.key).second) << "twice";
    EXPECT_LE(strlen(s.key), 20u) << "the original reading cuts keys after 20 characters";
    EXPECT_LE(s.lo, s.hi);
    EXPECT_TRUE(s.fallback >= s.lo && s.fallback <= s.hi);
    EXPECT_TRUE(s.original >= s.lo && s.original <= s.hi);
    EXPECT_NE(s.help[0], '\0');
    EXPECT_EQ(strchr(s.help, '\n'), nullptr);
    EXPECT_NE(s.set, nullptr);
    if (s.group == SETTING_GROUP::TUNING) tuning = true;
    EXPECT_FALSE(tuning && s.group == SETTING_GROUP::USER) << "a user's key among the tuning";
  }
  EXPECT_EQ(find_SETTING("reject"), find_SETTING("reject"));
  EXPECT_EQ(find_SETTING("rejekt"), -1);
  const struct {
    const char *typed, *nearest;
  } typos[] = {
      {"rejekt", "reject"},
      {"morphradious", "morphradius"},
      {"Reject", "reject"},
      {"chromakey", "chromakeying"},
      {"timout", "timeout"},
      {"verbos", "verbose"},
      {"aaaaaaaaaaaaaaaaaaaareject", "reject"},
  };
  for (const auto &t : typos)
    EXPECT_STREQ(settings_table()[nearest_SETTING(t.typed)].key, t.nearest) << t.typed;
}

/* A row of a markdown table of keys: key, default, value under
 * "original 1", range and what it does. */
struct DocumentedKey {
  std::string key;
  int fallback, original, lo, hi;
  std::string help;
};

std::vector<DocumentedKey> documented_keys(const std::string &page) {
  static const std::regex row(
      "\n\\| `([a-z]+)` \\| (-?[0-9]+) \\| (-?[0-9]+) \\| (-?[0-9]+)\\.\\.(-?[0-9]+) \\| "
      "([^\n]*) \\|");
  std::vector<DocumentedKey> rows;
  for (std::sregex_iterator m(page.begin(), page.end(), row), end; m != end; ++m)
    rows.push_back(DocumentedKey{(*m)[1], std::stoi((*m)[2]), std::stoi((*m)[3]),
                                 std::stoi((*m)[4]), std::stoi((*m)[5]), (*m)[6]});
  return rows;
}

/* The README's table holds the keys a user sets and docs/settings.md the
 * tuning keys, each once, in the table's order, with the table's default,
 * original value, range and help. */
TEST(SettingsTable, TheDocumentationSaysWhatTheTableSays) {
  const struct {
    const char *page;
    SETTING_GROUP group;
  } pages[] = {{"/README.md", SETTING_GROUP::USER}, {"/docs/settings.md", SETTING_GROUP::TUNING}};
  for (const auto &p : pages) {
    SCOPED_TRACE(p.page);
    const std::vector<DocumentedKey> rows =
        documented_keys(read_file(std::string(SOURCE_DIR) + p.page));
    std::vector<const SETTING *> want;
    for (const SETTING &s : settings_table())
      if (s.group == p.group) want.push_back(&s);
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); i++) {
      SCOPED_TRACE(want[i]->key);
      EXPECT_EQ(rows[i].key, want[i]->key);
      EXPECT_EQ(rows[i].fallback, want[i]->fallback);
      EXPECT_EQ(rows[i].original, want[i]->original);
      EXPECT_EQ(rows[i].lo, want[i]->lo);
      EXPECT_EQ(rows[i].hi, want[i]->hi);
      EXPECT_EQ(rows[i].help, want[i]->help);
    }
  }
}

/* The careful reading: the pairs taken, and every fault named with its
 * line; a value that cannot be taken refuses the file, an unknown key does
 * not. */
TEST(Settings, TheCarefulReadingNamesEveryFault) {
  const struct {
    const char *text;
    bool refused;
    const char *problems; /* a regular expression over all of them; "" none */
    const char *key;      /* NULL: nothing to look at */
    int value;
  } cases[] = {
      {"", false, "", "reject", 150000},
      {"reject 0\nmirror 0", false, "", "reject", 0},
      {"chromakeying 0 morphradius 2", false, "", "morphradius", 2},
      {"reject 1\n\nreject 7\n", false, "", "reject", 7}, /* later pairs win */
      {"reject +12", false, "", "reject", 12},
      {"rejekt 0", false,
       "^settings.txt line 1: unknown key \"rejekt\", left out; the nearest key is \"reject\"\n$",
       "reject", 150000},
      {"foo bar 3", false,
       "^settings.txt line 1: unknown key \"foo\", left out; the nearest key is \"[a-z]+\"\n"
       "settings.txt line 1: unknown key \"bar\", left out; the nearest key is \"[a-z]+\"\n$",
       "reject", 150000},
      {"aaaaaaaaaaaaaaaaaaaareject 0", false,
       "line 1: unknown key \"aaaaaaaaaaaaaaaaaaaareject\", left out; the nearest key is "
       "\"reject\"",
       "reject", 150000},
      {"\n\nreject 99999999999", true,
       "^settings.txt line 3: reject 99999999999 is outside 0..2147483647\n$", "reject", 150000},
      {"reject abc", true, "line 1: reject abc: not a whole number; reject takes 0..2147483647",
       "reject", 150000},
      {"reject 5x", true, "line 1: reject 5x: not a whole number", nullptr, 0},
      {"reject 1.5", true, "line 1: reject 1.5: not a whole number", nullptr, 0},
      {"reject=0", true,
       "line 1: \"reject=0\": a key and its value are separated by a blank, as in \"reject 0\"",
       "reject", 150000},
      {"reject", true, "line 1: reject has no value; it takes a whole number from 0 to 2147483647",
       nullptr, 0},
      {"reject\nmirror 0", true, "line 1: reject has no value", "mirror", 0},
      {"morphradius 260", true, "line 1: morphradius 260 is outside 0..31", "morphradius", 4},
      {"morphradius 999999", true, "morphradius 999999 is outside 0..31", nullptr, 0},
      {"croppercent 650000", true, "croppercent 650000 is outside 0..100", nullptr, 0},
      {"emptystatus 256", true, "emptystatus 256 is outside 0..255", "emptystatus", 2},
      {"motionthreshold 0", true, "motionthreshold 0 is outside 1..32767", nullptr, 0},
      {"fps 1001", true, "fps 1001 is outside 1..1000", nullptr, 0},
      {"original 2", true, "original 2 is outside 0..1", nullptr, 0},
      {"chromakeying 257", true, "chromakeying 257 is outside 0..1", "chromakeying", 1},
      {"reject\x1b[2J 0", false, "unknown key \"reject\\\\x1b\\[2J\"", nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    SETTINGS_READING r;
    config_of_text(c.text, &r);
    EXPECT_FALSE(r.original);
    EXPECT_EQ(r.refused, c.refused) << r.problems;
    if (*c.problems) {
      EXPECT_TRUE(std::regex_search(r.problems, std::regex(c.problems))) << r.problems;
    } else {
      EXPECT_EQ(r.problems, "");
    }
    if (c.key) {
      EXPECT_EQ(value_of(r, c.key), c.value);
    }
  }
}

/* The original program's reading, when the file says "original 1": pairs
 * as "%20s %d" scans them, each echoed, the two original keys as their low
 * 8 bits, nothing refused; a later key outside its range is brought into
 * it with a line. */
TEST(Settings, TheOriginalReadingAsItAlwaysWas) {
  const struct {
    const char *text;
    int mradius, chroma;
    const char *echo;     /* what the original program wrote */
    const char *problems; /* besides */
  } cases[] = {
      {"original 1", 4, 1, "            original 1\n", ""},
      {"original 1 chromakeying 0 morphradius 2", 2, 0,
       "            original 1\n        chromakeying 0\n         morphradius 2\n", ""},
      {"morphradius 2\n\nmorphradius\n3\noriginal 1", 3, 1,
       "         morphradius 2\n         morphradius 3\n            original 1\n", ""},
      {"original 1 foo bar 3", 4, 1, "            original 1\n                 bar 3\n", ""},
      {"original 1 chromakeying 257", 4, 1, "            original 1\n        chromakeying 257\n",
       ""},
      {"original 1 chromakeying 2", 4, 2, "            original 1\n        chromakeying 2\n", ""},
      {"original 1 morphradius 258", 2, 1, "            original 1\n         morphradius 258\n",
       ""},
      {"original 1 morphradius 40", 31, 1, "            original 1\n         morphradius 40\n",
       "settings.txt: morphradius 40 is outside 0..31, using 31\n"},
      {"original 1 morphradius 255", 0, 1, "            original 1\n         morphradius 255\n",
       "settings.txt: morphradius -1 is outside 0..31, using 0\n"},
      {"original 1 unknown 7", 4, 1, "            original 1\n             unknown 7\n", ""},
      {"original 1 morphradius", 4, 1, "            original 1\n", ""},
      /* A key longer than 20 characters is cut; its rest is the next key. */
      {"original 1 abcdefghijklmnopqrstuvwxyz 5", 4, 1,
       "            original 1\n              uvwxyz 5\n", ""},
      {"original 1 croppercent 650000", 4, 1,
       "            original 1\n         croppercent 650000\n",
       "settings.txt: croppercent 650000 is outside 0..100, using 100\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    SETTINGS_READING r;
    const CONFIG k = config_of_text(c.text, &r);
    EXPECT_TRUE(r.original);
    EXPECT_FALSE(r.refused);
    EXPECT_EQ(k.segment.morph_radius_px, c.mradius);
    EXPECT_EQ(value_of(r, "chromakeying"), c.chroma);
    EXPECT_EQ(k.segment.chroma_key, c.chroma == 1);
    EXPECT_EQ(r.said, c.echo);
    EXPECT_EQ(r.problems, c.problems);
  }
}

/* "original 1" turns every later change off, unless the change's own key
 * is given too, wherever it stands in the file; every key's value and
 * where it came from follow. */
TEST(Settings, OriginalSettlesTheKeysNotGiven) {
  const struct {
    const char *text;
    bool original, overlay;
    int timeout;
  } cases[] = {
      {"", false, true, 10},
      {"original 1", true, false, 10},
      {"original 1 overlay 1", true, true, 10},
      {"overlay 1 original 1", true, true, 10},
      {"original 0 overlay 0", false, false, 10},
      {"timeout 3 morphradius 2", false, true, 3},
      {"original 1 original 0", false, true, 10}, /* the last one counts */
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    SETTINGS_READING r;
    const CONFIG k = config_of_text(c.text, &r);
    EXPECT_EQ(k.original, c.original);
    EXPECT_EQ(r.original, c.original);
    EXPECT_EQ(k.overlay, c.overlay);
    EXPECT_EQ(k.timeout_s, c.timeout);
    EXPECT_EQ(k.verbose, c.original); /* the original program's progress lines */
    int row = 0;
    for (const SETTING &s : settings_table()) {
      const SETTING_FROM from = r.from[row];
      if (from == SETTING_FROM::FILE) {
        EXPECT_GT(r.line[row], 0) << s.key;
      } else {
        EXPECT_EQ(from, c.original ? SETTING_FROM::ORIGINAL : SETTING_FROM::DEFAULT) << s.key;
        EXPECT_EQ(r.value[row], c.original ? s.original : s.fallback) << s.key;
      }
      row++;
    }
  }
}

/* What `ambulo settings` prints: every key once, its value in force and
 * where it came from. */
TEST(Settings, TheDescriptionSaysWhereEachValueCameFrom) {
  SETTINGS_READING r;
  CONFIG c = config_of_text("mirror 0\n\nreject 5\n", &r);
  ASSERT_EQ(give_setting(&c, &r, "verbose", 1, SETTING_FROM::COMMAND_LINE), 0);
  EXPECT_TRUE(c.verbose);
  EXPECT_FALSE(c.match.mirror);
  EXPECT_EQ(give_setting(&c, &r, "verbose", 2, SETTING_FROM::COMMAND_LINE), -1);
  EXPECT_EQ(give_setting(&c, &r, "verbos", 1, SETTING_FROM::COMMAND_LINE), -1);
  const std::string d = describe_settings(&r);
  std::map<std::string, std::string> line_of;
  std::istringstream in(d);
  std::string line;
  std::getline(in, line);
  EXPECT_TRUE(std::regex_match(line, std::regex("key +value +from"))) << line;
  while (std::getline(in, line)) line_of[line.substr(0, line.find(' '))] = line;
  EXPECT_EQ(line_of.size(), (size_t)SETTING_COUNT);
  EXPECT_TRUE(std::regex_match(line_of["reject"], std::regex("reject +5  settings.txt line 3")));
  EXPECT_TRUE(std::regex_match(line_of["mirror"], std::regex("mirror +0  settings.txt line 1")));
  EXPECT_TRUE(std::regex_match(line_of["verbose"], std::regex("verbose +1  the command line")));
  EXPECT_TRUE(std::regex_match(line_of["rowslack"], std::regex("rowslack +4  default")));
  config_of_text("original 1 rowslack 2", &r);
  const std::string o = describe_settings(&r);
  EXPECT_TRUE(std::regex_search(o, std::regex("\nrowslack +2  settings.txt line 1\n"))) << o;
  EXPECT_TRUE(std::regex_search(o, std::regex("\nreject +0  \"original 1\"\n"))) << o;
}

/* settings.txt as a file: none is the defaults, with the original's line
 * for "verbose 1"; a FIFO, a device, a folder or a file too large is
 * refused at once, never waited for or read without end. */
TEST(Settings, ReadingTheFileNeverWaits) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  CONFIG c;
  SETTINGS_READING r;
  read_settings(&c, &r);
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(r.said, "could not open settings.txt: No such file or directory\n");
  EXPECT_EQ(r.problems, "");
  EXPECT_EQ(c.segment.morph_radius_px, 4);

  write_file(dir / "settings.txt", "morphradius 1\n");
  read_settings(&c, &r);
  EXPECT_EQ(r.said, "opening settings\n         morphradius 1\n");
  EXPECT_EQ(c.segment.morph_radius_px, 1);

  const struct {
    const char *what;
    void (*make)(const std::string &path);
    const char *problem;
  } cases[] = {
      {"a FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "settings.txt is a FIFO, not a regular file; not read\n"},
      {"/dev/zero", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "settings.txt is a device, not a regular file; not read\n"},
      {"a folder", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); },
       "settings.txt is a folder, not a regular file; not read\n"},
      {"a large file",
       [](const std::string &p) { write_file(p, std::string(SETTINGS_MAX_BYTES + 1, ' ')); },
       "settings.txt is 65537 bytes, more than the 65536 a settings file may hold; not read\n"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = dir / "settings.txt";
    std::remove(path.c_str());
    rmdir(path.c_str());
    k.make(path);
    read_settings(&c, &r);
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.problems, k.problem);
  }
}

/* The configuration reads each key as the program always has: switches by
 * "1" (the mirror by any value but 0), numbers as given; "original 1"
 * settles every later key not given at the original program's value. */
TEST(Config, TheSettingsAsTypedValues) {
  struct Case {
    const char *text;
    void (*check)(const CONFIG &c);
  } cases[] = {
      {"",
       [](const CONFIG &c) {
         EXPECT_FALSE(c.original);
         EXPECT_FALSE(c.verbose);
         EXPECT_EQ(c.segment.morph_radius_px, 4);
         EXPECT_TRUE(c.segment.chroma_key);
         EXPECT_TRUE(c.segment.key_floor && c.segment.shadows && c.segment.rising_only);
         EXPECT_EQ(c.segment.shadow_keep_percent, 25);
         EXPECT_EQ(c.segment.limbs_px, 8);
         EXPECT_EQ(c.segment.motion_threshold, 100);
         EXPECT_TRUE(c.segment.scale_radius);
         EXPECT_EQ(c.segment.reflection_percent, 0);
         EXPECT_EQ(c.segment.mask_radius_px, 0);
         EXPECT_EQ(c.follow.follow, FOLLOW::EVERY_WALKER);
         EXPECT_TRUE(c.follow.people_only && c.follow.join_parts && c.follow.every_cycle &&
                     c.follow.rejoin && c.follow.restart_when_live && c.follow.walk_fallback);
         EXPECT_EQ(c.follow.crop_percent, 2);
         EXPECT_EQ(c.follow.edge_px, 4);
         EXPECT_EQ(c.follow.top_anchor, SOURCES::REAL);
         EXPECT_EQ(c.follow.whole_walk, SOURCES::REAL);
         EXPECT_EQ(c.follow.keep_aspect, SOURCES::REAL);
         EXPECT_TRUE(c.match.mirror && c.match.part_match && c.match.use_projection);
         EXPECT_EQ(c.match.reject, 150000);
         EXPECT_EQ(c.match.reject_steps, 2);
         EXPECT_EQ(c.match.reject_ratio_percent, 60);
         EXPECT_EQ(c.match.clear_from_percent, 70);
         EXPECT_EQ(c.match.row_slack_rows, 4);
         EXPECT_EQ(c.match.accept_percent, 0);
         EXPECT_EQ(c.match.accept_projected_percent, 75);
         EXPECT_EQ(c.match.accept_silhouettes_percent, 65);
         EXPECT_FALSE(c.multiadd);
         EXPECT_TRUE(c.overlay);
         EXPECT_EQ(c.timeout_s, 10);
         EXPECT_EQ(c.fps, 25);
         EXPECT_EQ(c.empty_status, 2);
       }},
      {"original 1",
       [](const CONFIG &c) {
         EXPECT_TRUE(c.original && c.verbose);
         EXPECT_FALSE(c.segment.key_floor || c.segment.shadows || c.segment.rising_only);
         EXPECT_EQ(c.segment.limbs_px, 0);
         EXPECT_EQ(c.segment.motion_threshold, 200);
         EXPECT_FALSE(c.segment.scale_radius);
         EXPECT_EQ(c.segment.morph_radius_px, 4);
         EXPECT_EQ(c.follow.follow, FOLLOW::LARGEST_COMPONENT);
         EXPECT_FALSE(c.follow.people_only || c.follow.join_parts || c.follow.every_cycle ||
                      c.follow.rejoin || c.follow.restart_when_live || c.follow.walk_fallback);
         EXPECT_EQ(c.follow.top_anchor, SOURCES::NONE);
         EXPECT_FALSE(c.match.mirror || c.match.part_match || c.match.use_projection);
         EXPECT_EQ(c.match.reject, 0);
         EXPECT_EQ(c.match.clear_from_percent, 100);
         EXPECT_FALSE(c.overlay);
         EXPECT_EQ(c.empty_status, 0);
         EXPECT_EQ(c.fps, 25);
         EXPECT_EQ(c.timeout_s, 10);
       }},
      {"original 1 tracks 1 mirror 1 verbose 0",
       [](const CONFIG &c) {
         EXPECT_EQ(c.follow.follow, FOLLOW::EVERY_WALKER);
         EXPECT_TRUE(c.match.mirror);
         EXPECT_FALSE(c.follow.every_cycle);
         EXPECT_FALSE(c.verbose);
       }},
      {"original 1 chromakeying 257 morphradius 258",
       [](const CONFIG &c) {
         EXPECT_TRUE(c.segment.chroma_key);
         EXPECT_EQ(c.segment.morph_radius_px, 2);
         EXPECT_EQ(c.follow.edge_px, 2);
       }},
      {"chromakeying 0 multiadd 1 timeout 0 maskradius 3 topanchor 1 wholewalk 0",
       [](const CONFIG &c) {
         EXPECT_FALSE(c.segment.chroma_key);
         EXPECT_TRUE(c.multiadd);
         EXPECT_EQ(c.timeout_s, 0);
         EXPECT_EQ(c.segment.mask_radius_px, 3);
         EXPECT_EQ(c.follow.mask_edge_px, 3);
         EXPECT_EQ(c.follow.top_anchor, SOURCES::ALL);
         EXPECT_EQ(c.follow.whole_walk, SOURCES::NONE);
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    k.check(config_of_text(k.text));
  }
  /* Where a way of shaping applies: silhouettes or not, through a
   * projection or not. */
  const struct {
    SOURCES s;
    bool silhouettes, projected, applies;
  } where[] = {
      {SOURCES::NONE, true, true, false}, {SOURCES::NONE, false, false, false},
      {SOURCES::ALL, false, false, true}, {SOURCES::ALL, true, false, true},
      {SOURCES::REAL, true, false, true}, {SOURCES::REAL, false, true, true},
      {SOURCES::REAL, true, true, true},  {SOURCES::REAL, false, false, false},
  };
  for (const auto &w : where)
    EXPECT_EQ(applies(w.s, w.silhouettes, w.projected), w.applies)
        << (int)w.s << " " << w.silhouettes << " " << w.projected;
}

/* The disc of the closing and the opening follows the frames' height
 * unless "morphradius" is given or "scaleradius" (or "original 1") says
 * otherwise: 4 at 480 rows, in proportion below, at least 1; larger frames
 * keep 4. */
TEST(Config, TheDiscFollowsTheFramesHeight) {
  struct Height {
    int h, radius;
  } heights[] = {{64, 1},  {120, 1}, {150, 1}, {180, 1}, {181, 2},  {240, 2},   {288, 2},
                 {300, 2}, {360, 3}, {480, 4}, {540, 4}, {576, 4}, {720, 4}, {1080, 4},
                 {2160, 4}, {4096, 4}};
  for (const Height &k : heights) EXPECT_EQ(scaled_morph_radius(k.h), k.radius) << k.h;

  struct Case {
    const char *text;
    int h, radius;
  } cases[] = {
      {"", 240, 2},
      {"", 480, 4},
      {"", 1080, 4},
      {"morphradius 3", 240, 3}, /* given: it wins */
      {"morphradius 4", 240, 4},
      {"scaleradius 1 morphradius 5", 240, 5},
      {"original 1 morphradius 260", 240, 4}, /* low 8 bits, as always */
      {"scaleradius 0", 240, 4},
      {"original 1", 240, 4},
      {"original 1", 1080, 4},
      {"original 1 scaleradius 1", 240, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.text) + " at " + std::to_string(k.h) + " rows");
    const CONFIG c = config_of_text(k.text);
    const CONFIG run = config_for_frames(&c, k.h);
    EXPECT_EQ(run.segment.morph_radius_px, k.radius);
    EXPECT_EQ(run.follow.edge_px, k.radius);
    /* Everything else is the configuration as it was. */
    EXPECT_EQ(run.segment.limbs_px, c.segment.limbs_px);
    EXPECT_EQ(run.segment.reflection_percent, c.segment.reflection_percent);
    EXPECT_EQ(run.match.reject, c.match.reject);
    EXPECT_EQ(run.follow.mask_edge_px, c.follow.mask_edge_px);
  }
}

/* The options both programs match with: the mirror, the row slack and the
 * rejection rules, as the configuration has them. */
TEST(Config, MatchOptionsFollowTheConfiguration) {
  CONFIG c = default_CONFIG();
  AVDB_OPTIONS o = match_options(&c.match, 40000);
  EXPECT_EQ(o.mirror, 1);
  EXPECT_EQ(o.row_slack, 4);
  EXPECT_EQ(o.step_distance, 40000);
  EXPECT_EQ(o.decide.reject, 150000);
  EXPECT_EQ(o.decide.reject_steps, 2);
  EXPECT_EQ(o.decide.reject_ratio_percent, 60);
  EXPECT_EQ(o.decide.clear_from_percent, 70);
  EXPECT_FALSE(o.decide.closed_set);
  c.match.mirror = false;
  c.match.row_slack_rows = 0;
  c.match.reject = 0;
  o = match_options(&c.match, 40000);
  EXPECT_EQ(o.mirror, 0);
  EXPECT_EQ(o.row_slack, 0);
  EXPECT_EQ(o.decide.reject, 0);
}

/* Who decides that a walker is unknown: through a projection its share of
 * the gallery's scale ("acceptprojected"); without one, for a source of
 * silhouettes, "acceptsilhouettes"; for a video, "accept", and with that
 * at 0 the whole-signature rule ("reject"); "original 1" compares whole
 * signatures only, and turns nobody away; "closedset 1" turns nobody away
 * whatever the rest. */
TEST(Config, WhoDecidesByTheSourceAndTheProjection) {
  PROJECTION_INFO info;
  info.dims = 1;
  info.people = 2;
  info.walks = 4;
  const std::vector<float> means((size_t)PROJECTION_BANDS * PROJECTION_INPUTS, 0.0f),
      matrices((size_t)PROJECTION_BANDS * PROJECTION_INPUTS, 1.0f);
  std::string why;
  const Projection owned(make_PROJECTION(&info, means.data(), matrices.data(), nullptr, &why));
  ASSERT_TRUE(owned) << why;
  const PROJECTION *p = owned.get();
  const struct {
    const char *settings;
    bool silhouettes, projected;
    int accept_percent; /* 0: the whole-signature rule judges */
  } cases[] = {
      {"", false, false, 0},
      {"", true, false, 65},
      {"", false, true, 75},
      {"", true, true, 75},
      {"accept 60", false, false, 60},
      {"accept 60", true, false, 65},
      {"acceptsilhouettes 50", true, false, 50},
      {"acceptsilhouettes 50", false, false, 0},
      {"acceptsilhouettes 0", true, false, 0},
      {"acceptsilhouettes 50 acceptprojected 80", true, true, 80},
      {"projection 0", true, true, 65},
      {"original 1", true, false, 0},
      {"original 1", true, true, 0},
      {"closedset 1", true, true, 0},
      {"closedset 1", false, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.settings) + (c.silhouettes ? ", silhouettes" : ", a video") +
                 (c.projected ? ", a projection" : ""));
    CONFIG k = config_of_text(c.settings);
    k.match.silhouettes = c.silhouettes;
    const AVDB_OPTIONS o = match_options(&k.match, 0, c.projected ? p : nullptr);
    EXPECT_EQ(o.projection,
              c.projected && k.match.part_match && k.match.use_projection ? p : nullptr);
    EXPECT_EQ(o.decide.projected, o.projection != nullptr);
    EXPECT_EQ(o.decide.silhouettes, c.silhouettes);
    /* A gallery of 30 people with a scale of its own. */
    const DECISION d = make_DECISION(&o.decide, 30, 100000);
    if (c.accept_percent > 0) {
      EXPECT_EQ(d.rule, RULE_SCALE); /* the gallery decides alone */
      EXPECT_EQ(d.percent, c.accept_percent);
    } else {
      EXPECT_NE(d.rule, RULE_SCALE);
      EXPECT_EQ(d.rule == RULE_WHOLE, k.match.reject > 0 && !k.match.closed_set &&
                                          !(o.projection && k.match.accept_projected_percent <= 0));
    }
  }
}

}  // namespace
