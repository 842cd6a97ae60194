/* avdb_internal — what the database's units share inside gallery/, not for
 * use outside it (callers include avdb.h):
 *
 *   the record reader     avdb.cpp reads the file record by record under a
 *                         shared lock; avdb_classify.cpp streams through it
 *   name_len              the length of a stored name
 *   report_no_image       the message of an image that could not be made
 *   AVDB_PREPARED         what prepare_AVDB_GALLERY makes of a gallery
 *
 * Everything is in namespace avdb.
 */
#ifndef AMBULO_AVDB_INTERNAL_H
#define AMBULO_AVDB_INTERNAL_H

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <vector>

#include "avdb.h"
#include "avdb_distance.h"
#include "avdb_file.h"

/* What matching a gallery under some options needs of its entries, made
 * once by prepare_AVDB_GALLERY: their features and the gallery's scale. */
struct AVDB_PREPARED {
  AVDB_OPTIONS opts;                   /* the options they were made for */
  std::vector<avdb::FEATURES> features; /* features[i] for items[i] */
  long scale = -1;                      /* gallery_scale's; -1: none */
  int people = 0;                       /* distinct subjects among the entries */
};

namespace avdb {

/* Length of a stored name: up to its first zero byte, at most
 * AVDB_NAME_LEN. */
inline int name_len(const char *name) {
  const void *zero = memchr(name, 0, AVDB_NAME_LEN);
  return zero ? (int)(static_cast<const char *>(zero) - name) : AVDB_NAME_LEN;
}

/* "<who>: malloc failed" after an image could not be made. */
void report_no_image(const char *who);

/* An open database being read record by record. Reads never go past the
 * whole records the walk over the headers found when the shared lock was
 * taken. */
struct DB_READER {
  FILE *f;
  const char *who; /* the function named in messages */
  bool say_end;    /* report the normal end ("end of db reached") */
  uint64_t pos;    /* read position */
  uint64_t end;    /* where the whole records end */
  long empty;      /* records of size 0 passed over so far */
  SURVEY survey;   /* what the walk over the headers found */
};

enum READ_RESULT {
  READ_RECORD, /* a whole record, image included */
  READ_EMPTY,  /* a record of width or height 0: reported, no image */
  READ_END,    /* the end of the database */
  READ_STOP,   /* a torn record at the end, or a read error: reported */
  READ_FAIL    /* no memory: reported */
};

/* Opens the database at path (null: "avdb.bin") for reading under a shared
 * lock (taken when the file system offers locks), only a regular file, and
 * walks its headers. False after the message when it cannot be opened or
 * is damaged (or no database: avdb_file.h). */
bool open_reader(DB_READER *r, const char *path, const char *who, bool say_end);

void close_reader(DB_READER *r);

/* The next record that has an image (records of width or height 0 are
 * reported and passed over), into a cleared e; READ_RECORD, or why the
 * scan ends (a torn record, a read error or no memory has been reported). */
READ_RESULT next_whole_record(DB_READER *r, AVDB_ITEM *e);

}  // namespace avdb

#endif
