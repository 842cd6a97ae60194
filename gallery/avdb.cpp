/* avdb — the signature database "avdb.bin": enrolment and classification.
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
 * Classification reads the file record by record under a shared lock (so
 * it never sees an enrolment half written), prints each distance to the
 * query, keeps the three nearest (ascending; among equal distances the later
 * record ranks nearer), lets them vote by subject and prints the winner
 * (among equal votes the nearer entry wins). A record that declares more
 * samples than the file still holds is reported as cut short, with its
 * offset, before any image is made for it; a record of width or height 0 is
 * skipped. The in-memory gallery reads the same records with the same
 * reader and decides with the same ranking and vote.
 */
#include "avdb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kDbName[] = "avdb.bin";
constexpr size_t kNameLen = 64;
constexpr size_t kHeaderLen = kNameLen + 4 + 2 + 2 + 2 + 2;
constexpr int kKeep = 3; /* entries that vote */

/* End offset of each header field in file order; the samples come last. */
constexpr size_t kFieldEnd[] = {kNameLen, 68, 70, 72, 74, kHeaderLen};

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
uint64_t record_len(uint16_t w, uint16_t h) { return kHeaderLen + 2 * (uint64_t)w * h; }

/* Number (1..7) of the field that holds byte offset off of a record. */
int field_at(size_t off) {
  int n = 1;
  for (size_t end : kFieldEnd) {
    if (off < end) return n;
    ++n;
  }
  return n;
}

/* Length of a stored name: up to its first zero byte, at most 64. */
int name_len(const char *name) {
  const void *zero = memchr(name, 0, kNameLen);
  return zero ? (int)(static_cast<const char *>(zero) - name) : (int)kNameLen;
}

/* perror of "<who>: <what>". */
void report_errno(const char *who, const char *what) {
  const std::string msg = std::string(who) + ": " + what;
  perror(msg.c_str());
}

/* "<who>: malloc failed" after an image could not be made. The image
 * routine has reported its own failure already, and that report may have
 * changed errno (perror does, on a stream opened for writing only), so the
 * reason is given as what it was. */
void report_no_image(const char *who) {
  fprintf(stderr, "%s: malloc failed: %s\n", who, strerror(ENOMEM));
}

/* ---------------------------------------------------------------- enrolment */

/* Writes len bytes, going on after short writes; returns how many were
 * written before a failure (errno then describes it), or len. */
size_t write_all(int fd, const uint8_t *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = write(fd, buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += (size_t)n;
  }
  return done;
}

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
    while ((n = pread(fd, wh, sizeof wh, (off_t)(off + kFieldEnd[3]))) < 0 && errno == EINTR) {
    }
    if (n < 0) return false;
    if (n != (ssize_t)sizeof wh) break; /* shorter than it said: torn here */
    const uint64_t len = record_len(get_le16(wh), get_le16(wh + 2));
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
  std::string dir = real ? real : path;
  free(real);
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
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
    const size_t done = write_all(fd, rec, len);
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

/* ----------------------------------------------------------------- distance */

long sq16(long d) { return d * d >> 16; }

/* Sum of (sample^2 >> 16); each term on its own, in 64 bits. */
long sum_sq(const int16_t *a, int n) {
  long s = 0;
  for (int i = 0; i < n; ++i) s += sq16(a[i]);
  return s;
}

/* Sum of ((a - b)^2 >> 16) over paired samples. */
long sum_sqdiff(const int16_t *a, const int16_t *b, int n) {
  long s = 0;
  for (int i = 0; i < n; ++i) s += sq16((long)a[i] - b[i]);
  return s;
}

/* sum_sq over the samples of img outside the rectangle [x0,x1) x [y0,y1),
 * which lies within the image or is empty. */
long sum_sq_outside(const GS16IMAGE *img, int x0, int x1, int y0, int y1) {
  const int w = img->w;
  long s = 0;
  for (int y = 0; y < img->h; ++y) {
    const int16_t *row = img->gs + (size_t)y * w;
    if (y < y0 || y >= y1 || x0 >= x1) {
      s += sum_sq(row, w);
    } else {
      s += sum_sq(row, x0) + sum_sq(row + x1, w - x1);
    }
  }
  return s;
}

int imax(int a, int b) { return a > b ? a : b; }
int imin(int a, int b) { return a < b ? a : b; }

/* ------------------------------------------------------------------ reading */

/* An open database being read record by record. Reads never go past the
 * length the file had when the shared lock was taken. */
struct DB_READER {
  FILE *f;
  const char *who; /* the function named in messages */
  bool say_end;    /* report the normal end ("end of db reached") */
  uint64_t pos;    /* read position */
  uint64_t size;   /* length when the scan began; all ones if unknown */
};

enum READ_RESULT {
  READ_RECORD, /* a whole record, image included */
  READ_EMPTY,  /* a record of width or height 0: reported, no image */
  READ_END,    /* the end of the database */
  READ_STOP,   /* a torn or impossible record or a read error: reported */
  READ_FAIL    /* no memory: reported */
};

/* Opens the database for reading under a shared lock (taken when the file
 * system offers locks) and notes its length. */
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
  if (read_some(r, hdr, kNameLen) < kNameLen) {
    if (ferror(r->f)) {
      report_short(r, 1, start, "");
      return READ_STOP;
    }
    if (r->say_end) fprintf(stderr, "end of db reached\n");
    return READ_END;
  }
  for (int n = 2; n <= 6; ++n) {
    const size_t from = kFieldEnd[n - 2], to = kFieldEnd[n - 1];
    if (read_some(r, hdr + from, to - from) < to - from) {
      char why[80];
      snprintf(why, sizeof why, "the file ends %llu bytes into its %d-byte header",
               (ull)(r->pos - start), (int)kHeaderLen);
      report_short(r, n, start, why);
      return READ_STOP;
    }
  }
  memcpy(e->sig_ID, hdr, kNameLen);
  e->subject_ID = (int)get_le32(hdr + 64);
  e->com_x = (int16_t)get_le16(hdr + 68);
  e->com_y = (int16_t)get_le16(hdr + 70);
  e->fullsig = nullptr;
  const uint16_t w = get_le16(hdr + 72);
  const uint16_t h = get_le16(hdr + 74);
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
    report_short(r, 7, start, why);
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
    report_short(r, 7, start, why);
    free_GS16IMAGE(e->fullsig);
    e->fullsig = nullptr;
    return READ_STOP;
  }
  const size_t count = (size_t)w * h;
  for (size_t i = 0; i < count; ++i) gs[i] = (int16_t)SDL_SwapLE16((uint16_t)gs[i]);
  return READ_RECORD;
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

/* ------------------------------------------------------ comparing and voting */

/* Columns either side of the mirrored anchor that a mirrored comparison
 * also tries (see compare_entry). */
constexpr int kMirrorSlack = 6;

/* The query as it is and, when mirroring, mirrored about the vertical axis
 * (made once per classification). */
struct PROBE {
  AVDB_ITEM as_is;
  AVDB_ITEM mirror;
  bool mirroring;
  int row_slack;
};

bool make_probe(PROBE *p, const GS16IMAGE *gs, int com_x, int com_y, const AVDB_OPTIONS *opts,
                const char *who) {
  memset(p, 0, sizeof *p);
  p->as_is.fullsig = const_cast<GS16IMAGE *>(gs);
  p->as_is.com_x = (int16_t)com_x;
  p->as_is.com_y = (int16_t)com_y;
  p->mirroring = opts && opts->mirror;
  p->row_slack = opts && opts->row_slack > 0 ? opts->row_slack : 0;
  if (!p->mirroring) return true;
  GS16IMAGE *m = create_GS16IMAGE(gs->w, gs->h);
  if (!m) {
    report_no_image(who);
    return false;
  }
  for (int y = 0; y < gs->h; ++y) {
    const int16_t *src = gs->gs + (size_t)y * gs->w;
    int16_t *dst = m->gs + (size_t)y * gs->w;
    for (int x = 0; x < gs->w; ++x) dst[gs->w - 1 - x] = src[x];
  }
  p->mirror.fullsig = m;
  p->mirror.com_x = (int16_t)(gs->w - 1 - p->as_is.com_x);
  p->mirror.com_y = p->as_is.com_y;
  return true;
}

void free_probe(PROBE *p) {
  if (p->mirroring) free_GS16IMAGE(p->mirror.fullsig);
  p->mirror.fullsig = nullptr;
}

/* The rows the query may be moved by against entry e: from 0 (the anchors
 * meet) towards the move that makes the two images' top rows meet, at most
 * slack rows and never past it. */
struct ROW_MOVES {
  int first, last; /* first <= 0 <= last */
};
ROW_MOVES row_moves(const AVDB_ITEM *e, const AVDB_ITEM *q, int slack) {
  const int tops_meet = e->com_y - q->com_y;
  return {std::max(-slack, std::min(tops_meet, 0)), std::min(slack, std::max(tops_meet, 0))};
}

/* The nearest distance of the query q laid over e at its anchor moved by
 * (dx, dy), for every dy in rows and every dx in -dx_slack..dx_slack. */
long nearest_placement(const AVDB_ITEM *e, const AVDB_ITEM *q, ROW_MOVES rows, int dx_slack) {
  AVDB_ITEM moved = *q;
  long best = -1;
  for (int dy = rows.first; dy <= rows.last; dy++)
    for (int dx = -dx_slack; dx <= dx_slack; dx++) {
      moved.com_x = (int16_t)(q->com_x + dx);
      moved.com_y = (int16_t)(q->com_y + dy);
      const long d = test_AVDB_distance(e, &moved);
      if (best < 0 || d < best) best = d;
    }
  return best;
}

/* Compares entry e (with its image) with the probe. The mirrored query is
 * laid over the entry at its mirrored anchor and at a few columns either
 * side, and the nearest of these counts: a walk the other way is not quite
 * the mirror of one this way where the anchor is concerned (centres of mass
 * and box edges are rounded down, not mirrored, and the resampling to 256
 * columns rounds down too), and a signature's sharp edges make the distance
 * grow fast with every column of misalignment. With a row slack both
 * orientations are also tried a few rows towards where the tops meet: holes
 * and extra pieces in a silhouette (in rooms) move its centre of mass up or
 * down by several rows, where its top stays. */
AVDB_MATCH compare_entry(const PROBE *p, const AVDB_ITEM *e) {
  AVDB_MATCH m;
  memset(&m, 0, sizeof m);
  memcpy(m.sig_ID, e->sig_ID, (size_t)name_len(e->sig_ID));
  m.subject_ID = e->subject_ID;
  const ROW_MOVES rows = row_moves(e, &p->as_is, p->row_slack);
  m.dist = nearest_placement(e, &p->as_is, rows, 0);
  if (p->mirroring) {
    const long d = nearest_placement(e, &p->mirror, rows, kMirrorSlack);
    if (d < m.dist) { /* a tie stays "as is" */
      m.dist = d;
      m.mirrored = 1;
    }
  }
  return m;
}

void start_verdict(AVDB_VERDICT *v) {
  memset(v, 0, sizeof *v);
  v->subject = -1;
  v->other_dist = -1;
}

/* Puts m into the ascending list of the nearest, in front of any entry of
 * equal distance; the entry pushed off the end, or m itself when it is
 * farther than a full list's last, drops out. */
void rank_match(AVDB_VERDICT *v, const AVDB_MATCH &m) {
  ++v->compared;
  /* The nearest of the other subjects: m takes the lead when it is no
   * farther than the nearest (the later of equals goes first), and the old
   * leader's subject becomes the nearest other one. */
  if (v->kept > 0 && m.subject_ID != v->nearest[0].subject_ID) {
    if (m.dist <= v->nearest[0].dist)
      v->other_dist = v->nearest[0].dist;
    else if (v->other_dist < 0 || m.dist < v->other_dist)
      v->other_dist = m.dist;
  }
  int pos = 0;
  while (pos < v->kept && v->nearest[pos].dist < m.dist) ++pos;
  if (pos == kKeep) return;
  const int last = v->kept < kKeep ? v->kept++ : kKeep - 1;
  for (int i = last; i > pos; --i) v->nearest[i] = v->nearest[i - 1];
  v->nearest[pos] = m;
}

/* Counts each kept entry's votes (the kept entries of its subject, itself
 * included) and decides: the most votes win, among equal votes the nearer
 * entry, since the walk goes from the farthest and an equal count replaces
 * the choice. Rejection looks at the nearest distance, and at how much nearer
 * it is than any other subject. */
void vote(AVDB_VERDICT *v, const AVDB_OPTIONS *opts) {
  for (int p = 0; p < v->kept; ++p) {
    AVDB_MATCH *e = &v->nearest[p];
    e->kcnt = 0;
    for (int q = 0; q < v->kept; ++q)
      if (v->nearest[q].subject_ID == e->subject_ID) ++e->kcnt;
  }
  int cid = -1, best = 0;
  for (int p = v->kept - 1; p >= 0; --p) {
    if (v->nearest[p].kcnt >= best) {
      cid = v->nearest[p].subject_ID;
      best = v->nearest[p].kcnt;
    }
  }
  v->subject = cid;
  v->unknown = v->kept > 0 && unknown_AVDB(opts, v->nearest[0].dist, v->other_dist);
}

void print_distance(FILE *out, const AVDB_MATCH &m, bool mirroring) {
  if (mirroring)
    fprintf(out, " distance from \"%s\" = %ld (%s)\n", m.sig_ID, m.dist,
            m.mirrored ? "mirrored" : "as is");
  else
    fprintf(out, " distance from \"%s\" = %ld\n", m.sig_ID, m.dist);
  fflush(out);
}

void print_verdict(FILE *out, const AVDB_VERDICT *v) {
  for (int p = 0; p < v->kept; ++p) {
    const AVDB_MATCH *e = &v->nearest[p];
    fprintf(out, "i=%d: \"%s\" (%d) d=%ld\n", p + 1, e->sig_ID, e->subject_ID, e->dist);
  }
  if (v->unknown) {
    fprintf(out, "most likely subject id=unknown\n");
    fprintf(out, "nearest candidate id=%d \"%s\" d=%ld\n", v->nearest[0].subject_ID,
            v->nearest[0].sig_ID, v->nearest[0].dist);
  } else {
    fprintf(out, "most likely subject id=%d\n", v->subject);
  }
}

}  // namespace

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
  const size_t len = kHeaderLen + 2 * count;
  uint8_t *rec = static_cast<uint8_t *>(calloc(1, len));
  if (!rec) {
    perror("add_AVDB_ITEM: malloc failed");
    return -1;
  }
  strncpy(reinterpret_cast<char *>(rec), sig_ID, kNameLen);
  put_le32(rec + 64, (uint32_t)subject_ID);
  put_le16(rec + 68, (uint16_t)com_x);
  put_le16(rec + 70, (uint16_t)com_y);
  put_le16(rec + 72, gs->w);
  put_le16(rec + 74, gs->h);
  for (size_t i = 0; i < count; ++i) put_le16(rec + kHeaderLen + 2 * i, (uint16_t)gs->gs[i]);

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

AVDB_OPTIONS reject_options_AVDB(int mirror, long reject, long step_scale, int clear_percent,
                                 int clear_from, long step_distance) {
  const long raised = reject_distance_AVDB(reject, step_scale, step_distance);
  if (clear_percent <= 0) return AVDB_OPTIONS{mirror, raised, 0, 0, 0};
  /* The bound below which any match is accepted; at least 1, as 0 would
   * mean no rejection at all. */
  long plain = reject;
  if (reject > 0 && clear_from < 100)
    plain = std::max(
        1L, reject / 100 * std::max(clear_from, 0) + reject % 100 * std::max(clear_from, 0) / 100);
  return AVDB_OPTIONS{mirror, plain, raised, clear_percent, 0};
}

int unknown_AVDB(const AVDB_OPTIONS *opts, long nearest, long other) {
  if (!opts || opts->reject <= 0 || nearest <= opts->reject) return 0;
  if (opts->clear_percent <= 0 || nearest > opts->reject_clear || other < 0) return 1;
  /* nearest <= other * percent / 100, in a width that cannot overflow */
  return (__int128)nearest * 100 <= (__int128)other * opts->clear_percent ? 0 : 1;
}

long reject_distance_AVDB(long reject, long scale, long step_distance) {
  if (reject <= 0) return 0;
  if (scale <= 0 || step_distance <= 0) return reject;
  if (step_distance > LONG_MAX / scale) return LONG_MAX;
  return std::max(reject, scale * step_distance);
}

long test_AVDB_distance(const AVDB_ITEM *itA, const AVDB_ITEM *itB) {
  const GS16IMAGE *a = itA->fullsig, *b = itB->fullsig;
  /* Pixel (x, y) of A lies on pixel (x + offx, y + offy) of B. */
  const int offx = itB->com_x - itA->com_x;
  const int offy = itB->com_y - itA->com_y;
  /* The overlap, in A's coordinates: [x0,x1) x [y0,y1), possibly empty. */
  const int x0 = imax(0, -offx), x1 = imin(a->w, b->w - offx);
  const int y0 = imax(0, -offy), y1 = imin(a->h, b->h - offy);

  /* Each image counts as 0 outside itself: the overlap adds squared
   * differences, each image's samples outside it their own squares, and the
   * window's corners outside both images nothing. */
  long dist = sum_sq_outside(a, x0, x1, y0, y1) +
              sum_sq_outside(b, x0 + offx, x1 + offx, y0 + offy, y1 + offy);
  for (int y = y0; y < y1 && x0 < x1; ++y) {
    const int16_t *ra = a->gs + (size_t)y * a->w + x0;
    const int16_t *rb = b->gs + (size_t)(y + offy) * b->w + (x0 + offx);
    dist += sum_sqdiff(ra, rb, x1 - x0);
  }
  return dist;
}

int classify_AVDB_ITEM_at(const char *path, const GS16IMAGE *gs, int com_x, int com_y,
                          const AVDB_OPTIONS *opts, FILE *out, AVDB_VERDICT *verdict) {
  AVDB_VERDICT v;
  start_verdict(&v);
  if (verdict) *verdict = v;
  if (!gs || !gs->gs) {
    fprintf(stderr, "classify_AVDB_ITEM: passed gs == NULL\n");
    return -1;
  }
  DB_READER r;
  if (!open_reader(&r, path, "classify_AVDB_ITEM", true)) return -1;
  PROBE probe;
  if (!make_probe(&probe, gs, com_x, com_y, opts, "classify_AVDB_ITEM")) {
    close_reader(&r);
    return -1;
  }
  READ_RESULT got;
  AVDB_ITEM e;
  while ((got = next_whole_record(&r, &e)) == READ_RECORD) {
    const AVDB_MATCH m = compare_entry(&probe, &e);
    free_GS16IMAGE(e.fullsig);
    if (out) print_distance(out, m, probe.mirroring);
    rank_match(&v, m);
  }
  close_reader(&r);
  free_probe(&probe);
  if (got == READ_FAIL) return -1;
  vote(&v, opts);
  if (out) print_verdict(out, &v);
  if (verdict) *verdict = v;
  return 0;
}

int16_t classify_AVDB_ITEM(const GS16IMAGE *gs, int com_x, int com_y) {
  AVDB_VERDICT v;
  if (classify_AVDB_ITEM_at(kDbName, gs, com_x, com_y, nullptr, stdout, &v) != 0) return -1;
  return (int16_t)v.subject;
}

int load_AVDB_GALLERY(const char *path, AVDB_GALLERY *g) {
  if (!g) {
    fprintf(stderr, "load_AVDB_GALLERY: passed g == NULL\n");
    return -1;
  }
  g->items = nullptr;
  g->count = 0;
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
  g->items = nullptr;
  g->count = 0;
}

int match_AVDB_GALLERY(const AVDB_GALLERY *g, const GS16IMAGE *gs, int com_x, int com_y,
                       const AVDB_OPTIONS *opts, long *dists, int *mirrored,
                       AVDB_VERDICT *verdict) {
  AVDB_VERDICT v;
  start_verdict(&v);
  if (verdict) *verdict = v;
  if (!g || (g->count > 0 && !g->items)) {
    fprintf(stderr, "match_AVDB_GALLERY: passed g == NULL\n");
    return -1;
  }
  if (!gs || !gs->gs) {
    fprintf(stderr, "match_AVDB_GALLERY: passed gs == NULL\n");
    return -1;
  }
  PROBE probe;
  if (!make_probe(&probe, gs, com_x, com_y, opts, "match_AVDB_GALLERY")) return -1;
  for (int i = 0; i < g->count; ++i) {
    const AVDB_ITEM *e = &g->items[i];
    if (!e->fullsig || !e->fullsig->gs) { /* not an entry load_AVDB_GALLERY makes */
      if (dists) dists[i] = -1;
      if (mirrored) mirrored[i] = 0;
      continue;
    }
    const AVDB_MATCH m = compare_entry(&probe, e);
    if (dists) dists[i] = m.dist;
    if (mirrored) mirrored[i] = m.mirrored;
    rank_match(&v, m);
  }
  free_probe(&probe);
  vote(&v, opts);
  if (verdict) *verdict = v;
  return 0;
}
