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
 * failed enrolment leaves no partial record behind. A process killed during
 * its write (or a power cut) can still leave part of a record at the end:
 * before appending, enrolment walks the record headers from the start and
 * cuts off whatever follows the last whole record. The record, and the
 * directory entry of a new file, are synced before success is reported.
 *
 * Reading goes record by record under a shared lock (so it never sees an
 * enrolment half written). A record that declares more samples than the
 * file still holds is reported as cut short, with its offset, before any
 * image is made for it; a record of width or height 0 is skipped.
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

#include "avdb_internal.h"
#include "file_io.h"

namespace avdb {
namespace {

const char kDbName[] = "avdb.bin";

/* Where each header field starts; the samples follow the header. */
constexpr size_t kSubjectAt = AVDB_NAME_LEN; /* the name comes first */
constexpr size_t kComXAt = kSubjectAt + 4;
constexpr size_t kComYAt = kComXAt + 2;
constexpr size_t kWidthAt = kComYAt + 2;
constexpr size_t kHeightAt = kWidthAt + 2;
constexpr size_t kHeaderLen = kHeightAt + 2;
constexpr size_t kSampleBytes = 2; /* each sample */

/* End offset of each header field in file order; the samples come last. */
constexpr size_t kFieldEnd[] = {kSubjectAt, kComXAt, kComYAt, kWidthAt, kHeightAt, kHeaderLen};
/* Messages number the fields from 1, the name; the samples come last. */
constexpr int kHeaderFields = (int)std::size(kFieldEnd);
constexpr int kSamplesField = kHeaderFields + 1;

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

uint16_t get_le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

uint32_t get_le32(const uint8_t *p) { return get_le16(p) | (uint32_t)get_le16(p + 2) << 16; }

/* Bytes a record of w x h samples takes in the file. */
uint64_t record_len(uint16_t w, uint16_t h) { return kHeaderLen + kSampleBytes * (uint64_t)w * h; }

/* Number (1..kSamplesField) of the field that holds byte offset off of a
 * record. */
int field_at(size_t off) {
  int n = 1;
  for (size_t end : kFieldEnd) {
    if (off < end) return n;
    ++n;
  }
  return n;
}

/* perror of "<who>: <what>". */
void report_errno(const char *who, const char *what) {
  const std::string msg = std::string(who) + ": " + what;
  perror(msg.c_str());
}

/* ---------------------------------------------------------------- enrolment */

/* Cuts the file back to len, keeping errno for the report of what failed. */
void cut_back(int fd, off_t len) {
  const int err = errno;
  while (ftruncate(fd, len) != 0 && errno == EINTR) {
  }
  errno = err;
}

/* Walks the record headers of the file of size bytes from its start and
 * sets *end to the offset just after the last whole record: a record whose
 * header or samples run past the end of the file is torn. Reads only the
 * size field of each header. False when a read fails (errno tells why). */
bool whole_length(int fd, uint64_t size, uint64_t *end) {
  uint64_t off = 0;
  while (size - off >= kHeaderLen) {
    uint8_t wh[4];
    ssize_t n;
    while ((n = pread(fd, wh, sizeof wh, (off_t)(off + kWidthAt))) < 0 && errno == EINTR) {
    }
    if (n < 0) return false;
    if (n != (ssize_t)sizeof wh) break; /* shorter than it said: torn here */
    const uint64_t len = record_len(get_le16(wh), get_le16(wh + (kHeightAt - kWidthAt)));
    if (len > size - off) break;
    off += len;
  }
  *end = off;
  return true;
}

/* Syncs the folder that holds path, so that a new file's entry survives a
 * power cut. A folder that cannot be opened for it is left as it is. */
bool sync_folder(const char *path) {
  char *real = realpath(path, nullptr);
  const std::string file = real ? real : path;
  free(real);
  return file_io::sync_folder(file_io::folder_of(file));
}

/* Appends the len bytes of rec to the database at path as one unit: under
 * an exclusive lock, after cutting off a torn record at the end, cut back to
 * the old length if any of it cannot be written, synced (and the folder
 * too, for a new file) before closing. Returns false with the failure's
 * message in msg and errno describing it.
 *
 * A write past the file-size limit raises SIGXFSZ, whose default action ends
 * the process before a partial record can be cut back; while appending the
 * signal is ignored, so the write fails with EFBIG instead. */
bool append_record(const char *path, const uint8_t *rec, size_t len, char *msg, size_t msgsize) {
  /* Read and write: the headers are walked before appending. */
  bool created = false;
  int fd = open(path, O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    created = fd >= 0;
  }
  if (fd < 0) {
    snprintf(msg, msgsize, "add_AVDB_ITEM: fopen failed");
    return false;
  }
  struct sigaction ignore, old_action;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &old_action);
  bool ok = false;
  struct stat st;
  uint64_t whole = 0;
  int rc;
  while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    snprintf(msg, msgsize, "add_AVDB_ITEM: flock failed");
  } else if (fstat(fd, &st) != 0) {
    snprintf(msg, msgsize, "add_AVDB_ITEM: fstat failed");
  } else if (!whole_length(fd, (uint64_t)st.st_size, &whole)) {
    snprintf(msg, msgsize, "add_AVDB_ITEM: pread failed");
  } else if (whole < (uint64_t)st.st_size && ftruncate(fd, (off_t)whole) != 0) {
    snprintf(msg, msgsize, "add_AVDB_ITEM: ftruncate failed");
  } else {
    if (whole < (uint64_t)st.st_size) {
      fprintf(stderr, "add_AVDB_ITEM: removed a torn record of %llu bytes at byte %llu of \"%s\"\n",
              (ull)((uint64_t)st.st_size - whole), (ull)whole, path);
      st.st_size = (off_t)whole;
    }
    const size_t done = file_io::write_all(fd, rec, len);
    if (done < len) {
      snprintf(msg, msgsize, "add_AVDB_ITEM: fwrite %d failed", field_at(done));
    } else if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
      /* (EINVAL, EROFS: a file that cannot be synced has nothing to lose) */
      snprintf(msg, msgsize, "add_AVDB_ITEM: fsync failed");
    } else if ((created || st.st_size == 0) && !sync_folder(path)) {
      /* (also when an earlier enrolment created the file but died before
       * its folder was synced) */
      snprintf(msg, msgsize, "add_AVDB_ITEM: fsync failed");
    } else {
      ok = true;
    }
    if (!ok) cut_back(fd, st.st_size); /* no partial record stays behind */
  }
  const int err = errno;
  close(fd); /* also drops the lock */
  sigaction(SIGXFSZ, &old_action, nullptr);
  errno = err;
  return ok;
}

/* ------------------------------------------------------------------ reading */

/* Reads up to n bytes, not past the noted length; returns how many came. */
size_t read_some(DB_READER *r, void *buf, size_t n) {
  if (r->size - r->pos < n) n = (size_t)(r->size - r->pos);
  const size_t got = n ? fread(buf, 1, n, r->f) : 0;
  r->pos += got;
  return got;
}

/* Reports read n of the record at start falling short: the reason is the
 * read error when there was one, else where the record was cut (why). */
void report_short(const DB_READER *r, int n, uint64_t start, const char *why) {
  if (ferror(r->f))
    fprintf(stderr, "%s: fread %d failed: record at byte %llu: %s\n", r->who, n, (ull)start,
            strerror(errno ? errno : EIO));
  else
    fprintf(stderr, "%s: fread %d failed: record at byte %llu runs past the end of the file: %s\n",
            r->who, n, (ull)start, why);
}

/* Reads the next record into e, its image included. A short read of the
 * name is the end of the database; any later one, or a record whose samples
 * would run past the end of the file, is reported with the record's offset
 * and ends the scan. */
READ_RESULT read_record(DB_READER *r, AVDB_ITEM *e) {
  const uint64_t start = r->pos;
  uint8_t hdr[kHeaderLen];
  errno = 0;
  if (read_some(r, hdr, AVDB_NAME_LEN) < AVDB_NAME_LEN) {
    if (ferror(r->f)) {
      report_short(r, 1, start, "");
      return READ_STOP;
    }
    if (r->say_end) fprintf(stderr, "end of db reached\n");
    return READ_END;
  }
  for (int n = 2; n <= kHeaderFields; ++n) {
    const size_t from = kFieldEnd[n - 2], to = kFieldEnd[n - 1];
    if (read_some(r, hdr + from, to - from) < to - from) {
      char why[80];
      snprintf(why, sizeof why, "the file ends %llu bytes into its %d-byte header",
               (ull)(r->pos - start), (int)kHeaderLen);
      report_short(r, n, start, why);
      return READ_STOP;
    }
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
    fprintf(stderr, "%s: skipping record \"%.*s\" of size %d x %d\n", r->who, name_len(e->sig_ID),
            e->sig_ID, w, h);
    return READ_EMPTY;
  }
  const uint64_t need = record_len(w, h) - kHeaderLen;
  if (r->size - r->pos < need) {
    char why[120];
    snprintf(why, sizeof why, "it declares %d x %d samples (%llu bytes), the file holds %llu more",
             w, h, (ull)need, (ull)(r->size - r->pos));
    report_short(r, kSamplesField, start, why);
    return READ_STOP;
  }
  e->fullsig = create_GS16IMAGE(w, h);
  if (!e->fullsig) {
    report_no_image(r->who);
    return READ_FAIL;
  }
  int16_t *gs = e->fullsig->gs;
  const size_t got = read_some(r, gs, (size_t)need);
  if (got < need) {
    char why[80];
    snprintf(why, sizeof why, "the file ends %llu bytes into its samples", (ull)got);
    report_short(r, kSamplesField, start, why);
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
  r->who = who;
  r->say_end = say_end;
  r->pos = 0;
  r->size = ~(uint64_t)0;
  r->f = fopen(db_path(path), "rb");
  if (!r->f) {
    report_errno(who, "fopen failed");
    return false;
  }
  int rc;
  while ((rc = flock(fileno(r->f), LOCK_SH)) != 0 && errno == EINTR) {
  }
  struct stat st;
  if (fstat(fileno(r->f), &st) == 0 && S_ISREG(st.st_mode)) r->size = (uint64_t)st.st_size;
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
                     const char *sig_ID, int subject_ID) {
  if (!gs || (!gs->gs && gs->w && gs->h)) {
    fprintf(stderr, "add_AVDB_ITEM: passed gs == NULL\n");
    return -1;
  }
  if (!sig_ID) {
    fprintf(stderr, "add_AVDB_ITEM: passed sig_ID == NULL\n");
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

  char msg[48];
  const bool ok = append_record(db_path(path), rec, len, msg, sizeof msg);
  const int err = errno;
  free(rec);
  if (!ok) {
    errno = err;
    perror(msg);
    return -1;
  }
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
