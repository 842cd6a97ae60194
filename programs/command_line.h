/* command_line — what ambulo is asked to do on its command line.
 *
 *   ambulo add subjectID filename     enrol the video's walker under subjectID
 *   ambulo classify filename          classify it against "avdb.bin"
 *
 * Anything else prints the usage text (display_helpmsg).
 */
#ifndef AMBULO_COMMAND_LINE_H
#define AMBULO_COMMAND_LINE_H

enum RUN_MODE { MODE_NONE = 0, MODE_ADD = 1, MODE_CLASSIFY = 2 };

typedef struct _COMMAND_LINE {
  int mode;         /* RUN_MODE */
  char *sourcefile; /* the video; in add mode also the enrolled signature's name */
  int subjectID;    /* add mode */
} COMMAND_LINE;

/* Fills c from argv; 0 when the command line is not one of the two
 * accepted forms. The mode word must match exactly; the subject number is
 * read as "%d" reads it (leading blanks and trailing text accepted). */
int parse_command_line(COMMAND_LINE *c, int argc, char **argv);

/* Prints the three usage lines on standard output and ends the process
 * with status 0. */
[[noreturn]] void display_helpmsg(void);

#endif
