/* command_line — the two accepted forms, and the usage text. */
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Resets c, then accepts a mode word only with its exact argument count; sourcefile borrows argv's
// pointer rather than copying the text.
int parse_command_line(COMMAND_LINE *c, int argc, char **argv) {
  c->mode = MODE_NONE;
  c->sourcefile = nullptr;
  c->subjectID = 0;
  if (argc <= 1) return 0;
  if (strcmp(argv[1], "add") == 0) {
    c->mode = MODE_ADD;
    // Counted before argv[2] is read: "add 5" gives argc 3 and returns 0 with mode already
    // MODE_ADD, so rely on the result.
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
