/* avdb_manage — the gallery managed: its records listed, some taken out,
 * a damaged file repaired.
 *
 * A removal and a repair replace the file whole: the records kept are
 * copied into a new file beside it (".avdb-XXXXXX" in the same folder),
 * which is synced and then renamed over the old one, and the folder is
 * synced. Until the rename the path names the old file, after it the new
 * one; a process killed in between leaves at most the hidden new file
 * behind. All of it happens under the old file's exclusive lock, so no
 * enrolment appends to the old file meanwhile; one that was waiting for
 * that lock finds that the path names another file and opens that one
 * (open_locked).
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "avdb.h"
#include "avdb_file.h"
#include "name_text.h"
#include "file_io.h"

namespace {

using avdb::RECORD_SPAN;

const char kDbName[] = "avdb.bin";

std::string quoted(const std::string &path) { return "\"" + path + "\""; }

AVDB_RECORD record_of(const RECORD_SPAN &s) {
  AVDB_RECORD r;
  r.offset = s.at;
  r.bytes = s.len;
  memcpy(r.sig_ID, s.name, AVDB_NAME_LEN);
  r.sig_ID[AVDB_NAME_LEN] = 0;
  r.subject_ID = s.subject;
  r.com_x = s.com_x;
  r.com_y = s.com_y;
  r.w = s.w;
  r.h = s.h;
  return r;
}

/* The database at path opened under its exclusive lock, to be replaced. */
struct LOCKED {
  int fd = -1;
  std::string real; /* the file's own path: a link is followed */
  struct stat st;
  ~LOCKED() {
    if (fd >= 0) close(fd); /* also drops the lock */
  }
};

/* Opens and locks the database at path; false after a message naming who,
 * or without one (*missing set) when there is no file there. */
bool lock_database(const char *who, const char *path, LOCKED *l, bool *missing) {
  *missing = false;
  char *real = realpath(path, nullptr);
  if (!real) {
    *missing = errno == ENOENT;
    if (!*missing) fprintf(stderr, "%s: fopen failed: %s\n", who, strerror(errno));
    return false;
  }
  l->real = real;
  free(real);
  bool created;
  std::string why;
  l->fd = avdb::open_locked(l->real.c_str(), avdb::OPEN_REWRITE, &created, &why);
  if (l->fd < 0) {
    fprintf(stderr, "%s: %s\n", who, why.c_str());
    return false;
  }
  if (fstat(l->fd, &l->st) != 0) {
    fprintf(stderr, "%s: fstat failed: %s\n", who, strerror(errno));
    return false;
  }
  return true;
}

/* Copies len bytes at off of the file from into to. */
bool copy_bytes(int from, uint64_t off, uint64_t len, int to, std::vector<uint8_t> *buf) {
  while (len > 0) {
    const size_t n = (size_t)std::min<uint64_t>(len, buf->size());
    ssize_t got;
    while ((got = pread(from, buf->data(), n, (off_t)off)) < 0 && errno == EINTR) {
    }
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    if (file_io::write_all(to, buf->data(), (size_t)got) < (size_t)got) return false;
    off += (uint64_t)got;
    len -= (uint64_t)got;
  }
  return true;
}

/* Writes the records keep of the locked file into a new file beside it and
 * renames that over it (see the top). False after a message naming who;
 * the old file is then as it was. */
bool replace_with(const char *who, const LOCKED &l, const std::vector<RECORD_SPAN> &keep) {
  const std::string folder = file_io::folder_of(l.real);
  std::string temp = folder + "/.avdb-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "%s: cannot write a new file in \"%s\": %s\n", who, folder.c_str(),
            strerror(errno));
    return false;
  }
  std::vector<uint8_t> buf(1 << 20);
  int error = 0;
  if (fchmod(fd, l.st.st_mode & 07777) != 0) error = errno;
  for (size_t i = 0; i < keep.size() && !error; ++i)
    if (!copy_bytes(l.fd, keep[i].at, keep[i].len, fd, &buf)) error = errno;
  if (!error && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && rename(temp.c_str(), l.real.c_str()) != 0) error = errno;
  if (error) {
    unlink(temp.c_str());
    fprintf(stderr, "%s: cannot replace %s: %s\n", who, quoted(l.real).c_str(), strerror(error));
    return false;
  }
  if (!file_io::sync_folder(folder))
    fprintf(stderr, "%s: %s replaced, but its folder could not be synced: %s\n", who,
            quoted(l.real).c_str(), strerror(errno));
  return true;
}

/* A new name for the old file beside it: PATH.damaged, or PATH.damaged.N. */
bool keep_old(const char *who, const LOCKED &l, std::string *backup) {
  for (int n = 0; n < 1000; ++n) {
    *backup = l.real + ".damaged";
    if (n > 0) backup->append(".").append(std::to_string(n));
    if (link(l.real.c_str(), backup->c_str()) == 0) return true;
    if (errno != EEXIST) break;
  }
  fprintf(stderr, "%s: cannot keep the old file as %s: %s\n", who, quoted(*backup).c_str(),
          strerror(errno));
  return false;
}

}  // namespace

int list_AVDB_RECORDS(const char *path, std::vector<AVDB_RECORD> *records, std::string *tail) {
  const char *who = "list_AVDB_RECORDS";
  path = path ? path : kDbName;
  records->clear();
  if (tail) tail->clear();
  bool created;
  std::string why;
  const int fd = avdb::open_locked(path, avdb::OPEN_READ, &created, &why);
  if (fd < 0 && errno == ENOENT) return 0; /* nobody enrolled yet */
  if (fd < 0) {
    fprintf(stderr, "%s: %s\n", who, why.c_str());
    return -1;
  }
  struct stat st;
  avdb::SURVEY s;
  std::vector<RECORD_SPAN> spans;
  const bool read =
      fstat(fd, &st) == 0 && avdb::survey_file(fd, (uint64_t)st.st_size, 0, &s, &spans);
  const int err = errno;
  close(fd);
  if (!read) {
    fprintf(stderr, "%s: pread failed: %s\n", who, strerror(err));
    return -1;
  }
  for (const RECORD_SPAN &r : spans) records->push_back(record_of(r));
  if (s.tail == avdb::TAIL_DAMAGED) {
    fprintf(stderr, "%s: %s\n", who, avdb::damage_words(s, path).c_str());
    return -1;
  }
  if (s.tail == avdb::TAIL_TORN && tail)
    *tail = "a torn record at byte " + std::to_string(s.whole_end) + ": " + s.why;
  return 0;
}

long remove_AVDB_RECORDS(const char *path, const AVDB_REMOVAL *what, long *left) {
  const char *who = "remove_AVDB_RECORDS";
  path = path ? path : kDbName;
  if (left) *left = 0;
  LOCKED l;
  bool missing;
  if (!lock_database(who, path, &l, &missing)) return missing ? 0 : -1;
  avdb::SURVEY s;
  std::vector<RECORD_SPAN> spans;
  if (!avdb::survey_file(l.fd, (uint64_t)l.st.st_size, 0, &s, &spans)) {
    fprintf(stderr, "%s: pread failed: %s\n", who, strerror(errno));
    return -1;
  }
  if (s.tail == avdb::TAIL_DAMAGED) {
    fprintf(stderr, "%s: %s; nothing removed%s\n", who, avdb::damage_words(s, path).c_str(),
            s.records > 0 ? " (\"ambulo repair\" keeps its whole records)" : "");
    return -1;
  }
  std::vector<RECORD_SPAN> keep;
  for (const RECORD_SPAN &r : spans) {
    const bool out = what->by_offset ? r.at == what->offset : r.subject == what->subject_ID;
    if (!out) keep.push_back(r);
  }
  const long removed = (long)(spans.size() - keep.size());
  if (left) *left = (long)keep.size();
  if (removed == 0) return 0;
  if (!replace_with(who, l, keep)) return -1;
  if (s.tail == avdb::TAIL_TORN)
    fprintf(stderr, "%s: also left out a torn record of %llu bytes at byte %llu\n", who,
            (unsigned long long)(s.size - s.whole_end), (unsigned long long)s.whole_end);
  return removed;
}

int repair_AVDB(const char *path, AVDB_REPAIR *out) {
  const char *who = "repair_AVDB";
  path = path ? path : kDbName;
  *out = AVDB_REPAIR{};
  LOCKED l;
  bool missing;
  if (!lock_database(who, path, &l, &missing)) {
    if (missing) fprintf(stderr, "%s: fopen failed: %s\n", who, strerror(ENOENT));
    return -1;
  }
  const uint64_t size = (uint64_t)l.st.st_size;
  avdb::SURVEY s;
  if (!avdb::survey_file(l.fd, size, 0, &s, nullptr)) {
    fprintf(stderr, "%s: pread failed: %s\n", who, strerror(errno));
    return -1;
  }
  if (s.tail == avdb::TAIL_NONE) return 0;
  std::vector<RECORD_SPAN> keep;
  std::vector<avdb::LEFT_OUT> left_out;
  if (!avdb::salvage_file(l.fd, size, &keep, &left_out)) {
    fprintf(stderr, "%s: pread failed: %s\n", who, strerror(errno));
    return -1;
  }
  if (keep.empty()) {
    fprintf(stderr, "%s: %s; no whole record found in it, nothing changed\n", who,
            avdb::damage_words(s, path).c_str());
    return -1;
  }
  if (!keep_old(who, l, &out->backup)) return -1;
  if (!replace_with(who, l, keep)) {
    unlink(out->backup.c_str()); /* the old file keeps its own name */
    out->backup.clear();
    return -1;
  }
  out->kept = (long)keep.size();
  for (const avdb::LEFT_OUT &o : left_out)
    out->left_out.push_back(std::to_string(o.len) + " bytes at byte " + std::to_string(o.at) +
                            ": " + o.why);
  return 1;
}

std::string quoted_AVDB_NAME(const char *name) {
  std::string q = "\"";
  q += unambiguous_name(name, strlen(name));
  q += '"';
  return q;
}
