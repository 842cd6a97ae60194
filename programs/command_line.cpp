/* command_line — the command line's forms, and the original usage text. */
#include "command_line.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* The argument as written, for a message: at most 60 characters, bytes
 * that are not printable as \xNN. */
std::string shown(const char *arg) {
  // The limit is tested against the text built so far, not the bytes read, so escapes use up the
  // room faster than plain characters.
  std::string s;
  for (const char *p = arg; *p && s.size() < 60; p++) {
    // Through unsigned char a byte of 0x80 or more is not negative and so does not fall under
    // 0x20; the bytes of a UTF-8 name pass unchanged. Quotes and backslashes are escaped too,
    // since callers put the result between quotes: a quote becomes \x22.
    const unsigned char u = (unsigned char)*p;
    if (u < 0x20 || u == 0x7f || *p == '"' || *p == '\\') {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02x", u);
      s += esc;
    } else {
      s += *p;
    }
  }
  if (strlen(arg) > 60) s += "...";
  return s;
}

/* A subject number: digits only, in MIN_SUBJECT..MAX_SUBJECT. */
bool subject_number(const char *s, int *out) {
  // An empty argument has no digit for the loop to reject, so it is turned away first.
  if (!*s) return false;
  long long v = 0;
  for (const char *p = s; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Tested after every digit, so v never exceeds ten times MAX_SUBJECT plus 9 and a long string
    // of digits cannot overflow it. 2147483648 is refused at its last digit.
    if (v > MAX_SUBJECT) return false;
  }
  if (v < MIN_SUBJECT) return false;
  *out = (int)v;
  return true;
}

// Returns 0, the parsers' refusal, so that a caller can write return refuse(...). The message is
// cut to fit c->error, terminator included.
int refuse(COMMAND_LINE *c, const std::string &why) {
  snprintf(c->error, sizeof c->error, "%s", why.c_str());
  return 0;
}

/* A whole number, all of text (a minus sign allowed when signed_ok), within
 * lo..hi. */
bool whole_number(const char *text, bool signed_ok, long long lo, unsigned long long hi,
                  unsigned long long *magnitude, bool *negative) {
  const char *p = text;
  *negative = signed_ok && *p == '-';
  if (*negative) ++p;
  // strtoull itself would skip blanks and take a sign, so the first character must be a digit
  // here; " 5", "+5" and "--5" all fail.
  if (*p < '0' || *p > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = strtoull(p, &end, 10);
  if (errno != 0 || *end != 0) return false;
  *magnitude = v;
  // The sign is kept apart from the magnitude, so each side has its own bound. With lo INT_MIN,
  // -lo is taken in long long and gives 2147483648: "-2147483648" passes and "-2147483649" does
  // not.
  return *negative ? v <= (unsigned long long)-lo : v <= hi;
}

/* The database's own forms, its words from args[0] on (args[0] the
 * command): list [FILE], remove SUBJECT [FILE], remove --record OFFSET
 * [FILE], repair [FILE]. 1, or 0 with c->error naming what is wrong. */
int database_command(COMMAND_LINE *c, const std::vector<char *> &args) {
  const std::string command = args[0];
  c->mode = command == "list" ? MODE_LIST : command == "remove" ? MODE_REMOVE : MODE_REPAIR;
  // Index of the first word not yet used; the remove forms move it past their own arguments, and
  // what is left may be one FILE.
  size_t at = 1;
  if (c->mode == MODE_REMOVE) {
    unsigned long long v;
    bool negative;
    if (args.size() > at && strcmp(args[at], "--record") == 0) {
      if (args.size() <= at + 1)
        return refuse(c, "remove --record takes the byte offset of a record");
      // No sign is allowed here, so v is the offset itself and negative needs no look.
      if (!whole_number(args[at + 1], false, 0, ULLONG_MAX, &v, &negative))
        return refuse(c, "record offset \"" + shown(args[at + 1]) + "\" is not a whole number");
      c->by_offset = 1;
      c->offset = v;
      at += 2;
    } else {
      if (args.size() <= at) return refuse(c, "remove takes a subject number or --record OFFSET");
      if (!whole_number(args[at], true, INT_MIN, INT_MAX, &v, &negative))
        return refuse(c, "subject number \"" + shown(args[at]) +
                             "\" is not a whole number from -2147483648 to 2147483647");
      // Negated as long long, because 2147483648, the magnitude of INT_MIN, does not fit an int
      // before the sign is applied.
      c->subjectID = negative ? (int)-(long long)v : (int)v;
      at += 1;
    }
  }
  // For "list a b", at is 1 and there are three words, so args[2], "b", is the one named.
  if (args.size() > at + 1)
    return refuse(
        c, command + " takes one database at most, not also \"" + shown(args[at + 1]) + "\"");
  // Points into argv, not at a copy; with no FILE it stays null and run_gallery_command picks the
  // default.
  if (args.size() == at + 1) c->database = args[at];
  return 1;
}

}  // namespace

int parse_command_line(COMMAND_LINE *c, int argc, char **argv) {
  *c = COMMAND_LINE{};
  if (argc <= 1) return 0;
  for (const char *word : {"list", "remove", "repair"})
    if (strcmp(argv[1], word) == 0)
      return database_command(c, std::vector<char *>(argv + 1, argv + argc));
  if (strcmp(argv[1], "add") == 0) {
    c->mode = MODE_ADD;
    // A refusal here leaves c->error empty, unlike one from database_command; c->mode is already
    // set by then, so the return value alone tells whether the line was taken.
    if (argc != 4 || sscanf(argv[2], "%d", &c->subjectID) != 1) return 0;
    c->sourcefile = argv[3];
    return 1;
  }
  if (strcmp(argv[1], "classify") == 0) {
    c->mode = MODE_CLASSIFY;
    if (argc != 3) return 0;
    c->sourcefile = argv[2];
    return 1;
  }
  return 0;
}

int asks_for_settings(int argc, char **argv) {
  return argc == 2 && (strcmp(argv[1], "settings") == 0 || strcmp(argv[1], "--settings") == 0);
}

int parse_arguments(COMMAND_LINE *c, int argc, char **argv) {
  *c = COMMAND_LINE{};
  /* The options may stand anywhere; the words are the rest, in order. */
  std::vector<char *> words;
  // Help and version end the scan at once, so whatever follows them is not checked, while an
  // unknown option before them is refused first.
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (strcmp(a, "-v") == 0 || strcmp(a, "--verbose") == 0) {
      c->verbose = 1;
    } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
      c->mode = MODE_HELP;
      return 1;
    } else if (strcmp(a, "--version") == 0) {
      c->mode = MODE_VERSION;
      return 1;
    } else if (strcmp(a, "--settings") == 0) {
      // Turned into the plain word so that one branch below serves both spellings. The cast is
      // harmless as the words are only read.
      words.push_back(const_cast<char *>("settings"));
    } else if (a[0] == '-' && a[1] != '\0' && !(words.size() == 1 && !strcmp(words[0], "add")) &&
               !(!words.empty() && !strcmp(words[0], "remove"))) {
      /* (add's and remove's subjects may look like one: "-1" is taken as a
       * subject, and remove's --record is its own) */
      return refuse(c, "unknown option \"" + shown(a) + "\"");
    } else {
      // A lone "-" also lands here, as does "-1" straight after add; subject_number then refuses
      // that one with the permitted range, a clearer answer than an unknown option.
      words.push_back(argv[i]);
    }
  }
  if (words.empty()) return refuse(c, "no command given");
  const std::string command = words[0];
  // The arguments after the command, so words[n] is the last one and words[n + 1] does not exist.
  const size_t n = words.size() - 1;
  if (command == "add") {
    c->mode = MODE_ADD;
    if (n < 2) return refuse(c, "add takes a subject number and a source");
    if (n > 2)
      return refuse(
          c, "add takes a subject number and a source, not also \"" + shown(words[3]) + "\"");
    if (!subject_number(words[1], &c->subjectID))
      return refuse(c, "subject number \"" + shown(words[1]) + "\" is not a whole number from " +
                           std::to_string(MIN_SUBJECT) + " to " + std::to_string(MAX_SUBJECT));
    c->sourcefile = words[2];
    return 1;
  }
  if (command == "classify") {
    c->mode = MODE_CLASSIFY;
    if (n < 1) return refuse(c, "classify takes a source");
    if (n > 1) return refuse(c, "classify takes one source, not also \"" + shown(words[2]) + "\"");
    c->sourcefile = words[1];
    return 1;
  }
  if (command == "settings") {
    c->mode = MODE_SETTINGS;
    if (n > 0) return refuse(c, "settings takes no argument, not \"" + shown(words[1]) + "\"");
    return 1;
  }
  // The words have the command at index 0 and the options already taken out, the form
  // database_command expects.
  if (command == "list" || command == "remove" || command == "repair")
    return database_command(c, words);
  return refuse(c, "unknown command \"" + shown(words[0]) +
                       "\"; the commands are add, classify, list, remove, repair and settings");
}

void display_helpmsg(void) {
  puts("ambulo");
  puts("ambulo add subjectID filename");
  puts("ambulo classify filename");
  exit(0);
}
