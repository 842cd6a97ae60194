/* help — what each of the three programs says of itself: the one text its
 * --help prints and its manual page is made of (programs/mkman.cpp writes
 * the pages at build time), and the version line.
 *
 *   write_help(&AMBULO_HELP, stdout);      // ambulo --help
 *   write_man(&AMBULO_HELP, stdout);       // the page "ambulo.1"
 */
#ifndef AMBULO_HELP_H
#define AMBULO_HELP_H

#include <cstdio>
#include <span>

/* A term and what it means: a command, an option, an exit status, a file. */
typedef struct _HELP_ITEM {
  const char *term;
  const char *text;
} HELP_ITEM;

/* A section of items under a heading. */
typedef struct _HELP_SECTION {
  const char *heading; /* "commands", "options", "exit status", ... */
  std::span<const HELP_ITEM> items;
} HELP_SECTION;

typedef struct _PROGRAM_HELP {
  const char *name;                         /* "ambulo" */
  const char *summary;                      /* the manual page's one line */
  std::span<const char *const> synopsis;    /* the forms of the command line */
  std::span<const char *const> description; /* paragraphs */
  std::span<const HELP_SECTION> sections;
  bool settings; /* the keys of settings.txt belong to its manual page */
} PROGRAM_HELP;

extern const PROGRAM_HELP AMBULO_HELP, AMBULO_EVAL_HELP, AMBULO_TRAIN_HELP;

/* The whole help on out, wrapped to 79 columns. */
void write_help(const PROGRAM_HELP *h, FILE *out);

/* The forms of the command line alone ("usage: ...", a line each), for a
 * usage error. */
void write_usage(const PROGRAM_HELP *h, FILE *out);

/* The manual page in roff (man(7)), section 1; with settings, every key of
 * settings.txt from the settings' own table. */
void write_man(const PROGRAM_HELP *h, FILE *out);

/* "ambulo 1.0.0" for h's program. */
void write_version(const PROGRAM_HELP *h, FILE *out);

#endif
