/* avdb_file — the database file's structure, for the units of gallery/
 * only (callers include avdb.h): the record layout, what a record's header
 * may hold, where the whole records end and what follows them, and opening
 * the file under its lock.
 *
 * What follows the whole records is one of three things:
 *   nothing   the file ends on a record boundary;
 *   torn      a record a crash cut short: the only thing a crash during one
 *             append can leave is a prefix of that one record at the end.
 *             Its header (as far as the file holds it) is one this program
 *             writes (a name of text padded with zeros, 1 ..
 *             kTornMostSamples samples), its
 *             declared length runs past the end of the file, and no record
 *             starts anywhere after it (so a concatenation whose first part
 *             ends in a torn record is not taken for one). Enrolment cuts
 *             it off; readers stop before it;
 *   damage    anything else: a header no record has (an empty name), a
 *             record running past the end of the file that is not torn,
 *             or bytes that are no record. Nothing
 *             cuts it; enrolment refuses and readers fail, naming its
 *             offset, the field and why. salvage_file finds the whole
 *             records around it, for a repair.
 *
 * Records of width or height 0 (76 bytes, no samples) are whole records
 * that classification skips; a header of zeros is not one (its name is
 * empty), so a file of zeros is damage, not a run of empty records.
 *
 * Everything is in namespace avdb; avdb_file.cpp has the code.
 */
#ifndef AMBULO_AVDB_FILE_H
#define AMBULO_AVDB_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "avdb.h"

namespace avdb {

/* Where each header field starts; the samples follow the header. */
constexpr size_t kSubjectAt = AVDB_NAME_LEN; /* the name comes first */
constexpr size_t kComXAt = kSubjectAt + 4;
constexpr size_t kComYAt = kComXAt + 2;
constexpr size_t kWidthAt = kComYAt + 2;
constexpr size_t kHeightAt = kWidthAt + 2;
constexpr size_t kHeaderLen = kHeightAt + 2;
constexpr size_t kSampleBytes = 2; /* each sample */

/* End offset of each header field in file order; the samples come last.
 * Messages number the fields from 1, the name, to 7, the samples. */
constexpr size_t kFieldEnd[] = {kSubjectAt, kComXAt, kComYAt, kWidthAt, kHeightAt, kHeaderLen};
constexpr int kHeaderFields = 6;
constexpr int kSamplesField = kHeaderFields + 1;

/* The most samples a record taken for a torn one may declare (4096 x 4096;
 * the program's records hold 256 x 256): the bytes of a text file read as
 * a size declare at least 8224 x 8224. */
constexpr uint64_t kTornMostSamples = (uint64_t)4096 * 4096;

inline uint16_t get_le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t get_le32(const uint8_t *p) { return get_le16(p) | (uint32_t)get_le16(p + 2) << 16; }

/* Bytes a record of w x h samples takes in the file. */
inline uint64_t record_len(uint16_t w, uint16_t h) {
  return kHeaderLen + kSampleBytes * (uint64_t)w * h;
}

/* Number (1 .. kSamplesField) of the field that holds byte offset off of a
 * record. */
int field_at(size_t off);

/* One whole record: its offset and its header's fields. */
struct RECORD_SPAN {
  uint64_t at;
  uint64_t len;
  char name[AVDB_NAME_LEN]; /* as stored: not necessarily zero-terminated */
  int32_t subject;
  int16_t com_x, com_y;
  uint16_t w, h;
};

enum TAIL_KIND { TAIL_NONE, TAIL_TORN, TAIL_DAMAGED };

/* What walking a file's record headers found. */
struct SURVEY {
  uint64_t size = 0;      /* the file's length */
  uint64_t whole_end = 0; /* just after the last whole record: where the tail begins */
  long records = 0;       /* whole records, those of size 0 too */
  TAIL_KIND tail = TAIL_NONE;
  bool record_after = false; /* damage: a record starts after it */
  int field = 0;             /* the field of the tail's record that says what it is (1 .. 7) */
  std::string why;           /* what the tail is, in words after "record at byte N ...: " */
};

/* Walks the record headers of the open file fd of size bytes from offset
 * start (a record boundary) into *s, the whole records into *records when
 * it is not null. False when a read fails (errno says why). */
bool survey_file(int fd, uint64_t size, uint64_t start, SURVEY *s,
                 std::vector<RECORD_SPAN> *records);

/* One line about a damaged survey of the file at path: "\"PATH\" is damaged
 * at byte N, after R whole records: WHY" or, when no record was found at
 * all, "\"PATH\" is not a database: at byte 0, WHY". */
std::string damage_words(const SURVEY &s, const char *path);

/* A run of bytes a repair leaves out, and why. */
struct LEFT_OUT {
  uint64_t at, len;
  std::string why;
};

/* Every whole record of the file that can be found, for a repair: the
 * records up to any damage (survey_file takes a record whose declared
 * length runs over the records after it for the damage itself), then, past
 * it, from each place where a run of records of the kind the program
 * writes starts again (one such record followed by the end of the file or
 * by the start of another), and the runs of bytes left out. False when a
 * read fails. */
bool salvage_file(int fd, uint64_t size, std::vector<RECORD_SPAN> *records,
                  std::vector<LEFT_OUT> *left_out);

/* How open_locked opens a database. */
enum OPEN_HOW {
  OPEN_READ,   /* read only, under a shared lock */
  OPEN_APPEND, /* read and append, under an exclusive lock; made when missing */
  OPEN_REWRITE /* read only, under an exclusive lock: it is to be replaced */
};

/* Opens the database at path for how: only a regular file (opened without
 * blocking, so that a FIFO in its place cannot hang the program), locked
 * (when the file system offers locks), and then checked to be still the
 * file the path names: a removal renames a new file over the old one, and
 * whoever waited for the old one's lock opens the new one instead. The
 * descriptor, with *created set when this call made the file; or -1 with
 * *why saying what failed in words after "WHO: " ("fopen failed: ...",
 * "\"avdb.bin\" is not a regular file (a FIFO)"), errno kept. */
int open_locked(const char *path, OPEN_HOW how, bool *created, std::string *why);

/* The kind of file st is, in words: "a FIFO", "a folder", ... */
const char *file_kind(unsigned mode);

}  // namespace avdb

#endif
