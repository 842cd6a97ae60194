/* settings — the table of settings.txt's keys and the two readings of the
 * file. Why each default has its value is in docs/settings.md. */
#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "pipeline_constants.h"
#include "video_types.h"

namespace {

using G = SETTING_GROUP;

// The range 0..2 in the table keeps v to the three cases. Anything else that got here would fall
// through to NONE rather than fail.
SOURCES sources_of(int v) { return v == 1 ? SOURCES::ALL : v == 2 ? SOURCES::REAL : SOURCES::NONE; }

/* The table. A switch is 0 or 1; a choice of sources 0 (none), 1 (every
 * source) or 2 (sources of silhouettes, and every source through a
 * projection). */
constexpr SETTING kTable[] = {
    /* The keys a user sets. */
    {"original", 0, 1, 0, 1, G::USER,
     "1: the original program's behaviour: every key not given takes its original value",
     [](CONFIG *c, int v) {
       // This setter only fills the configuration. The switch of all the other keys to their
       // original values happens in settle, which reads the value from the SETTINGS_READING, not
       // from this field.
       c->original = v == 1;
       c->follow.restart_when_live = v != 1;
     }},
    {"verbose", 0, 1, 0, 1, G::USER,
     "1: progress lines on standard error (the settings read, the anchor, the main loop, the "
     "end of the database, the video library's description of the source)",
     [](CONFIG *c, int v) { c->verbose = v == 1; }},
    {"morphradius", 4, 4, 0, pipeline::kMaxMorphRadius, G::USER,
     "radius of the disc of the closing and the opening; when not given, \"scaleradius\" scales "
     "it to the frames' height",
     [](CONFIG *c, int v) { c->segment.morph_radius_px = c->follow.edge_px = v; }},
    {"chromakeying", 1, 1, 0, 1, G::USER, "1 keys out the green backdrop",
     [](CONFIG *c, int v) { c->segment.chroma_key = v == 1; }},
    {"reject", 150000, 0, 0, INT_MAX, G::USER,
     "a walker whose nearest distance is above it is \"unknown\" (a stranger); 0: never (and "
     "\"closedset 1\" turns nobody away under any rule)",
     [](CONFIG *c, int v) { c->match.reject = v; }},
    {"closedset", 0, 0, 0, 1, G::USER,
     "1: a closed set, where everyone is enrolled: nobody is turned away, whatever the source, "
     "the rules and a projection",
     [](CONFIG *c, int v) { c->match.closed_set = v == 1; }},
    {"projection", 1, 0, 0, 1, G::USER,
     "1 compares signatures through projection.bin in the working directory when there is one",
     [](CONFIG *c, int v) { c->match.use_projection = v == 1; }},
    {"timeout", VIDEO_TIMEOUT_DEFAULT, VIDEO_TIMEOUT_DEFAULT, 0, 3600, G::USER,
     "seconds a live source may send nothing, also while it is being opened, before the run "
     "ends; 0: no limit (a stream that stalls is then waited for without end)",
     [](CONFIG *c, int v) { c->timeout_s = v; }},
    {"overlay", 1, 0, 0, 1, G::USER, "1 shows the overlay in the window",
     [](CONFIG *c, int v) { c->overlay = v == 1; }},
    {"fps", 25, 25, 1, 1000, G::USER, "frames a second a folder of silhouettes is shown at",
     [](CONFIG *c, int v) { c->fps = v; }},
    {"maskradius", 0, 0, 0, pipeline::kMaxMorphRadius, G::USER,
     "the disc that cleans a folder's silhouettes (closing and opening); 0: none",
     [](CONFIG *c, int v) { c->segment.mask_radius_px = c->follow.mask_edge_px = v; }},
    {"multiadd", 0, 0, 0, 1, G::USER,
     "1: an enrolment that saw several people stores each, subject numbers counting up from "
     "the one given",
     [](CONFIG *c, int v) { c->multiadd = v == 1; }},
    {"emptystatus", 2, 0, 0, 255, G::USER,
     "the exit status of a run that stored or classified nobody, which also says why in a "
     "last line; 0: status 0 and no such line",
     [](CONFIG *c, int v) { c->empty_status = v; }},
    {"json", 0, 0, 0, 1, G::USER,
     "1 writes each result as one JSON object a line on standard output, instead of the lines "
     "of text",
     [](CONFIG *c, int v) { c->json = v == 1; }},

    /* Tuning: most restore one behaviour of the original program. */
    {"mirror", 1, 0, 0, 1, G::TUNING,
     "1 also compares the query mirrored, so people walking the other way are recognised",
     [](CONFIG *c, int v) { c->match.mirror = v != 0; }},
    {"rejectsteps", 2, 0, 0, 1000, G::TUNING,
     "a walker beyond \"reject\" is still accepted within this many times the distance between "
     "its own two steps; 0: \"reject\" alone decides",
     [](CONFIG *c, int v) { c->match.reject_steps = v; }},
    {"rejectratio", 60, 0, 0, 100, G::TUNING,
     "... and at most this per cent of the nearest distance of anyone else; 0: \"rejectsteps\" "
     "alone",
     [](CONFIG *c, int v) { c->match.reject_ratio_percent = v; }},
    {"clearfrom", 70, 100, 0, 100, G::TUNING,
     "a match above this per cent of \"reject\" is accepted only when it is clear "
     "(\"rejectratio\") too; 100: only beyond \"reject\"",
     [](CONFIG *c, int v) { c->match.clear_from_percent = v; }},
    {"rowslack", 4, 0, 0, 128, G::TUNING,
     "also compares the query up to this many rows up or down of its anchor, towards where the "
     "signatures' tops meet; 0: at the anchor only",
     [](CONFIG *c, int v) { c->match.row_slack_rows = v; }},
    {"croppercent", 2, 0, 0, 100, G::TUNING,
     "crops a signature to the box of its samples of at least this per cent of the largest; 0: "
     "every sample",
     [](CONFIG *c, int v) { c->follow.crop_percent = v; }},
    {"shadows", 1, 0, 0, 1, G::TUNING,
     "1 takes the walker's shadow on the floor or wall out of the mask",
     [](CONFIG *c, int v) { c->segment.shadows = v == 1; }},
    {"shadowkeep", pipeline::kShadowKeepDefault, 0, 0, 100, G::TUNING,
     "keeps shadow-coloured pixels with the walker above and below them, each within this per "
     "cent of the frame's height; 0: every one is taken out",
     [](CONFIG *c, int v) { c->segment.shadow_keep_percent = v; }},
    {"keyfloor", 1, 0, 0, 1, G::TUNING,
     "1 keys only pixels coloured enough to be backdrop (dark clothes stay)",
     [](CONFIG *c, int v) { c->segment.key_floor = v == 1; }},
    {"limbs", pipeline::kLimbsDefault, 0, 0, pipeline::kMaxMorphRadius, G::TUNING,
     "gives back the thin parts the opening removed within this many pixels beyond its disc of "
     "the body; 0: none",
     [](CONFIG *c, int v) { c->segment.limbs_px = v; }},
    {"people", 1, 0, 0, 1, G::TUNING,
     "1: the detector follows only components that can be a person, in frames whose "
     "background has settled",
     [](CONFIG *c, int v) { c->follow.people_only = v == 1; }},
    {"parts", 1, 0, 0, 1, G::TUNING, "1 joins the pieces of a walker that the mask split apart",
     [](CONFIG *c, int v) { c->follow.join_parts = v == 1; }},
    {"cycles", 1, 0, 0, 1, G::TUNING,
     "1 averages every whole cycle a walker shows, the result when the walker leaves; 0: the "
     "first cycle",
     [](CONFIG *c, int v) { c->follow.every_cycle = v == 1; }},
    {"tracks", 1, 0, 0, 1, G::TUNING,
     "1 follows every walker in view, each with its own detector and capture; 0: the largest "
     "component",
     [](CONFIG *c, int v) {
       // Off is not "follow nothing": 0 selects the single largest component, so the detector has
       // something to follow under either value.
       c->follow.follow = v == 1 ? FOLLOW::EVERY_WALKER : FOLLOW::LARGEST_COMPONENT;
     }},
    {"rejoin", 1, 0, 0, 1, G::TUNING,
     "1: one walker stays one track, and only a track that moved like a walker counts as a "
     "person",
     [](CONFIG *c, int v) { c->follow.rejoin = v == 1; }},
    {"motionthreshold", pipeline::kMotionThresholdDefault, pipeline::kMotionThreshold, 1, 32767,
     G::TUNING, "the squared excess difference that counts as motion",
     [](CONFIG *c, int v) { c->segment.motion_threshold = v; }},
    {"risingonly", 1, 0, 0, 1, G::TUNING,
     "1: only a difference that rose above its running mean is motion",
     [](CONFIG *c, int v) { c->segment.rising_only = v == 1; }},
    {"partmatch", 1, 0, 0, 1, G::TUNING,
     "1 compares signatures as grids of the cycle's coverage, strip by strip, leaving out the "
     "strips that differ most; 0: the whole signatures at their anchors",
     [](CONFIG *c, int v) { c->match.part_match = v == 1; }},
    {"accept", 0, 0, 0, 1000, G::TUNING,
     "with \"partmatch\" and no projection, for videos: a walker is \"unknown\" above this per "
     "cent of the gallery's own scale; 0: \"reject\" judges",
     [](CONFIG *c, int v) { c->match.accept_percent = v; }},
    {"acceptsilhouettes", 65, 0, 0, 1000, G::TUNING,
     "\"accept\" for folders of silhouettes compared without a projection; 0: \"reject\" judges",
     [](CONFIG *c, int v) { c->match.accept_silhouettes_percent = v; }},
    {"acceptprojected", 75, 0, 0, 1000, G::TUNING,
     "through a projection, a walker is \"unknown\" above this per cent of the gallery's own "
     "scale; 0: nobody is",
     [](CONFIG *c, int v) { c->match.accept_projected_percent = v; }},
    {"topanchor", 2, 0, 0, 2, G::TUNING,
     "where each frame of a cycle is placed by its top row, not its centre of mass: 0 nowhere; 1 "
     "every source; 2 folders of silhouettes (and every source through a projection)",
     [](CONFIG *c, int v) { c->follow.top_anchor = sources_of(v); }},
    {"wholewalk", 2, 0, 0, 2, G::TUNING,
     "where a walker's result averages every frame it is followed in view, not only its whole "
     "cycles: 0 nowhere; 1 every source; 2 folders of silhouettes (and through a projection)",
     [](CONFIG *c, int v) { c->follow.whole_walk = sources_of(v); }},
    {"keepaspect", 2, 0, 0, 2, G::TUNING,
     "where a signature keeps the walker's proportions (a box of 3 columns for 4 rows), not each "
     "axis stretched to its box: 0 nowhere; 1 every source; 2 folders of silhouettes (and "
     "through a projection)",
     [](CONFIG *c, int v) { c->follow.keep_aspect = sources_of(v); }},
    {"walkfallback", 1, 0, 0, 1, G::TUNING,
     "1: a walker whose width never swung through a whole step still gives the average of its "
     "walk",
     [](CONFIG *c, int v) { c->follow.walk_fallback = v == 1; }},
    {"scaleradius", 1, 0, 0, 1, G::TUNING,
     "1: without \"morphradius\", smaller frames take a smaller disc (4 at 480 rows, 2 at 240)",
     [](CONFIG *c, int v) { c->segment.scale_radius = v == 1; }},
    {"reflections", pipeline::kReflectionsDefault, 0, 0, 100, G::TUNING,
     "takes the walker's reflection on a shiny floor out of the mask, up to this per cent of "
     "its difference (50 suits a shiny floor); 0: off",
     [](CONFIG *c, int v) { c->segment.reflection_percent = v; }},
    {"keepdamaged", 0, 1, 0, 1, G::TUNING,
     "1 keeps what could be read of a damaged file or folder (a frame that cannot be read or "
     "decoded whole, a file that ends early) and enrols or classifies it; 0: such a walk stores "
     "and classifies nothing and the run fails",
     [](CONFIG *c, int v) { c->keep_damaged = v == 1; }},
};
// The loops below run k to SETTING_COUNT and index kTable with it, so a key added to or taken from
// the table has to change the constant too, or they would miss an entry or read past the end.
static_assert(std::size(kTable) == SETTING_COUNT, "SETTING_COUNT is the table's size");

// These indexes are looked up by name, so rows of the table may be moved freely. The keys
// themselves have to stay under these spellings: find_SETTING would otherwise give -1, and settle
// indexes its arrays with kMorphRadius and kOriginal without a check.
const int kMorphRadius = find_SETTING("morphradius");
const int kChromaKeying = find_SETTING("chromakeying");
const int kOriginal = find_SETTING("original");

/* The letters two keys differ by: insertions, deletions and changes. */
int distance(const char *a, const char *b) {
  // One row of the edit distance table is enough, as each row depends only on the one before it.
  // For "fsp" against "fps" it goes 0 1 2 3, then 1 0 1 2, then 2 1 1 1, then 3 2 1 2, and the
  // last entry gives 2: two swapped letters count as two changes.
  const size_t n = strlen(b);
  std::vector<int> row(n + 1);
  // Before any letter of a is used, reaching the first j letters of b takes j insertions.
  for (size_t j = 0; j <= n; j++) row[j] = (int)j;
  for (size_t i = 1; *a; a++, i++) {
    // The row is overwritten from left to right, so the old value of the entry to the left is gone
    // when it is needed. diagonal carries it over from step to step.
    int diagonal = row[0];
    row[0] = (int)i;
    for (size_t j = 1; j <= n; j++) {
      const int above = row[j];
      // The three candidates are dropping the letter of a, inserting the letter of b, and going on
      // from the diagonal, which costs 1 only when the two letters differ. row[j] still holds the
      // previous row's value here, while row[j - 1] is already the new one.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (*a != b[j - 1])});
      diagonal = above;
    }
  }
  return row[n];
}

/* Nothing given: every key at its default, or its original value. */
void start_reading(SETTINGS_READING *r) {
  // Marking every key DEFAULT is what lets settle tell the keys nobody gave from those that were.
  // A reading has to pass through here before given or settle touches it, and texts left from an
  // earlier reading are dropped as well.
  for (int k = 0; k < SETTING_COUNT; k++) {
    r->value[k] = kTable[k].fallback;
    r->from[k] = SETTING_FROM::DEFAULT;
    r->line[k] = 0;
  }
  r->original = false;
  r->refused = false;
  r->said.clear();
  r->problems.clear();
}

/* The keys not given take their value in the column "original 1" chooses,
 * and the configuration is filled from every key. */
void settle(CONFIG *c, SETTINGS_READING *r) {
  // This is worked out afresh on each call, because settle runs again after every give_setting. If
  // the file says "original 1" and a later call gives original 0 from the command line, a key such
  // as "mirror", set to 0 by the first pass and marked ORIGINAL, goes back to its default of 1.
  r->original = false;
  if (r->from[kOriginal] != SETTING_FROM::DEFAULT) r->original = r->value[kOriginal] == 1;
  for (int k = 0; k < SETTING_COUNT; k++) {
    // Values that were given survive whichever column is chosen. The other two marks are rewritten
    // on every pass, so a key can move between DEFAULT and ORIGINAL.
    if (r->from[k] == SETTING_FROM::FILE || r->from[k] == SETTING_FROM::COMMAND_LINE) continue;
    r->value[k] = r->original ? kTable[k].original : kTable[k].fallback;
    r->from[k] = r->original ? SETTING_FROM::ORIGINAL : SETTING_FROM::DEFAULT;
  }
  *c = CONFIG{};
  // The configuration has just been reset, so a field changed by hand is lost at the next settle,
  // and such changes belong after the last one. The radius rule has to come after this loop, since
  // the setter of "scaleradius" would turn the scaling on again.
  for (int k = 0; k < SETTING_COUNT; k++) kTable[k].set(c, r->value[k]);
  /* A radius given wins over its scaling. */
  if (r->from[kMorphRadius] == SETTING_FROM::FILE) c->segment.scale_radius = false;
}

// Nothing is checked here: the caller has already limited or refused the value. A key given twice
// is simply overwritten, so the last pair in the file counts, and the line kept is that pair's.
void given(SETTINGS_READING *r, int k, int value, int line) {
  r->value[k] = value;
  r->from[k] = SETTING_FROM::FILE;
  r->line[k] = line;
}

/* The line of text holding byte at. */
int line_at(const std::string &text, size_t at) {
  return 1 + (int)std::count(text.begin(), text.begin() + (long)std::min(at, text.size()), '\n');
}

// Declared apart from its definition to carry the format attribute, with which the compiler checks
// the arguments against the format at each call. The buffer limits a result to 511 characters.
std::string printf_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_line(const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

/* The original program's reading: "%20s %d" pairs, each echoed. */
void scan_as_the_original(const std::string &text, SETTINGS_READING *r) {
  if (text.empty()) return; /* fmemopen wants a byte */
  // fmemopen takes a pointer to writable memory, and text is const, so the stream reads from a
  // copy. The copy has to live until fclose.
  std::string copy = text;
  FILE *f = fmemopen(copy.data(), copy.size(), "r");
  if (!f) return;
  char key[32];
  int value, at = 0;
  for (;;) {
    /* " %n" skips what %20s would and notes where the key starts. */
    const int n = fscanf(f, " %n%20s %d", &at, key, &value);
    // A key at the very end without a number gives 1 first, and only the next round gives EOF and
    // ends the loop.
    if (n == EOF || ferror(f)) break;
    // The token that failed as a number stays in the stream. In "fps abc 30" the first round takes
    // "fps" and stops at "abc", and the second reads "abc 30" as a pair, which is an unknown key.
    if (n != 2) continue; /* a key without a number: the next token is the next key */
    // The echo comes before the lookup and shows the number as it was read, so unknown keys appear
    // too, and neither the cut to 8 bits nor the limits show in it.
    r->said += printf_line("%20s %d\n", key, value);
    const int k = find_SETTING(key);
    if (k < 0) continue;
    const int line = line_at(text, (size_t)at);
    /* The two keys of the original program are their low 8 bits, as always;
     * "chromakeying" keys only at exactly 1, and only "original 1" is the
     * original (the last "original" read is 1, or this reading would not be). */
    const int v = k == kMorphRadius || k == kChromaKeying ? (int8_t)value : value;
    // For example "morphradius 260" becomes 4 and is taken silently, while 200 becomes -56 and is
    // raised to 0 with a message. "chromakeying" and "original" skip the clamp because it would
    // turn a 3 into 1 and so switch them on, where their setters take only an exact 1.
    const int kept =
        k == kChromaKeying || k == kOriginal ? v : std::clamp(v, kTable[k].lo, kTable[k].hi);
    if (kept != v)
      r->problems += printf_line("settings.txt: %s %d is outside %d..%d, using %d\n", key, v,
                                 kTable[k].lo, kTable[k].hi, kept);
    given(r, k, kept, line);
  }
  fclose(f);
}

// A token holds no white space, so it lies on a single line, and its line number is where it
// starts.
struct TOKEN {
  std::string text;
  int line;
};

std::vector<TOKEN> tokens_of(const std::string &text) {
  std::vector<TOKEN> tokens;
  int line = 1;
  for (size_t i = 0; i < text.size();) {
    // isspace is defined only for values of unsigned char and EOF, so a byte above 127 has to be
    // converted before the call where char is signed.
    const unsigned char ch = (unsigned char)text[i];
    if (isspace(ch)) {
      line += ch == '\n';
      i++;
      continue;
    }
    // The byte at i is not a space, so j ends at least one past i: no token is empty and the outer
    // loop always advances.
    size_t j = i;
    while (j < text.size() && !isspace((unsigned char)text[j])) j++;
    tokens.push_back(TOKEN{text.substr(i, j - i), line});
    i = j;
  }
  return tokens;
}

/* A whole decimal number, an optional sign and digits only; false when the
 * token is none or does not fit a long long. */
bool whole_number(const std::string &s, long long *v) {
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  // Refuses a bare sign, and more than 18 digits, leading zeros included. Eighteen nines still fit
  // a long long, so the sum below cannot overflow and needs no check of its own. "-12" starts at
  // index 1, builds 1 and then 12, and comes out as -12; "4.5" fails at the point.
  if (i == s.size() || s.size() - i > 18) return false;
  long long n = 0;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = n * 10 + (s[i] - '0');
  }
  *v = s[0] == '-' ? -n : n;
  return true;
}

/* The careful reading: every fault named with its line. */
void scan_carefully(const std::string &text, SETTINGS_READING *r) {
  const std::vector<TOKEN> t = tokens_of(text);
  // Refusing does not stop the scan: the loop goes on, so one run names all the faults it finds,
  // and the caller learns of them from the refused flag.
  auto refuse = [r](const std::string &line) {
    r->problems += line;
    r->refused = true;
  };
  for (size_t i = 0; i < t.size(); i++) {
    const std::string shown = printable_token(t[i].text);
    const int line = t[i].line;
    const size_t equals = t[i].text.find('=');
    // Tested before the lookup, since "fps=30" is one token and would otherwise be reported as an
    // unknown key. The message shows the user the same pair as "fps 30".
    if (equals != std::string::npos) {
      refuse(
          printf_line("settings.txt line %d: \"%s\": a key and its value are separated by a "
                      "blank, as in \"%s %s\"\n",
                      line, shown.c_str(), printable_token(t[i].text.substr(0, equals)).c_str(),
                      printable_token(t[i].text.substr(equals + 1)).c_str()));
      continue;
    }
    // find_SETTING takes a C string, which ends at the first zero byte, so "fps", a zero byte and
    // more letters would pass for "fps". Such a token is treated as unknown instead.
    const bool nul = t[i].text.find('\0') != std::string::npos;
    const int k = nul ? -1 : find_SETTING(t[i].text.c_str());
    const bool has_value = i + 1 < t.size();
    long long v = 0;
    // Looks one token ahead without consuming it, because whether it belongs to this key depends
    // on the cases below.
    const bool number = has_value && whole_number(t[i + 1].text, &v);
    if (k < 0) {
      // An unknown key is reported but does not refuse the file, unlike a faulty value of a known
      // one.
      r->problems += printf_line(
          "settings.txt line %d: unknown key \"%s\", left out; the nearest key is \"%s\"\n", line,
          shown.c_str(), kTable[nearest_SETTING(t[i].text.c_str())].key);
      // Without this the number would be taken for the next key and reported as unknown as well. A
      // following word that is no number is left, as it may be a key itself.
      if (number) i++; /* its value */
      continue;
    }
    const SETTING &s = kTable[k];
    // A known key in the place of the value means that the value was forgotten. In "fps json 1"
    // only "fps" is refused, and "json 1" is still read because i stays put. In "fps fast" the
    // word is no key, so it is consumed as a faulty value.
    if (!has_value || (!number && find_SETTING(t[i + 1].text.c_str()) >= 0)) {
      refuse(
          printf_line("settings.txt line %d: %s has no value; it takes a whole number from %d "
                      "to %d\n",
                      line, s.key, s.lo, s.hi));
      continue;
    }
    // From here on i stands at the value, so the messages below name the value's line, while given
    // stores the line of the key. The two differ when a pair is split over two lines.
    const std::string value = printable_token(t[++i].text);
    if (!number)
      refuse(printf_line("settings.txt line %d: %s %s: not a whole number; %s takes %d..%d\n",
                         t[i].line, s.key, value.c_str(), s.key, s.lo, s.hi));
    else if (v < s.lo || v > s.hi)
      refuse(printf_line("settings.txt line %d: %s %s is outside %d..%d\n", t[i].line, s.key,
                         value.c_str(), s.lo, s.hi));
    else {
      // The range check has passed, and its limits are ints, so the cast loses nothing.
      given(r, k, (int)v, line);
      r->said += printf_line("%20s %d\n", s.key, (int)v);
    }
  }
}

/* Whether the original program's reading finds "original 1" in text (the
 * last "original" pair it reads is 1): then the text is read that way. */
bool says_original(const std::string &text) {
  // The trial goes into a reading of its own that is thrown away, so its echoes and messages never
  // reach the user. When it says yes, scan_settings runs the same scan again on the real one.
  SETTINGS_READING probe;
  start_reading(&probe);
  scan_as_the_original(text, &probe);
  return probe.from[kOriginal] == SETTING_FROM::FILE && probe.value[kOriginal] == 1;
}

// Gives either a fixed string or buf, which is written only for a key from the file. The caller's
// buffer therefore has to outlive the use of the result.
const char *from_words(const SETTINGS_READING *r, int k, char *buf, size_t size) {
  switch (r->from[k]) {
    case SETTING_FROM::DEFAULT:
      return "default";
    case SETTING_FROM::ORIGINAL:
      return "\"original 1\"";
    case SETTING_FROM::COMMAND_LINE:
      return "the command line";
    case SETTING_FROM::FILE:
      break;
  }
  snprintf(buf, size, "settings.txt line %d", r->line[k]);
  return buf;
}

}  // namespace

// A view of the static table, not a copy, so it stays valid for the whole run.
std::span<const SETTING> settings_table(void) { return kTable; }

// The match is exact, upper and lower case included. Callers have to test for -1 before they use
// the result as an index.
int find_SETTING(const char *key) {
  for (int k = 0; k < SETTING_COUNT; k++)
    if (strcmp(kTable[k].key, key) == 0) return k;
  return -1;
}

// Always gives an index that can be used, however far off the key is, because the first distance
// is below INT_MAX. Among equally near keys the strict comparison keeps the one that comes first
// in the table.
int nearest_SETTING(const char *key) {
  int best = 0, best_distance = INT_MAX;
  for (int k = 0; k < SETTING_COUNT; k++) {
    const int d = distance(key, kTable[k].key);
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

// Makes a token fit to stand between quotes in a one-line message: control bytes, the quote and
// the backslash become \x and two hex digits, a quote for instance \x22. Bytes from 0x80 up pass
// unchanged, so UTF-8 text stays readable.
std::string printable_token(const std::string &s) {
  std::string out;
  for (const char ch : s) {
    const unsigned char u = (unsigned char)ch;
    if (u < 0x20 || u == 0x7f || ch == '"' || ch == '\\') {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02x", u);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out;
}

// Goes through the same two steps as a reading of a file with no keys, so the defaults are written
// down in the table alone.
CONFIG default_CONFIG(void) {
  SETTINGS_READING r;
  start_reading(&r);
  CONFIG c;
  settle(&c, &r);
  return c;
}

// The configuration is filled even when the text was refused, with the refused keys at their
// default, so a caller has to look at r->refused before it uses c.
void scan_settings(const std::string &text, CONFIG *c, SETTINGS_READING *r) {
  start_reading(r);
  if (says_original(text))
    scan_as_the_original(text, r);
  else
    scan_carefully(text, r);
  settle(c, r);
}

void read_settings(CONFIG *c, SETTINGS_READING *r) {
  // Both results are made complete before the file is touched, so each early return below leaves
  // the caller a full set of defaults.
  start_reading(r);
  settle(c, r);
  /* Never blocks: a FIFO is not waited for, a device not read. */
  const int fd = open("settings.txt", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const std::string why = strerror(errno);
    // A missing file is an ordinary case: it is mentioned in said, and the run goes on with the
    // defaults. Any other failure to open refuses the settings.
    if (errno == ENOENT) {
      r->said = "could not open settings.txt: " + why + "\n";
    } else {
      r->problems = "settings.txt cannot be read: " + why + "\n";
      r->refused = true;
    }
    return;
  }
  struct stat st;
  std::string text, fault;
  // Asks about the open descriptor rather than the name, so the file examined is the one that is
  // read, even if the name is given to another file in between.
  if (fstat(fd, &st) != 0) {
    fault = std::string("cannot be read: ") + strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    fault = S_ISFIFO(st.st_mode)  ? "is a FIFO, not a regular file; not read"
            : S_ISDIR(st.st_mode) ? "is a folder, not a regular file; not read"
            : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)
                ? "is a device, not a regular file; not read"
                : "is not a regular file; not read";
  } else if (st.st_size > SETTINGS_MAX_BYTES) {
    fault = printf_line("is %lld bytes, more than the %ld a settings file may hold; not read",
                        (long long)st.st_size, SETTINGS_MAX_BYTES);
  } else {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      // A read interrupted by a signal has delivered nothing and is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fault = std::string("cannot be read: ") + strerror(errno);
        break;
      }
      if (n == 0) break;
      text.append(buf, (size_t)n);
      // The size was tested before reading, but a file can grow meanwhile, so the bytes that
      // really arrive are counted too. A file of exactly the limit is accepted by both tests.
      if ((long)text.size() > SETTINGS_MAX_BYTES) {
        fault = printf_line("grew past the %ld bytes a settings file may hold; not read",
                            SETTINGS_MAX_BYTES);
        break;
      }
    }
  }
  close(fd);
  // One exit for the faults found after opening. Text read before a fault is dropped whole, never
  // scanned in part.
  if (!fault.empty()) {
    r->problems = "settings.txt " + fault + "\n";
    r->refused = true;
    return;
  }
  scan_settings(text, c, r);
  // Put in front only now, because scan_settings starts the reading anew and would have cleared
  // it.
  r->said = "opening settings\n" + r->said;
}

// A value out of range is turned down, not clamped, and -1 comes back before anything has changed.
// from should be FILE or COMMAND_LINE: settle overwrites a key marked otherwise with the value of
// its column.
int give_setting(CONFIG *c, SETTINGS_READING *r, const char *key, int value, SETTING_FROM from) {
  const int k = find_SETTING(key);
  if (k < 0 || value < kTable[k].lo || value > kTable[k].hi) return -1;
  r->value[k] = value;
  r->from[k] = from;
  r->line[k] = 0;
  // The whole configuration is rebuilt and not just this one field, since giving "original"
  // changes every key that was not given.
  settle(c, r);
  return 0;
}

std::string describe_settings(const SETTINGS_READING *r) {
  std::string s = printf_line("%-18s %10s  %s\n", "key", "value", "from");
  // One pass over the table for each group puts the user's keys first and keeps the table's order
  // within a group. A key in a group not named here would not be listed.
  for (const G group : {G::USER, G::TUNING}) {
    for (int k = 0; k < SETTING_COUNT; k++) {
      if (kTable[k].group != group) continue;
      char buf[48];
      s += printf_line("%-18s %10d  %s", kTable[k].key, r->value[k],
                       from_words(r, k, buf, sizeof buf));
      if (k == kMorphRadius && r->from[k] != SETTING_FROM::FILE &&
          r->value[find_SETTING("scaleradius")] == 1)
        s += "; scaled to the frames' height (\"scaleradius\")";
      s += "\n";
    }
  }
  return s;
}
