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
 * failed enrolment leaves no partial record behind. The record is synced
 * before the file is closed.
 *
 * Classification reads the file record by record, prints each distance to
 * the query, keeps the three nearest (ascending; among equal distances the
 * later record ranks nearer), lets them vote by subject and prints the
 * winner (among equal votes the nearer entry wins). A record that declares
 * more samples than the file still holds is reported as truncated before
 * any image is made for it, and a record of width or height 0 is skipped.
 */
#include "avdb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kDbName[] = "avdb.bin";
constexpr size_t kNameLen = 64;
constexpr size_t kHeaderLen = kNameLen + 4 + 2 + 2 + 2 + 2;
constexpr int kKeep = 3; /* entries that vote */

/* End offset of each header field in file order; the samples come last. */
constexpr size_t kFieldEnd[] = {kNameLen, 68, 70, 72, 74, kHeaderLen};

void put_le16(Uint8 *p, Uint16 v) {
  p[0] = (Uint8)v;
  p[1] = (Uint8)(v >> 8);
}

void put_le32(Uint8 *p, Uint32 v) {
  put_le16(p, (Uint16)v);
  put_le16(p + 2, (Uint16)(v >> 16));
}

Uint16 get_le16(const Uint8 *p) { return (Uint16)(p[0] | p[1] << 8); }

Uint32 get_le32(const Uint8 *p) { return get_le16(p) | (Uint32)get_le16(p + 2) << 16; }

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

/* Writes len bytes, going on after short writes; returns how many were
 * written before a failure (errno then describes it), or len. */
size_t write_all(int fd, const Uint8 *buf, size_t len) {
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

/* Appends the len bytes of rec to the database as one unit: under an
 * exclusive lock, cut back to the old length if any of it cannot be written,
 * synced before closing. Returns false with the failure's message in msg and
 * errno describing it.
 *
 * A write past the file-size limit raises SIGXFSZ, whose default action ends
 * the process before a partial record can be cut back; while appending the
 * signal is ignored, so the write fails with EFBIG instead. */
bool append_record(const Uint8 *rec, size_t len, char *msg, size_t msgsize) {
  const int fd = open(kDbName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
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
  int rc;
  while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    snprintf(msg, msgsize, "add_AVDB_ITEM: flock failed");
  } else if (fstat(fd, &st) != 0) {
    snprintf(msg, msgsize, "add_AVDB_ITEM: fstat failed");
  } else {
    const size_t done = write_all(fd, rec, len);
    if (done < len) {
      snprintf(msg, msgsize, "add_AVDB_ITEM: fwrite %d failed", field_at(done));
    } else if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
      /* (EINVAL, EROFS: a file that cannot be synced has nothing to lose) */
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

long sq16(long d) { return d * d >> 16; }

/* Sum of (sample^2 >> 16); each term on its own, in 64 bits. */
long sum_sq(const Sint16 *a, int n) {
  long s = 0;
  for (int i = 0; i < n; ++i) s += sq16(a[i]);
  return s;
}

/* Sum of ((a - b)^2 >> 16) over paired samples. */
long sum_sqdiff(const Sint16 *a, const Sint16 *b, int n) {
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
    const Sint16 *row = img->gs + (size_t)y * w;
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

/* Reads n bytes; true when all arrived. */
bool read_full(FILE *f, void *buf, size_t n) { return fread(buf, 1, n, f) == n; }

/* True when the regular file f holds at least n bytes after the read position
 * (anything else is left to the read to find out). */
bool bytes_left(FILE *f, Uint64 n) {
  struct stat st;
  const long pos = ftell(f);
  if (pos < 0 || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return (Uint64)st.st_size >= (Uint64)pos + n;
}

/* Reads the next record into e, its image included. Returns false at the end
 * of the database or on a short read, after the matching message; a record
 * of width or height 0 is reported and comes back without an image. */
bool read_record(FILE *f, AVDB_ITEM *e) {
  Uint8 hdr[kHeaderLen];
  errno = 0; /* a read cut short by the end of the file leaves errno alone */
  if (!read_full(f, hdr, kNameLen)) {
    fprintf(stderr, "end of db reached\n");
    return false;
  }
  for (int n = 2; n <= 6; ++n) {
    const size_t from = kFieldEnd[n - 2], to = kFieldEnd[n - 1];
    if (!read_full(f, hdr + from, to - from)) {
      char msg[48];
      snprintf(msg, sizeof msg, "classify_AVDB_ITEM: fread %d failed", n);
      perror(msg);
      return false;
    }
  }
  memcpy(e->sig_ID, hdr, kNameLen);
  e->subject_ID = (int)get_le32(hdr + 64);
  e->com_x = (Sint16)get_le16(hdr + 68);
  e->com_y = (Sint16)get_le16(hdr + 70);
  const Uint16 w = get_le16(hdr + 72);
  const Uint16 h = get_le16(hdr + 74);
  if (w == 0 || h == 0) {
    /* No image can hold it; its zero samples take no room, so the next
     * record follows directly. */
    fprintf(stderr, "classify_AVDB_ITEM: skipping record \"%.*s\" of size %d x %d\n",
            name_len(e->sig_ID), e->sig_ID, w, h);
    e->fullsig = nullptr;
    return true;
  }
  const size_t count = (size_t)w * h;
  if (!bytes_left(f, (Uint64)count * 2)) {
    perror("classify_AVDB_ITEM: fread 7 failed");
    return false;
  }
  e->fullsig = create_GS16IMAGE(w, h);
  if (!e->fullsig) {
    perror("classify_AVDB_ITEM: malloc failed");
    exit(-1);
  }
  Sint16 *gs = e->fullsig->gs;
  if (!read_full(f, gs, count * 2)) {
    perror("classify_AVDB_ITEM: fread 7 failed");
    free_GS16IMAGE(e->fullsig);
    e->fullsig = nullptr;
    return false;
  }
  for (size_t i = 0; i < count; ++i) gs[i] = (Sint16)SDL_SwapLE16((Uint16)gs[i]);
  return true;
}

/* Puts e into the ascending list knearest, in front of any entry of equal
 * distance; the entry pushed off the end, or e itself when it is farther
 * than a full list's last, is released. */
void insert_nearest(AVDB_ITEM *knearest[kKeep], AVDB_ITEM *e) {
  int pos = 0;
  while (pos < kKeep && knearest[pos] && knearest[pos]->dist < e->dist) ++pos;
  if (pos == kKeep) {
    free(e);
    return;
  }
  free(knearest[kKeep - 1]);
  for (int i = kKeep - 1; i > pos; --i) knearest[i] = knearest[i - 1];
  knearest[pos] = e;
}

}  // namespace

void add_AVDB_ITEM(const GS16IMAGE *gs, int com_x, int com_y, const char *sig_ID, int subject_ID) {
  const size_t count = (size_t)gs->w * gs->h;
  const size_t len = kHeaderLen + 2 * count;
  Uint8 *rec = static_cast<Uint8 *>(calloc(1, len));
  if (!rec) {
    perror("add_AVDB_ITEM: malloc failed");
    exit(-1);
  }
  strncpy(reinterpret_cast<char *>(rec), sig_ID, kNameLen);
  put_le32(rec + 64, (Uint32)subject_ID);
  put_le16(rec + 68, (Uint16)com_x);
  put_le16(rec + 70, (Uint16)com_y);
  put_le16(rec + 72, gs->w);
  put_le16(rec + 74, gs->h);
  for (size_t i = 0; i < count; ++i) put_le16(rec + kHeaderLen + 2 * i, (Uint16)gs->gs[i]);

  char msg[48];
  const bool ok = append_record(rec, len, msg, sizeof msg);
  const int err = errno;
  free(rec);
  if (!ok) {
    errno = err;
    perror(msg);
    exit(-1);
  }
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
    const Sint16 *ra = a->gs + (size_t)y * a->w + x0;
    const Sint16 *rb = b->gs + (size_t)(y + offy) * b->w + (x0 + offx);
    dist += sum_sqdiff(ra, rb, x1 - x0);
  }
  return dist;
}

Sint16 classify_AVDB_ITEM(const GS16IMAGE *gs, int com_x, int com_y) {
  AVDB_ITEM *knearest[kKeep] = {nullptr, nullptr, nullptr};
  AVDB_ITEM query;
  memset(&query, 0, sizeof query);
  query.fullsig = const_cast<GS16IMAGE *>(gs);
  query.com_x = (Sint16)com_x;
  query.com_y = (Sint16)com_y;

  FILE *f = fopen(kDbName, "rb");
  if (!f) {
    perror("classify_AVDB_ITEM: fopen failed");
    exit(-1);
  }
  for (;;) {
    AVDB_ITEM *e = static_cast<AVDB_ITEM *>(calloc(1, sizeof(AVDB_ITEM)));
    if (!e) {
      perror("classify_AVDB_ITEM: malloc failed");
      exit(-1);
    }
    if (!read_record(f, e)) {
      free(e);
      break;
    }
    if (!e->fullsig) { /* a record of size 0, skipped */
      free(e);
      continue;
    }
    e->dist = test_AVDB_distance(e, &query);
    printf(" distance from \"%.*s\" = %ld\n", name_len(e->sig_ID), e->sig_ID, e->dist);
    fflush(stdout);
    e->kcnt = 0;
    free_GS16IMAGE(e->fullsig);
    e->fullsig = nullptr;
    insert_nearest(knearest, e);
  }

  for (int p = 0; p < kKeep && knearest[p]; ++p) {
    AVDB_ITEM *e = knearest[p];
    e->kcnt = 0;
    for (int q = 0; q < kKeep && knearest[q]; ++q)
      if (knearest[q]->subject_ID == e->subject_ID) ++e->kcnt;
    printf("i=%d: \"%.*s\" (%d) d=%ld\n", p + 1, name_len(e->sig_ID), e->sig_ID, e->subject_ID,
           e->dist);
  }
  /* Farthest first, so that among equal votes the nearest entry decides. */
  int cid = -1, best = 0;
  for (int p = kKeep - 1; p >= 0; --p) {
    if (!knearest[p]) continue;
    if (knearest[p]->kcnt >= best) {
      cid = knearest[p]->subject_ID;
      best = knearest[p]->kcnt;
    }
    free(knearest[p]);
  }
  printf("most likely subject id=%d\n", cid);
  fclose(f);
  return (Sint16)cid;
}
