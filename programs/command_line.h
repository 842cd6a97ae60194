/* command_line — what ambulo is asked to do on its command line.
 *
 *   ambulo [-v] add SUBJECT SOURCE    enrol the walker of SOURCE under SUBJECT
 *   ambulo [-v] classify SOURCE       classify it against "avdb.bin"
 *   ambulo list [FILE]                the records of "avdb.bin" (or FILE)
 *   ambulo remove SUBJECT [FILE]      take every record of SUBJECT out
 *   ambulo remove --record OFFSET [FILE]   take the record at byte OFFSET out
 *   ambulo repair [FILE]              keep the whole records of a damaged file
 *   ambulo settings                   the keys of settings.txt in force
 *   ambulo --help | --version
 *
 * A usage error names the argument (parse_arguments). With "original 1"
 * the original program's two forms alone are taken, as it took them
 * (parse_command_line, which takes the database's own commands too), and
 * anything else prints its usage text (display_helpmsg) with status 0;
 * "settings" still answers, being the one way to see what "original 1" set.
 */
#ifndef AMBULO_COMMAND_LINE_H
#define AMBULO_COMMAND_LINE_H

enum RUN_MODE {
  MODE_NONE = 0,
  MODE_ADD = 1,
  MODE_CLASSIFY = 2,
  MODE_LIST = 3, /* the database's own commands: no video, no window */
  MODE_REMOVE = 4,
  MODE_REPAIR = 5,
  MODE_SETTINGS,
  MODE_HELP,
  MODE_VERSION
};

/* The subject numbers add takes: a record stores a signed 32-bit number,
 * and -1 is what a classification prints when nobody is enrolled. */
constexpr int MIN_SUBJECT = 1;
constexpr int MAX_SUBJECT = 2147483647;

typedef struct _COMMAND_LINE {
  int mode;                       /* RUN_MODE */
  char *sourcefile;               /* the video; in add mode also the enrolled signature's name */
  int subjectID;                  /* add mode; remove mode by subject */
  const char *database = nullptr; /* list, remove, repair: FILE; NULL: "avdb.bin" */
  int by_offset = 0;              /* remove mode: 1 when --record OFFSET was given */
  unsigned long long offset = 0;  /* ... that OFFSET */
  int verbose = 0;                /* -v */
  char error[256] = "";           /* why a command line was refused, naming the argument */
} COMMAND_LINE;

/* The original program's forms, and the database's own: fills c from argv;
 * 0 when the command line is not one of them. The mode word must match
 * exactly; add's subject number is read as "%d" reads it (leading blanks
 * and trailing text accepted, a number too large as the conversion leaves
 * it); remove's subject and offset must be whole numbers, all digits (a
 * subject may have a minus sign), in range. */
int parse_command_line(COMMAND_LINE *c, int argc, char **argv);

/* This program's forms: 1, or 0 with c->error saying which argument is
 * wrong and why. add's subject number must be a whole decimal number from
 * MIN_SUBJECT to MAX_SUBJECT, nothing before or after it; the database's
 * commands take their arguments as parse_command_line does. */
int parse_arguments(COMMAND_LINE *c, int argc, char **argv);

/* Whether argv asks for the settings ("settings" or "--settings" alone). */
int asks_for_settings(int argc, char **argv);

/* Prints the original program's three usage lines on standard output and
 * ends the process with status 0. */
[[noreturn]] void display_helpmsg(void);

#endif
