/* avdb — the signature database's storage: the record format, enrolment
 * (appending under an exclusive lock, recovering from a torn record), the
 * record reader that classification and the in-memory gallery share (under
 * a shared lock), and loading the gallery. The distance lives in
 * avdb_distance.cpp, the ranking, vote and rejection in avdb_decision.cpp,
 * and classification, which joins the three, in avdb_classify.cpp.
 *
 * Record layout, all fields little-endian, records back to back:
 *
 *   offset  size     field
 *        0  64       sig_ID, zero-padded, no terminator when 64 bytes long
 *       64  4        subject_ID (signed)
 *       68  2        com_x (signed)
 *       70  2        com_y (signed)
 *       72  2        w (unsigned)
 *       74  2        h (unsigned)
 *       76  2*w*h    samples, rows top first (signed)
 *
 * Enrolment builds the whole record in memory and appends it with one
 * write under an exclusive lock, so concurrent enrolments never interleave;
 * when the write falls short the file is cut back to its old length, so a
 * failed enrolment leaves no partial record behind (and a failed first one
 * no empty file). A process killed during its write (or a power cut) can
 * still leave part of a record at the end: before appending, enrolment
 * walks the record headers from the start (avdb_file.h) and cuts off such
 * a torn record; a file with damage anywhere else, or that is no database,
 * is left as it is and the enrolment refused. The record, and the directory
 * entry of a new file, are synced before success is reported.
 *
 * Reading goes record by record under a shared lock (so it never sees an
 * enrolment half written), after the same walk over the headers: a torn
 * record at the end is reported with its offset and the records before it
 * are read; a damaged file is reported and nothing of it is read. A record
 * of width or height 0 is skipped.
 */
#include "avdb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "avdb_file.h"
#include "avdb_internal.h"
#include "name_text.h"
#include "file_io.h"

namespace avdb {
namespace {

const char kDbName[] = "avdb.bin";

typedef unsigned long long ull;

const char *db_path(const char *path) { return path ? path : kDbName; }

void put_le16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

void put_le32(uint8_t *p, uint32_t v) {
  put_le16(p, (uint16_t)v);
  put_le16(p + 2, (uint16_t)(v >> 16));
}

/* "<what>: <the system's text for errno>". */
std::string with_errno(const std::string &what) { return what + ": " + strerror(errno); }

/* ---------------------------------------------------------------- enrolment */

/* Cuts the file back to len, keeping errno for the report of what failed. */
void cut_back(int fd, off_t len) {
  const int err = errno;
  while (ftruncate(fd, len) != 0 && errno == EINTR) {
  }
  errno = err;
}

/* Syncs the folder that holds path, so that a new file's entry survives a
 * power cut. A folder that cannot be opened for it is left as it is. */
bool sync_folder(const char *path) {
  char *real = realpath(path, nullptr);
  const std::string file = real ? real : path;
  free(real);
  return file_io::sync_folder(file_io::folder_of(file));
}

/* Removes path when it still names the open file fd: the empty file a
 * failed first enrolment made. Anyone waiting for its lock finds the name
 * gone and makes a new one. */
void remove_made(const char *path, int fd) {
  const int err = errno;
  struct stat a, b;
  if (fstat(fd, &a) == 0 && a.st_size == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    unlink(path);
  errno = err;
}

/* Appends the len bytes of rec to the database at path as one unit: under
 * an exclusive lock, after cutting off a torn record at the end, cut back to
 * the old length if any of it cannot be written, synced (and the folder
 * too, for a new file) before closing; *at receives the offset it was
 * written at. A file that is damaged or no database is left as it is.
 * Returns false with the failure's message in *msg.
 *
 * A write past the file-size limit raises SIGXFSZ, whose default action ends
 * the process before a partial record can be cut back; while appending the
 * signal is ignored, so the write fails with EFBIG instead. */
bool append_record(const char *path, const uint8_t *rec, size_t len, std::string *msg,
                   uint64_t *at) {
  bool created = false;
  std::string why;
  const int fd = open_locked(path, OPEN_APPEND, &created, &why);
  if (fd < 0) {
    *msg = "add_AVDB_ITEM: " + why;
    return false;
  }
  struct sigaction ignore, old_action;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &old_action);
  bool ok = false;
  struct stat st;
  SURVEY s;
  if (fstat(fd, &st) != 0) {
    *msg = with_errno("add_AVDB_ITEM: fstat failed");
  } else if (!survey_file(fd, (uint64_t)st.st_size, 0, &s, nullptr)) {
    *msg = with_errno("add_AVDB_ITEM: pread failed");
  } else if (s.tail == TAIL_DAMAGED) {
    *msg = "add_AVDB_ITEM: " + damage_words(s, path) + "; nothing stored" +
           (s.records > 0 ? " (\"ambulo repair\" keeps its whole records)" : "");
  } else if (s.tail == TAIL_TORN && ftruncate(fd, (off_t)s.whole_end) != 0) {
    *msg = with_errno("add_AVDB_ITEM: ftruncate failed");
  } else {
    if (s.tail == TAIL_TORN) {
      fprintf(stderr, "add_AVDB_ITEM: removed a torn record of %llu bytes at byte %llu of \"%s\"\n",
              (ull)((uint64_t)st.st_size - s.whole_end), (ull)s.whole_end, path);
      st.st_size = (off_t)s.whole_end;
    }
    *at = (uint64_t)st.st_size;
    const size_t done = file_io::write_all(fd, rec, len);
    if (done < len) {
      *msg = with_errno("add_AVDB_ITEM: fwrite " + std::to_string(field_at(done)) + " failed");
    } else if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
      /* (EINVAL, EROFS: a file that cannot be synced has nothing to lose) */
      *msg = with_errno("add_AVDB_ITEM: fsync failed");
    } else if ((created || st.st_size == 0) && !sync_folder(path)) {
      /* (also when an earlier enrolment created the file but died before
       * its folder was synced) */
      *msg = with_errno("add_AVDB_ITEM: fsync failed");
    } else {
      ok = true;
    }
    if (!ok) cut_back(fd, st.st_size); /* no partial record stays behind */
  }
  if (!ok && created) remove_made(path, fd); /* and no empty file it made */
  close(fd); /* also drops the lock */
  sigaction(SIGXFSZ, &old_action, nullptr);
  return ok;
}

/* ------------------------------------------------------------------ reading */

/* Records of size 0 reported one by one before the rest are only counted. */
constexpr long kEmptySaid = 8;

/* Reads up to n bytes, not past the whole records; returns how many came. */
size_t read_some(DB_READER *r, void *buf, size_t n) {
  if (r->end - r->pos < n) n = (size_t)(r->end - r->pos);
  const size_t got = n ? fread(buf, 1, n, r->f) : 0;
  r->pos += got;
  return got;
}

/* A read of field n of the record at start that fell short. */
void report_read_error(const DB_READER *r, int n, uint64_t start) {
  fprintf(stderr, "%s: fread %d failed: record at byte %llu: %s\n", r->who, n, (ull)start,
          strerror(ferror(r->f) && errno ? errno : EIO));
}

/* After the whole records: the end, or the torn record a crash left,
 * reported with its offset (a file that ends inside a name ends as one
 * that ends at a record: the original reader saw no record there). */
READ_RESULT end_of_records(DB_READER *r) {
  if (r->empty > kEmptySaid)
    fprintf(stderr, "%s: skipped %ld more records of size 0\n", r->who, r->empty - kEmptySaid);
  r->empty = 0;
  const SURVEY &s = r->survey;
  if (s.tail == TAIL_TORN && s.field > 1) {
    fprintf(stderr, "%s: fread %d failed: record at byte %llu runs past the end of the file: %s\n",
            r->who, s.field, (ull)s.whole_end, s.why.c_str());
    return READ_STOP;
  }
  if (r->say_end) fprintf(stderr, "end of db reached\n");
  return READ_END;
}

/* Reads the next whole record into e, its image included. */
READ_RESULT read_record(DB_READER *r, AVDB_ITEM *e) {
  if (r->pos >= r->end) return end_of_records(r);
  const uint64_t start = r->pos;
  uint8_t hdr[kHeaderLen];
  errno = 0;
  if (read_some(r, hdr, kHeaderLen) < kHeaderLen) {
    report_read_error(r, field_at((size_t)(r->pos - start)), start);
    return READ_STOP;
  }
  memcpy(e->sig_ID, hdr, AVDB_NAME_LEN);
  e->subject_ID = (int)get_le32(hdr + kSubjectAt);
  e->com_x = (int16_t)get_le16(hdr + kComXAt);
  e->com_y = (int16_t)get_le16(hdr + kComYAt);
  e->fullsig = nullptr;
  const uint16_t w = get_le16(hdr + kWidthAt);
  const uint16_t h = get_le16(hdr + kHeightAt);
  if (w == 0 || h == 0) {
    /* No image can hold it; its zero samples take no room, so the next
     * record follows directly. */
    if (++r->empty <= kEmptySaid)
      fprintf(stderr, "%s: skipping record \"%s\" of size %d x %d\n", r->who,
              printable_name(e->sig_ID, (size_t)name_len(e->sig_ID)).c_str(), w, h);
    return READ_EMPTY;
  }
  const uint64_t need = record_len(w, h) - kHeaderLen;
  e->fullsig = create_GS16IMAGE(w, h);
  if (!e->fullsig) {
    report_no_image(r->who);
    return READ_FAIL;
  }
  int16_t *gs = e->fullsig->gs;
  if (read_some(r, gs, (size_t)need) < need) {
    report_read_error(r, kSamplesField, start);
    free_GS16IMAGE(e->fullsig);
    e->fullsig = nullptr;
    return READ_STOP;
  }
  /* The file's samples are little-endian, as this processor's may not be. */
  if constexpr (std::endian::native == std::endian::big) {
    const size_t count = (size_t)w * h;
    for (size_t i = 0; i < count; ++i) gs[i] = (int16_t)__builtin_bswap16((uint16_t)gs[i]);
  }
  return READ_RECORD;
}

}  // namespace

/* The image routine has reported its own failure already, and that report
 * may have changed errno (perror does, on a stream opened for writing only),
 * so the reason is given as what it was. */
void report_no_image(const char *who) {
  fprintf(stderr, "%s: malloc failed: %s\n", who, strerror(ENOMEM));
}

bool open_reader(DB_READER *r, const char *path, const char *who, bool say_end) {
  path = db_path(path);
  r->who = who;
  r->say_end = say_end;
  r->pos = 0;
  r->end = 0;
  r->empty = 0;
  r->f = nullptr;
  bool created;
  std::string why;
  const int fd = open_locked(path, OPEN_READ, &created, &why);
  if (fd < 0) {
    fprintf(stderr, "%s: %s\n", who, why.c_str());
    return false;
  }
  struct stat st;
  bool surveyed =
      fstat(fd, &st) == 0 && survey_file(fd, (uint64_t)st.st_size, 0, &r->survey, nullptr);
  if (!surveyed) {
    fprintf(stderr, "%s: %s\n", who, with_errno("pread failed").c_str());
    close(fd);
    return false;
  }
  if (r->survey.tail == TAIL_DAMAGED) {
    /* Nothing is read from a file whose records cannot be told apart. */
    fprintf(stderr, "%s: %s%s\n", who, damage_words(r->survey, path).c_str(),
            r->survey.records > 0 ? " (\"ambulo repair\" keeps its whole records)" : "");
    close(fd);
    return false;
  }
  r->f = fdopen(fd, "rb");
  if (!r->f) {
    fprintf(stderr, "%s: %s\n", who, with_errno("fopen failed").c_str());
    close(fd);
    return false;
  }
  r->end = r->survey.whole_end;
  return true;
}

void close_reader(DB_READER *r) {
  if (r->f) fclose(r->f); /* also drops the lock */
  r->f = nullptr;
}

/* The next record that has an image (records of width or height 0 are
 * reported and passed over), into a cleared e. */
READ_RESULT next_whole_record(DB_READER *r, AVDB_ITEM *e) {
  READ_RESULT got;
  do {
    memset(e, 0, sizeof *e);
    got = read_record(r, e);
  } while (got == READ_EMPTY);
  return got;
}

}  // namespace avdb

using namespace avdb;

/* ----------------------------------------------------------------- interface */

int add_AVDB_ITEM(const GS16IMAGE *gs, int com_x, int com_y, const char *sig_ID, int subject_ID) {
  return add_AVDB_ITEM_at(kDbName, gs, com_x, com_y, sig_ID, subject_ID);
}

int add_AVDB_ITEM_at(const char *path, const GS16IMAGE *gs, int com_x, int com_y,
                     const char *sig_ID, int subject_ID, uint64_t *at) {
  if (!gs || (!gs->gs && gs->w && gs->h)) {
    fprintf(stderr, "add_AVDB_ITEM: passed gs == NULL\n");
    return -1;
  }
  if (!sig_ID) {
    fprintf(stderr, "add_AVDB_ITEM: passed sig_ID == NULL\n");
    return -1;
  }
  if (!*sig_ID) { /* it would read back as no record: a file of zeros starts so */
    fprintf(stderr, "add_AVDB_ITEM: passed an empty sig_ID\n");
    return -1;
  }
  const size_t count = (size_t)gs->w * gs->h;
  const size_t len = kHeaderLen + kSampleBytes * count;
  uint8_t *rec = static_cast<uint8_t *>(calloc(1, len));
  if (!rec) {
    perror("add_AVDB_ITEM: malloc failed");
    return -1;
  }
  strncpy(reinterpret_cast<char *>(rec), sig_ID, AVDB_NAME_LEN);
  put_le32(rec + kSubjectAt, (uint32_t)subject_ID);
  put_le16(rec + kComXAt, (uint16_t)com_x);
  put_le16(rec + kComYAt, (uint16_t)com_y);
  put_le16(rec + kWidthAt, gs->w);
  put_le16(rec + kHeightAt, gs->h);
  for (size_t i = 0; i < count; ++i)
    put_le16(rec + kHeaderLen + kSampleBytes * i, (uint16_t)gs->gs[i]);

  std::string msg;
  uint64_t offset = 0;
  const bool ok = append_record(db_path(path), rec, len, &msg, &offset);
  free(rec);
  if (!ok) {
    fprintf(stderr, "%s\n", msg.c_str());
    return -1;
  }
  if (at) *at = offset;
  return 0;
}

int load_AVDB_GALLERY(const char *path, AVDB_GALLERY *g) {
  if (!g) {
    fprintf(stderr, "load_AVDB_GALLERY: passed g == NULL\n");
    return -1;
  }
  g->items = nullptr;
  g->count = 0;
  g->prepared = nullptr;
  DB_READER r;
  if (!open_reader(&r, path, "load_AVDB_GALLERY", false)) return -1;
  int capacity = 0;
  READ_RESULT got;
  AVDB_ITEM e;
  while ((got = next_whole_record(&r, &e)) == READ_RECORD) {
    if (g->count == capacity) {
      const int more = capacity ? 2 * capacity : 16;
      void *grown = realloc(g->items, (size_t)more * sizeof(AVDB_ITEM));
      if (!grown) {
        perror("load_AVDB_GALLERY: malloc failed");
        free_GS16IMAGE(e.fullsig);
        got = READ_FAIL;
        break;
      }
      g->items = static_cast<AVDB_ITEM *>(grown);
      capacity = more;
    }
    g->items[g->count++] = e;
  }
  close_reader(&r);
  if (got == READ_FAIL) {
    free_AVDB_GALLERY(g);
    return -1;
  }
  return 0;
}

void free_AVDB_GALLERY(AVDB_GALLERY *g) {
  if (!g) return;
  for (int i = 0; i < g->count; ++i) free_GS16IMAGE(g->items[i].fullsig);
  free(g->items);
  delete g->prepared;
  g->prepared = nullptr;
  g->items = nullptr;
  g->count = 0;
}
