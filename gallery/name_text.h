/* name_text — a stored name as every printer shows it.
 *
 * A record's name is whatever bytes `ambulo add` was given (a path as
 * typed); a newline or a terminal's escape sequence in it must never make
 * a line of its own or act on the terminal. So every printer of a name (the
 * classification's lines, the evaluation's report and results.csv, the
 * JSON results) takes it through printable_name: control characters (C0,
 * DEL and C1, the last as raw bytes or as UTF-8) become escapes (\n, \r,
 * \t, \xHH), and every other byte stays as it is, so that a name without
 * control characters prints exactly as it always did. The database's own
 * commands, which the original did not have, print names unambiguously
 * (unambiguous_name: a quote and a backslash escaped too).
 */
#ifndef AMBULO_NAME_TEXT_H
#define AMBULO_NAME_TEXT_H

#include <cstddef>
#include <string>

/* The n bytes of name as printable text (no quotes around it). */
std::string printable_name(const char *name, size_t n);
std::string printable_name(const std::string &name);

/* The same, and a quote or a backslash with a backslash before it, so that
 * the text reads back as one name only: for the lines that came after the
 * original's (ambulo list and remove), in quotes (quoted_AVDB_NAME). */
std::string unambiguous_name(const char *name, size_t n);

#endif
