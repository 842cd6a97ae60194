/* settings — the one table of settings.txt's keys, and the reading of the
 * file into the typed configuration (config.h).
 *
 * "settings.txt" in the working directory is optional: whitespace-separated
 * pairs of a key and a whole number; line breaks carry no meaning and later
 * pairs override earlier ones. Every key is a row of one table: its name,
 * its default, its value under "original 1", its range, its group and one
 * line of help, and the field of CONFIG it fills. "original 1" gives every
 * key not in the file the value of its original column.
 *
 * Two readings:
 *   - the careful one (the default): a key must be one of the table's and
 *     its value a whole number in the key's range, written as such. An
 *     unknown key is named, with the nearest known one, and left out; a
 *     value that cannot be taken refuses the whole file, each fault named
 *     with its line: the run must not start on settings the user did not
 *     write.
 *   - the original program's, when the file says "original 1": pairs are
 *     scanned as "%20s %d" scans them (a key without a number makes the next
 *     token the next key, a key longer than 20 characters is cut), each pair
 *     echoed, "morphradius" and "chromakeying" kept as their low 8 bits; a
 *     later key's value outside its range is brought into it, with a line.
 *
 *   CONFIG c;  SETTINGS_READING r;
 *   read_settings(&c, &r);                       // before anything is opened
 *   if (r.refused) ... print r.problems, do not run
 *   give_setting(&c, &r, "verbose", 1, SETTING_FROM::COMMAND_LINE);   // -v
 *   ... r.problems now; r.said where the original program said it
 */
#ifndef AMBULO_SETTINGS_H
#define AMBULO_SETTINGS_H

#include <span>
#include <string>

#include "config.h"

/* Where a key is documented: the keys a user sets (README), and the tuning
 * keys, most of which restore one behaviour of the original program
 * (docs/settings.md). */
enum class SETTING_GROUP { USER, TUNING };

/* One key of settings.txt. */
typedef struct _SETTING {
  const char *key;
  int fallback; /* the default */
  int original; /* the value under "original 1" when the key is not given */
  int lo, hi;   /* the whole numbers it takes */
  SETTING_GROUP group;
  const char *help;              /* what it does, in one line */
  void (*set)(CONFIG *c, int v); /* fills the configuration from a value of lo..hi */
} SETTING;

/* The keys, in the order of the documentation. */
constexpr int SETTING_COUNT = 42;
std::span<const SETTING> settings_table(void);

/* The row of key (-1: none), and the row of the known key nearest to it by
 * the letters that differ. */
int find_SETTING(const char *key);
int nearest_SETTING(const char *key);

/* Where a key's value in force came from. */
enum class SETTING_FROM { DEFAULT, ORIGINAL, FILE, COMMAND_LINE };

/* What reading the settings came to. */
typedef struct _SETTINGS_READING {
  int value[SETTING_COUNT]; /* each key's value in force, by table row */
  SETTING_FROM from[SETTING_COUNT];
  int line[SETTING_COUNT]; /* FILE: the line of settings.txt that gave it */
  bool original;           /* "original 1": the original program's reading */
  bool refused;            /* the file cannot be taken as it is: do not run */
  std::string said;        /* what the original program wrote when it read the settings
                              ("opening settings", every pair echoed; or the line of a
                              missing file): on standard error with "verbose 1" only */
  std::string problems;    /* every fault found, a line each: unknown keys, values
                              refused or brought into range; always on standard error */
} SETTINGS_READING;

/* The longest settings.txt read, in bytes. */
constexpr long SETTINGS_MAX_BYTES = 1 << 16;

/* The configuration of the defaults, every key not given. */
CONFIG default_CONFIG(void);

/* Reads the text of a settings file into *c (all of it: the defaults, and
 * over them what the text gives) and *r. */
void scan_settings(const std::string &text, CONFIG *c, SETTINGS_READING *r);

/* Reads "settings.txt" in the working directory: none is the defaults (and
 * the original line saying so, in r->said); one that is not a regular file,
 * cannot be read or is longer than SETTINGS_MAX_BYTES is refused with a
 * line saying so, and never waited for. */
void read_settings(CONFIG *c, SETTINGS_READING *r);

/* Gives key the value from outside the file (the command line), over what
 * the file gave. 0, or -1 when the key is unknown or the value outside its
 * range. */
int give_setting(CONFIG *c, SETTINGS_READING *r, const char *key, int value, SETTING_FROM from);

/* Every key, its value in force and where it came from, a line each, the
 * users' keys first; what `ambulo settings` prints. */
std::string describe_settings(const SETTINGS_READING *r);

/* A token as written, with bytes that are not printable shown as \xNN, for
 * messages. */
std::string printable_token(const std::string &s);

#endif
