/* gallery_commands — ambulo's commands on the database itself: list,
 * remove, repair. They open no video and no window and read no settings.
 *
 *   ambulo list [FILE]                     one line a record on standard output
 *   ambulo remove SUBJECT [FILE]           every record of SUBJECT taken out
 *   ambulo remove --record OFFSET [FILE]   the record at byte OFFSET taken out
 *   ambulo repair [FILE]                   a damaged file's whole records kept
 *
 * FILE is "avdb.bin" when not given. Exit status: 0 when something was
 * listed, removed or repaired; 2 (the status of a run that did nothing,
 * with a line saying so) when the database holds nobody, the subject or
 * record is not there, or there is nothing to repair; -1 when the file
 * cannot be read or written or is damaged (a line names the damage).
 */
#ifndef AMBULO_GALLERY_COMMANDS_H
#define AMBULO_GALLERY_COMMANDS_H

#include "command_line.h"

/* Runs c's database command (c->mode MODE_LIST, MODE_REMOVE or
 * MODE_REPAIR); returns the exit status. */
int run_gallery_command(const COMMAND_LINE *c);

#endif
