/* command_line — what ambulo is asked to do on its command line.
 *
 *   ambulo add subjectID filename     enrol the video's walker under subjectID
 *   ambulo classify filename          classify it against "avdb.bin"
 *   ambulo list [FILE]                the records of "avdb.bin" (or FILE)
 *   ambulo remove SUBJECT [FILE]      take every record of SUBJECT out
 *   ambulo remove --record OFFSET [FILE]   take the record at byte OFFSET out
 *   ambulo repair [FILE]              keep the whole records of a damaged file
 *
 * Anything else prints the usage text (display_helpmsg).
 */
#ifndef AMBULO_COMMAND_LINE_H
#define AMBULO_COMMAND_LINE_H

enum RUN_MODE {
  MODE_NONE = 0,
  MODE_ADD = 1,
  MODE_CLASSIFY = 2,
  MODE_LIST = 3, /* the database's own commands: no video, no window */
  MODE_REMOVE = 4,
  MODE_REPAIR = 5
};

typedef struct _COMMAND_LINE {
  int mode;         /* RUN_MODE */
  char *sourcefile; /* the video; in add mode also the enrolled signature's name */
  int subjectID;    /* add mode; remove mode by subject */
  const char *database = nullptr; /* list, remove, repair: FILE; NULL: "avdb.bin" */
  int by_offset = 0;              /* remove mode: 1 when --record OFFSET was given */
  unsigned long long offset = 0;  /* ... that OFFSET */
} COMMAND_LINE;

/* Fills c from argv; 0 when the command line is not one of the accepted
 * forms. The mode word must match exactly; add's subject number is read as
 * "%d" reads it (leading blanks and trailing text accepted); remove's
 * subject and offset must be whole numbers, all digits (a subject may have
 * a minus sign), in range. */
int parse_command_line(COMMAND_LINE *c, int argc, char **argv);

/* Prints the three usage lines on standard output and ends the process
 * with status 0. */
[[noreturn]] void display_helpmsg(void);

#endif
