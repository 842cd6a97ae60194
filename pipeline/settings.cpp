/* settings — the command line, the usage text and "settings.txt". */
#include "settings.h"

#include <cstdlib>
#include <iterator>
#include <cstring>

#include "pipeline_constants.h"
#include "video_types.h"

namespace {

/* The nearest distance above which a walker is "unknown": on our studio
 * sets (30 people, walks either way, light and dark clothes) every enrolled
 * walker's nearest same-person distance lay below 133000, and of 70
 * strangers x 2 walks one came nearer than 150000 (at 118000), the next at
 * 157000. In rooms distances run larger (see rejectsteps); 0 turns the
 * rejection off. */
constexpr int kRejectDefault = 150000;

/* A walk that differs from itself differs from everyone: where one step's
 * silhouette lies far from the other's (poor silhouettes, in rooms), the
 * nearest same-person distance runs large too. On our studio sets strangers
 * came no nearer than 5 times their own step distance; in rooms enrolled
 * walkers mostly came within 1.5 to 4 times theirs, but so did some room
 * strangers. With thin limbs given back, 2 keeps 81 of 90 same-room walks
 * (64 with reject alone, 83 without any rejection) and lets 4 of 59 room
 * strangers through (1 at 1, 7 at 3). */
constexpr int kRejectStepsDefault = 2;

/* The step rule gives a poor walk the benefit of the doubt; it is given only
 * when the walk is clearly nearer one person than anyone else. A stranger
 * whose walk is poor lies about as near to two or three people; an enrolled
 * walker, however poor, mostly lies much nearer its own entry. On our room
 * sets (30 people, and 30 more kept for checking, 60 room strangers each)
 * the step rule let 2 and 4 strangers through, at 63 to 97 % of the next
 * person's distance, and the rightly named walks it kept lay mostly below
 * 50 %. At 60 no stranger is let through, and 1 of 84 and 0 of 87 rightly
 * named same-room walks are turned away besides (50: 1 and 1; 70: 1 stranger
 * of each set let through). 0: the step rule alone. */
constexpr int kRejectRatioDefault = 60;

/* Where a signature's top lies and where its anchor (the walker's centre of
 * mass) lies within it both move with the silhouettes' faults. Between two
 * studio walks of one person the anchor moved by at most 2 rows of the 256
 * on our sets; between a studio walk and a room walk by up to 12, as holes
 * and extra pieces in room silhouettes move the mass while the head stays,
 * and one row of misalignment costs a sharp-edged signature a lot. So the
 * query is also tried up to 4 rows towards where the tops meet, and the sum
 * is cropped to its samples of at least 2 % of its largest, so that pieces
 * seen in few of the frames (under one in fifty) do not move the top.
 * Measured on `make eval`'s sets: same room 83 -> 85 of 90, other room
 * 56 -> 70, studio -> room 27 -> 49, crossing walkers as before (11 of 12),
 * strangers accepted 0, 0 and 1 of 60 (studio, room, room check; 0, 0, 0
 * before). A slack of 2 or 8 gives 66 and 71 in the other room; a crop of
 * 1 % lets 2 studio strangers in, 3 % 1, and 4 % turns 2 more same-room
 * walks away and a crossing walker. */
constexpr int kCropPercentDefault = 2;
constexpr int kRowSlackDefault = 4;

/* The search above brings strangers nearer as well: a room stranger of the
 * room check came to 147 000, within "reject", at 65 % of its next
 * person's distance. A match near the threshold is asked to be as clear as
 * one beyond it. On our sets every rightly named walk above 70 % of
 * "reject" was clear (so was every one above 0 %: the choice is not tight),
 * and the two strangers within it that stay are near doubles of an
 * enrolled person (26 and 39 % of the next one's distance). */
constexpr int kClearFromDefault = 70;

/* A video's walkers compared without a projection are judged by the
 * whole-signature rule ("reject" and the keys after it): no share of the
 * gallery's scale told rendered people from their near doubles there
 * (docs/evaluation.md). A walker nearer than these per cents of the
 * gallery's scale is accepted through a projection, and for a source of
 * silhouettes without one (whose signatures keep the walker's proportions,
 * so the whole-signature distances mean something else): each chosen on
 * real walkers between the shares that let 1 % of strangers in on either
 * half of the development people, the gallery and the strangers drawn from
 * one half (the projection trained on the other). */
constexpr int kAcceptDefault = 0;
constexpr int kAcceptProjectedDefault = 75;
constexpr int kAcceptSilhouettesDefault = 65;

/* Silhouettes carry no frame rate: the usual one of gait recordings. */
constexpr int kFpsDefault = 25;

/* A later key: its field, its default, and its value with "original 1". */
struct LaterKey {
  const char *name;
  int SETTINGS::*field;
  int fallback;
  int original;
};
constexpr LaterKey kLaterKeys[] = {
    {"original", &SETTINGS::original, 0, 1},
    {"mirror", &SETTINGS::mirror, 1, 0},
    {"reject", &SETTINGS::reject, kRejectDefault, 0},
    {"shadows", &SETTINGS::shadows, 1, 0},
    {"keyfloor", &SETTINGS::keyfloor, 1, 0},
    {"people", &SETTINGS::people, 1, 0},
    {"parts", &SETTINGS::parts, 1, 0},
    {"cycles", &SETTINGS::cycles, 1, 0},
    {"tracks", &SETTINGS::tracks, 1, 0},
    {"multiadd", &SETTINGS::multiadd, 0, 0},
    {"motionthreshold", &SETTINGS::motionthreshold, pipeline::kMotionThresholdDefault,
     pipeline::kMotionThreshold},
    {"overlay", &SETTINGS::overlay, 1, 0},
    {"timeout", &SETTINGS::timeout, VIDEO_TIMEOUT_DEFAULT, VIDEO_TIMEOUT_DEFAULT},
    {"risingonly", &SETTINGS::risingonly, 1, 0},
    {"rejectsteps", &SETTINGS::rejectsteps, kRejectStepsDefault, 0},
    {"limbs", &SETTINGS::limbs, pipeline::kLimbsDefault, 0},
    {"shadowkeep", &SETTINGS::shadowkeep, pipeline::kShadowKeepDefault, 0},
    {"rejectratio", &SETTINGS::rejectratio, kRejectRatioDefault, 0},
    {"croppercent", &SETTINGS::croppercent, kCropPercentDefault, 0},
    {"rowslack", &SETTINGS::rowslack, kRowSlackDefault, 0},
    {"clearfrom", &SETTINGS::clearfrom, kClearFromDefault, 100},
    {"rejoin", &SETTINGS::rejoin, 1, 0},
    {"emptystatus", &SETTINGS::emptystatus, 2, 0},
    {"maskradius", &SETTINGS::maskradius, 0, 0},
    {"fps", &SETTINGS::fps, kFpsDefault, kFpsDefault},
    {"topanchor", &SETTINGS::topanchor, 2, 0},
    {"wholewalk", &SETTINGS::wholewalk, 2, 0},
    {"keepaspect", &SETTINGS::keepaspect, 2, 0},
    {"walkfallback", &SETTINGS::walkfallback, 1, 0},
    {"partmatch", &SETTINGS::partmatch, 1, 0},
    {"projection", &SETTINGS::projection, 1, 0},
    {"accept", &SETTINGS::accept, kAcceptDefault, 0},
    {"acceptprojected", &SETTINGS::acceptprojected, kAcceptProjectedDefault, 0},
    {"acceptsilhouettes", &SETTINGS::acceptsilhouettes, kAcceptSilhouettesDefault, 0},
    {"scaleradius", &SETTINGS::scaleradius, 1, 0},
    {"reflections", &SETTINGS::reflections, pipeline::kReflectionsDefault, 0},
    {"keepdamaged", &SETTINGS::keepdamaged, 0, 1},
    {"closedset", &SETTINGS::closedset, 0, 0},
    {"json", &SETTINGS::json, 0, 0},
};
static_assert(std::size(kLaterKeys) <= 64, "a bit of SETTINGS::given for every later key");

/* *value as it is when within lo..hi; otherwise fallback, with a line on
 * standard error saying so. */
void keep_in_range(const char *key, int *value, int lo, int hi, int fallback) {
  if (*value >= lo && *value <= hi) return;
  fprintf(stderr, "settings.txt: %s %d is outside %d..%d, using %d\n", key, *value, lo, hi,
          fallback);
  *value = fallback;
}

/* Every later key not given takes its default, or its original value when
 * "original" is 1. */
void settle_later_keys(SETTINGS *s) {
  const bool original = s->original == 1;
  for (size_t k = 0; k < sizeof kLaterKeys / sizeof kLaterKeys[0]; k++) {
    const LaterKey &key = kLaterKeys[k];
    if (!(s->given & uint64_t{1} << k)) s->*key.field = original ? key.original : key.fallback;
  }
  s->original = original;
  /* The threshold is compared in 16-bit lanes. */
  keep_in_range("motionthreshold", &s->motionthreshold, 1, 32767,
                pipeline::kMotionThresholdDefault);
  keep_in_range("maskradius", &s->maskradius, 0, pipeline::kMaxMorphRadius,
                s->maskradius < 0 ? 0 : pipeline::kMaxMorphRadius);
  keep_in_range("reflections", &s->reflections, 0, 100, s->reflections < 0 ? 0 : 100);
  keep_in_range("fps", &s->fps, 1, 1000, kFpsDefault);
}

}  // namespace

void init_SETTINGS(SETTINGS *s) {
  memset(s, 0, sizeof *s);
  s->chroma = 1;
  s->mradius = 4;
  settle_later_keys(s);
}

/* The morphology is defined for radii 0..31 only. */
static int8_t clamp_radius(int8_t r) {
  int8_t c = r < 0 ? 0 : (r > 31 ? 31 : r);
  if (c != r)
    fprintf(stderr, "settings.txt: morphradius %d is outside 0..31, using %d\n", (int)r, (int)c);
  return c;
}

/* Applies one pair; values are kept as their low 8 bits, as the two
 * original keys always were. */
static void apply_setting(SETTINGS *s, const char *key, int value) {
  if (strcmp(key, "morphradius") == 0) {
    s->mradius = clamp_radius((int8_t)value);
    s->mradius_given = 1;
  }
  if (strcmp(key, "chromakeying") == 0) s->chroma = (int8_t)value;
  for (size_t k = 0; k < sizeof kLaterKeys / sizeof kLaterKeys[0]; k++) {
    if (strcmp(key, kLaterKeys[k].name) != 0) continue;
    s->*kLaterKeys[k].field = value;
    s->given |= uint64_t{1} << k;
  }
}

void scan_settings(FILE *f, SETTINGS *s) {
  char key[32];
  int value;
  for (;;) {
    int n = fscanf(f, "%20s %d", key, &value);
    if (n == EOF || ferror(f)) break;
    if (n != 2) continue; /* a key without a number: the next token is the next key */
    fprintf(stderr, "%20s %d\n", key, value);
    apply_setting(s, key, value);
  }
  settle_later_keys(s);
}

void read_settings(SETTINGS *s) {
  FILE *f = fopen("settings.txt", "r");
  if (!f) {
    perror("could not open settings.txt");
    return;
  }
  fprintf(stderr, "opening settings\n");
  scan_settings(f, s);
  fclose(f);
}
