/* avdb — the signature database "avdb.bin": enrolment and classification.
 *
 * The file is a headerless run of little-endian records:
 *   64 bytes name | s32 subject | s16 com_x | s16 com_y | u16 w | u16 h | w*h s16 samples
 */
#ifndef AMBULO_AVDB_H
#define AMBULO_AVDB_H

#include <SDL.h>
#include "gs16.h"

typedef struct _AVDB_ITEM {
  GS16IMAGE *fullsig;
  Sint16 com_x;
  Sint16 com_y;
  char sig_ID[64]; /* not necessarily zero-terminated */
  int subject_ID;
  long dist;
  int kcnt;
} AVDB_ITEM;

/* Appends one record to "avdb.bin"; on any failure the file keeps its old
 * length and the process ends with status -1. */
void add_AVDB_ITEM(const GS16IMAGE *gs, int com_x, int com_y, const char *sig_ID, int subject_ID);

/* Sum over the union window of the two images laid over each other at their
 * anchor points of (a - b)^2 >> 16, each image counting 0 outside itself. */
long test_AVDB_distance(const AVDB_ITEM *itA, const AVDB_ITEM *itB);

/* Prints each record's distance, the three nearest and the vote; returns the
 * most likely subject number, or -1 for an empty database. */
Sint16 classify_AVDB_ITEM(const GS16IMAGE *gs, int com_x, int com_y);

#endif
