/* The settings reader, and the typed configuration the settings give. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config.h"
#include "settings.h"
#include "projection_ptr.h"
#include "settings_text.h"
#include "testutil.h"

namespace {

struct Scanned {
  int mradius, chroma;
  std::string echo;
};

Scanned scan(const std::string &text) {
  std::string err;
  const SETTINGS settings = settings_of_text(text, &err);
  return Scanned{settings.mradius, settings.chroma, err};
}

TEST(Settings, Table) {
  struct Case {
    const char *text;
    int mradius, chroma;
    const char *echo;
  } cases[] = {
      {"", 4, 1, ""},
      {"chromakeying 0 morphradius 2", 2, 0, "        chromakeying 0\n         morphradius 2\n"},
      {"morphradius 2\n\nmorphradius\n3\n", 3, 1,
       "         morphradius 2\n         morphradius 3\n"},
      {"foo bar 3", 4, 1, "                 bar 3\n"},
      {"chromakeying 257", 4, 1, "        chromakeying 257\n"},
      {"chromakeying 2", 4, 2, "        chromakeying 2\n"},
      {"morphradius 258", 2, 1, "         morphradius 258\n"},
      {"unknown 7", 4, 1, "             unknown 7\n"},
      {"morphradius", 4, 1, ""},
      /* A key longer than 20 characters is cut; its rest is the next key. */
      {"abcdefghijklmnopqrstuvwxyz 5", 4, 1, "              uvwxyz 5\n"},
  };
  for (const auto &c : cases) {
    Scanned s = scan(c.text);
    EXPECT_EQ(s.mradius, c.mradius) << c.text;
    EXPECT_EQ(s.chroma, c.chroma) << c.text;
    EXPECT_EQ(s.echo, c.echo) << c.text;
  }
}

/* "original 1" turns every later change off, unless the change's own key
 * is given too, wherever it stands in the file. */
TEST(Settings, OriginalSettlesTheLaterKeysNotGiven) {
  struct Case {
    const char *text;
    int original, overlay, timeout;
  } cases[] = {
      {"", 0, 1, 10},
      {"original 1", 1, 0, 10},
      {"original 1 overlay 1", 1, 1, 10},
      {"overlay 1 original 1", 1, 1, 10},
      {"original 0 overlay 0", 0, 0, 10},
      {"original 2", 0, 1, 10}, /* only 1 means the original */
      {"timeout 3 morphradius 2", 0, 1, 3},
  };
  for (const auto &c : cases) {
    const SETTINGS st = settings_of_text(c.text);
    EXPECT_EQ(st.original, c.original) << c.text;
    EXPECT_EQ(st.overlay, c.overlay) << c.text;
    EXPECT_EQ(st.timeout, c.timeout) << c.text;
    /* Every change from the original program is on by default and off with
     * "original 1". */
    for (int v : {st.mirror, st.shadows, st.keyfloor, st.people, st.parts, st.cycles, st.rejoin})
      EXPECT_EQ(v, c.original ? 0 : 1) << c.text;
    EXPECT_EQ(st.reject, c.original ? 0 : 150000) << c.text;
    EXPECT_EQ(st.rejectsteps, c.original ? 0 : 2) << c.text;
    EXPECT_EQ(st.rejectratio, c.original ? 0 : 60) << c.text;
    EXPECT_EQ(st.limbs, c.original ? 0 : 8) << c.text;
    EXPECT_EQ(st.shadowkeep, c.original ? 0 : 25) << c.text;
    EXPECT_EQ(st.croppercent, c.original ? 0 : 2) << c.text;
    EXPECT_EQ(st.rowslack, c.original ? 0 : 4) << c.text;
    EXPECT_EQ(st.clearfrom, c.original ? 100 : 70) << c.text;
    EXPECT_EQ(st.emptystatus, c.original ? 0 : 2) << c.text;
    EXPECT_EQ(st.motionthreshold, c.original ? 200 : 100) << c.text;
    EXPECT_EQ(st.scaleradius, c.original ? 0 : 1) << c.text;
    EXPECT_EQ(st.reflections, 0) << c.text; /* off by default too */
  }
}

/* "reflections" is a share of the walker's own difference: 0 to 100. */
TEST(Settings, ReflectionsOutsideTheirRangeAreClamped) {
  struct Case {
    const char *text;
    int reflections;
    bool said;
  } cases[] = {
      {"reflections 30", 30, false}, {"reflections 0", 0, false},  {"reflections 100", 100, false},
      {"reflections 101", 100, true}, {"reflections -5", 0, true},
  };
  for (const Case &c : cases) {
    std::string err;
    const SETTINGS st = settings_of_text(c.text, &err);
    EXPECT_EQ(st.reflections, c.reflections) << c.text;
    EXPECT_EQ(err.find("outside 0..100") != std::string::npos, c.said) << c.text << ": " << err;
  }
}

/* "motionthreshold" is compared in 16-bit lanes: 1 to 32767, else the
 * default with a line saying so. */
TEST(Settings, AMotionThresholdOutsideItsRangeTakesTheDefault) {
  const struct {
    const char *text;
    int threshold;
    const char *said;
  } cases[] = {
      {"motionthreshold 1", 1, ""},
      {"motionthreshold 32767", 32767, ""},
      {"motionthreshold 0", 100,
       "settings.txt: motionthreshold 0 is outside 1..32767, using 100\n"},
      {"motionthreshold 32768", 100,
       "settings.txt: motionthreshold 32768 is outside 1..32767, using 100\n"},
  };
  for (const auto &c : cases) {
    std::string err;
    const SETTINGS st = settings_of_text(c.text, &err);
    EXPECT_EQ(st.motionthreshold, c.threshold) << c.text;
    EXPECT_EQ(err.find("is outside") != std::string::npos, *c.said != '\0')
        << c.text << ": " << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << c.text << ": " << err;
  }
}

/* The keys of sources of silhouettes and of the grid match: their
 * defaults, their values with "original 1" (and given over it), the
 * configuration they make, and "maskradius" and "fps" outside their ranges
 * brought back with a line saying so. */
TEST(Settings, TheSilhouetteAndMatchKeys) {
  struct Case {
    const char *text;
    int maskradius, fps, topanchor, wholewalk, partmatch, projection, accept, acceptprojected;
    const char *said; /* in the echo; "" for nothing beyond it */
  } cases[] = {
      {"", 0, 25, 2, 2, 1, 1, 0, 75, ""},
      {"original 1", 0, 25, 0, 0, 0, 0, 0, 0, ""},
      {"original 1 topanchor 2 partmatch 1 fps 50", 0, 50, 2, 0, 1, 0, 0, 0, ""},
      {"maskradius 3 topanchor 1 wholewalk 0 projection 0 accept 60 acceptprojected 90", 3, 25, 1,
       0, 1, 0, 60, 90, ""},
      {"maskradius 32", 31, 25, 2, 2, 1, 1, 0, 75, "maskradius 32 is outside 0..31, using 31"},
      {"maskradius -1", 0, 25, 2, 2, 1, 1, 0, 75, "maskradius -1 is outside 0..31, using 0"},
      {"fps 0", 0, 25, 2, 2, 1, 1, 0, 75, "fps 0 is outside 1..1000, using 25"},
      {"fps 1001", 0, 25, 2, 2, 1, 1, 0, 75, "fps 1001 is outside 1..1000, using 25"},
      {"fps 1000", 0, 1000, 2, 2, 1, 1, 0, 75, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    std::string err;
    const SETTINGS st = settings_of_text(c.text, &err);
    EXPECT_EQ(st.maskradius, c.maskradius);
    EXPECT_EQ(st.fps, c.fps);
    EXPECT_EQ(st.topanchor, c.topanchor);
    EXPECT_EQ(st.wholewalk, c.wholewalk);
    EXPECT_EQ(st.partmatch, c.partmatch);
    EXPECT_EQ(st.projection, c.projection);
    EXPECT_EQ(st.accept, c.accept);
    EXPECT_EQ(st.acceptprojected, c.acceptprojected);
    if (*c.said) {
      EXPECT_NE(err.find(c.said), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("outside"), std::string::npos) << err;
    }
    const CONFIG k = config_of_SETTINGS(&st);
    const SOURCES sources[] = {SOURCES::NONE, SOURCES::ALL, SOURCES::REAL};
    EXPECT_EQ(k.follow.top_anchor, sources[c.topanchor]);
    EXPECT_EQ(k.follow.whole_walk, sources[c.wholewalk]);
    EXPECT_EQ(k.segment.mask_radius_px, c.maskradius);
    EXPECT_EQ(k.follow.mask_edge_px, c.maskradius);
    EXPECT_EQ(k.fps, c.fps);
    EXPECT_EQ(k.match.part_match, c.partmatch == 1);
    EXPECT_EQ(k.match.use_projection, c.projection == 1);
    EXPECT_EQ(k.match.accept_percent, c.accept);
    EXPECT_EQ(k.match.accept_projected_percent, c.acceptprojected);
  }
  /* Where a way of shaping applies: silhouettes or not, through a
   * projection or not. */
  const struct {
    SOURCES s;
    bool silhouettes, projected, applies;
  } where[] = {
      {SOURCES::NONE, true, true, false},  {SOURCES::NONE, false, false, false},
      {SOURCES::ALL, false, false, true},  {SOURCES::ALL, true, false, true},
      {SOURCES::REAL, true, false, true},  {SOURCES::REAL, false, true, true},
      {SOURCES::REAL, true, true, true},   {SOURCES::REAL, false, false, false},
  };
  for (const auto &w : where)
    EXPECT_EQ(applies(w.s, w.silhouettes, w.projected), w.applies)
        << (int)w.s << " " << w.silhouettes << " " << w.projected;
}

TEST(Settings, RadiusOutsideTheMorphologyRangeIsClamped) {
  Scanned s = scan("morphradius 40");
  EXPECT_EQ(s.mradius, 31);
  EXPECT_NE(s.echo.find("         morphradius 40\n"), std::string::npos);
  EXPECT_NE(s.echo.find("outside 0..31"), std::string::npos);
  s = scan("morphradius 255"); /* low 8 bits: -1 */
  EXPECT_EQ(s.mradius, 0);
}

TEST(Settings, ReadSettingsWithoutAFileKeepsDefaults) {
  TempDir dir;
  ChdirGuard cd(dir.path);
  SETTINGS st;
  init_SETTINGS(&st);
  testing::internal::CaptureStderr();
  read_settings(&st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "could not open settings.txt: No such file or directory\n");
  EXPECT_EQ(st.mradius, 4);
  EXPECT_EQ(st.chroma, 1);

  write_file(dir / "settings.txt", "morphradius 1\n");
  testing::internal::CaptureStderr();
  read_settings(&st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "opening settings\n         morphradius 1\n");
  EXPECT_EQ(st.mradius, 1);
}

/* The configuration reads each key as the program always has: the two
 * original keys by their low 8 bits, switches by "1" (the mirror by any
 * value but 0), numbers as given; "original 1" settles every later key not
 * given at the original program's value. */
TEST(Config, TheSettingsAsTypedValues) {
  struct Case {
    const char *text;
    void (*check)(const CONFIG &c);
  } cases[] = {
      {"", [](const CONFIG &c) {
         EXPECT_FALSE(c.original);
         EXPECT_EQ(c.segment.morph_radius_px, 4);
         EXPECT_TRUE(c.segment.chroma_key);
         EXPECT_TRUE(c.segment.key_floor && c.segment.shadows && c.segment.rising_only);
         EXPECT_EQ(c.segment.shadow_keep_percent, 25);
         EXPECT_EQ(c.segment.limbs_px, 8);
         EXPECT_EQ(c.segment.motion_threshold, 100);
         EXPECT_TRUE(c.segment.scale_radius);
         EXPECT_EQ(c.segment.reflection_percent, 0);
         EXPECT_EQ(c.follow.follow, FOLLOW::EVERY_WALKER);
         EXPECT_TRUE(c.follow.people_only && c.follow.join_parts && c.follow.every_cycle &&
                     c.follow.rejoin && c.follow.restart_when_live);
         EXPECT_EQ(c.follow.crop_percent, 2);
         EXPECT_EQ(c.follow.edge_px, 4);
         EXPECT_TRUE(c.match.mirror);
         EXPECT_EQ(c.match.reject, 150000);
         EXPECT_EQ(c.match.reject_steps, 2);
         EXPECT_EQ(c.match.reject_ratio_percent, 60);
         EXPECT_EQ(c.match.clear_from_percent, 70);
         EXPECT_EQ(c.match.row_slack_rows, 4);
         EXPECT_FALSE(c.multiadd);
         EXPECT_TRUE(c.overlay);
         EXPECT_EQ(c.timeout_s, 10);
         EXPECT_EQ(c.empty_status, 2);
       }},
      {"original 1", [](const CONFIG &c) {
         EXPECT_TRUE(c.original);
         EXPECT_FALSE(c.segment.key_floor || c.segment.shadows || c.segment.rising_only);
         EXPECT_EQ(c.segment.limbs_px, 0);
         EXPECT_EQ(c.segment.motion_threshold, 200);
         EXPECT_FALSE(c.segment.scale_radius);
         EXPECT_EQ(c.segment.reflection_percent, 0);
         EXPECT_EQ(c.segment.morph_radius_px, 4);
         EXPECT_EQ(c.follow.follow, FOLLOW::LARGEST_COMPONENT);
         EXPECT_FALSE(c.follow.people_only || c.follow.join_parts || c.follow.every_cycle ||
                      c.follow.rejoin || c.follow.restart_when_live);
         EXPECT_FALSE(c.match.mirror);
         EXPECT_EQ(c.match.reject, 0);
         EXPECT_EQ(c.match.clear_from_percent, 100);
         EXPECT_FALSE(c.overlay);
         EXPECT_EQ(c.empty_status, 0);
       }},
      {"original 1 tracks 1 mirror 1", [](const CONFIG &c) {
         EXPECT_EQ(c.follow.follow, FOLLOW::EVERY_WALKER);
         EXPECT_TRUE(c.match.mirror);
         EXPECT_FALSE(c.follow.every_cycle);
       }},
      {"chromakeying 257 morphradius 258", [](const CONFIG &c) {
         EXPECT_TRUE(c.segment.chroma_key);
         EXPECT_EQ(c.segment.morph_radius_px, 2);
         EXPECT_EQ(c.follow.edge_px, 2);
       }},
      {"chromakeying 2 mirror 2 tracks 2 multiadd 1 timeout 3", [](const CONFIG &c) {
         EXPECT_FALSE(c.segment.chroma_key);
         EXPECT_TRUE(c.match.mirror);
         EXPECT_EQ(c.follow.follow, FOLLOW::LARGEST_COMPONENT);
         EXPECT_TRUE(c.multiadd);
         EXPECT_EQ(c.timeout_s, 3);
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    const SETTINGS s = settings_of_text(k.text);
    k.check(config_of_SETTINGS(&s));
  }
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
      {"morphradius 3", 240, 3},              /* given: it wins */
      {"morphradius 4", 240, 4},
      {"scaleradius 1 morphradius 5", 240, 5},
      {"morphradius 260", 240, 4},            /* low 8 bits, as always */
      {"scaleradius 0", 240, 4},
      {"original 1", 240, 4},
      {"original 1", 1080, 4},
      {"original 1 scaleradius 1", 240, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.text) + " at " + std::to_string(k.h) + " rows");
    const SETTINGS s = settings_of_text(k.text);
    const CONFIG c = config_of_SETTINGS(&s);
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
  SETTINGS s;
  init_SETTINGS(&s);
  CONFIG c = config_of_SETTINGS(&s);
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
    const SETTINGS s = settings_of_text(c.settings);
    CONFIG k = config_of_SETTINGS(&s);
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
