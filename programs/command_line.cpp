/* command_line — the accepted forms, and the usage text. */
#include "command_line.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* A whole number, all of text (a minus sign allowed when signed_ok), within
 * lo..hi. */
static bool whole_number(const char *text, bool signed_ok, long long lo, unsigned long long hi,
                         unsigned long long *magnitude, bool *negative) {
  const char *p = text;
  *negative = signed_ok && *p == '-';
  if (*negative) ++p;
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = strtoull(p, &end, 10);
  if (errno != 0 || *end != 0) return false;
  *magnitude = v;
  return *negative ? v <= (unsigned long long)-lo : v <= hi;
}

/* The database's own forms: list [FILE], remove SUBJECT [FILE], remove
 * --record OFFSET [FILE], repair [FILE]. */
static int parse_database_command(COMMAND_LINE *c, int argc, char **argv) {
  int at = 2;
  if (c->mode == MODE_REMOVE) {
    unsigned long long v;
    bool negative;
    if (argc > at && strcmp(argv[at], "--record") == 0) {
      if (argc <= at + 1 || !whole_number(argv[at + 1], false, 0, ULLONG_MAX, &v, &negative))
        return 0;
      c->by_offset = 1;
      c->offset = v;
      at += 2;
    } else {
      if (argc <= at || !whole_number(argv[at], true, INT_MIN, INT_MAX, &v, &negative)) return 0;
      c->subjectID = negative ? (int)-(long long)v : (int)v;
      at += 1;
    }
  }
  if (argc > at + 1) return 0;
  if (argc == at + 1) c->database = argv[at];
  return 1;
}

int parse_command_line(COMMAND_LINE *c, int argc, char **argv) {
  c->mode = MODE_NONE;
  c->sourcefile = nullptr;
  c->subjectID = 0;
  c->database = nullptr;
  c->by_offset = 0;
  c->offset = 0;
  if (argc <= 1) return 0;
  const struct {
    const char *word;
    int mode;
  } database_commands[] = {{"list", MODE_LIST}, {"remove", MODE_REMOVE}, {"repair", MODE_REPAIR}};
  for (const auto &d : database_commands) {
    if (strcmp(argv[1], d.word) != 0) continue;
    c->mode = d.mode;
    return parse_database_command(c, argc, argv);
  }
  if (strcmp(argv[1], "add") == 0) {
    c->mode = MODE_ADD;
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

void display_helpmsg(void) {
  puts("ambulo");
  puts("ambulo add subjectID filename");
  puts("ambulo classify filename");
  exit(0);
}
