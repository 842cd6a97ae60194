/* avdb_file — the database file's structure: what a header may hold, the
 * walk over the headers that tells the whole records from a torn tail or
 * damage, the search for records past damage, and the locked opening (see
 * avdb_file.h). */
#include "avdb_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace avdb {
namespace {

/* Reads n bytes at off: true, or false with errno set (EIO for a file that
 * ended early). */
bool read_at(int fd, uint8_t *buf, size_t n, uint64_t off) {
  while (n > 0) {
    const ssize_t got = pread(fd, buf, n, (off_t)off);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    buf += got;
    n -= (size_t)got;
    off += (uint64_t)got;
  }
  return true;
}

/* What keeps the first n bytes of b (n <= kHeaderLen) from beginning a
 * record; torn: from beginning one a crash cut short, which must be one
 * this program writes. */
enum FAULT {
  FAULT_NONE,
  FAULT_EMPTY_NAME,   /* the name's first byte is zero */
  FAULT_NAME_CONTROL, /* torn: a control character in the name */
  FAULT_NAME_TAIL,    /* torn: a byte other than zero after the name's end (the
                         program pads its names with zeros; a reader takes a name
                         up to its first zero) */
  FAULT_EMPTY_SIZE,   /* torn: a width or height of 0 */
  FAULT_TOO_LARGE     /* torn: more than kTornMostSamples samples */
};

bool control(uint8_t c) { return c < 0x20 || c == 0x7f; }

FAULT header_fault(const uint8_t *b, size_t n, bool torn) {
  const size_t name = n < (size_t)AVDB_NAME_LEN ? n : (size_t)AVDB_NAME_LEN;
  if (name > 0 && b[0] == 0) return FAULT_EMPTY_NAME;
  size_t end = 0;
  while (end < name && b[end] != 0) {
    if (torn && control(b[end])) return FAULT_NAME_CONTROL;
    ++end;
  }
  if (!torn) return FAULT_NONE;
  for (size_t i = end; i < name; ++i)
    if (b[i] != 0) return FAULT_NAME_TAIL;
  /* A size the file holds only part of. */
  if (n >= kWidthAt + 2 && get_le16(b + kWidthAt) == 0) return FAULT_EMPTY_SIZE;
  if (n >= kHeaderLen) {
    const uint16_t w = get_le16(b + kWidthAt), h = get_le16(b + kHeightAt);
    if (h == 0) return FAULT_EMPTY_SIZE;
    if ((uint64_t)w * h > kTornMostSamples) return FAULT_TOO_LARGE;
  }
  return FAULT_NONE;
}

int fault_field(FAULT f) { return f == FAULT_EMPTY_SIZE || f == FAULT_TOO_LARGE ? 5 : 1; }

/* The fault in words: what the header holds that no record does. */
std::string fault_words(FAULT f) {
  switch (f) {
    case FAULT_EMPTY_NAME:
      return "an empty name (field 1)";
    case FAULT_NAME_TAIL:
      return "a name field (field 1) holding bytes after the name's end";
    case FAULT_NAME_CONTROL:
      return "a name (field 1) holding control characters";
    case FAULT_EMPTY_SIZE:
      return "a size of 0 (fields 5 and 6)";
    case FAULT_TOO_LARGE:
      return "more than " + std::to_string(kTornMostSamples) + " samples (fields 5 and 6)";
    case FAULT_NONE:
      break;
  }
  return "";
}

/* A record of the kind a crash may cut short starts at h and fits in the
 * rest bytes from there. */
bool record_starts(const uint8_t *h, uint64_t rest) {
  if (control(h[0])) return false; /* most bytes are turned away here */
  if (header_fault(h, kHeaderLen, true) != FAULT_NONE) return false;
  return record_len(get_le16(h + kWidthAt), get_le16(h + kHeightAt)) <= rest;
}

/* Whether what follows the record at h (of the file of size bytes, at
 * offset at) is the end of the file or the start of another record of the
 * kind a crash may cut short, the whole of it or a prefix: then a run of
 * records starts at h, not just bytes that look like a header. */
bool run_starts(int fd, const uint8_t *h, uint64_t at, uint64_t size, bool *ok) {
  const uint64_t next = at + record_len(get_le16(h + kWidthAt), get_le16(h + kHeightAt));
  *ok = true;
  if (next == size) return true;
  uint8_t hdr[kHeaderLen];
  const size_t have = size - next < kHeaderLen ? (size_t)(size - next) : kHeaderLen;
  if (!read_at(fd, hdr, have, next)) return false;
  *ok = header_fault(hdr, have, true) == FAULT_NONE;
  return true;
}

/* The first offset in [from, to) where record_starts holds in the file of
 * size bytes (and, with run, run_starts too), into *at (*found false when
 * there is none). False when a read fails. */
bool find_record(int fd, uint64_t from, uint64_t to, uint64_t size, bool *found, uint64_t *at,
                 bool run = false) {
  constexpr size_t kChunk = 1 << 16;
  *found = false;
  std::vector<uint8_t> buf(kChunk + kHeaderLen);
  for (uint64_t base = from; base < to && base < size && size - base >= kHeaderLen;
       base += kChunk) {
    const size_t n = (size_t)std::min<uint64_t>(buf.size(), size - base);
    if (!read_at(fd, buf.data(), n, base)) return false;
    for (size_t i = 0; i < kChunk && base + i < to && i + kHeaderLen <= n; ++i) {
      if (!record_starts(&buf[i], size - (base + i))) continue;
      bool ok = true;
      if (run && !run_starts(fd, &buf[i], base + i, size, &ok)) return false;
      if (!ok) continue;
      *found = true;
      *at = base + i;
      return true;
    }
  }
  return true;
}

void set_tail(SURVEY *s, TAIL_KIND kind, int field, const std::string &why) {
  s->tail = kind;
  s->field = field;
  s->why = why;
}

}  // namespace

int field_at(size_t off) {
  int n = 1;
  for (size_t end : kFieldEnd) {
    if (off < end) return n;
    ++n;
  }
  return n;
}

namespace {

/* Damage at s->whole_end that follows a whole record: when a record starts
 * inside that record's span, its size is what was damaged (grown over the
 * records after it), and the damage is moved to it. False when a read
 * fails. */
bool blame_record_before(int fd, uint64_t size, SURVEY *s, std::vector<RECORD_SPAN> *records,
                         const RECORD_SPAN &last) {
  bool found = false;
  uint64_t at = 0;
  if (!find_record(fd, last.at + 1, s->whole_end, size, &found, &at, true)) return false;
  if (!found) return true;
  s->whole_end = last.at;
  s->record_after = true;
  --s->records;
  if (records && !records->empty()) records->pop_back();
  set_tail(s, TAIL_DAMAGED, 5,
           "its size (fields 5 and 6) declares " + std::to_string(last.w) + " x " +
               std::to_string(last.h) + " samples (" + std::to_string(last.len - kHeaderLen) +
               " bytes), which run over a record that starts at byte " + std::to_string(at));
  return true;
}

}  // namespace

bool survey_file(int fd, uint64_t size, uint64_t start, SURVEY *s,
                 std::vector<RECORD_SPAN> *records) {
  *s = SURVEY{};
  s->size = size;
  uint64_t off = start;
  RECORD_SPAN last = {};
  for (;;) {
    s->whole_end = off;
    const uint64_t rest = size - off;
    if (rest == 0) return true;
    uint8_t hdr[kHeaderLen];
    const size_t have = rest < kHeaderLen ? (size_t)rest : kHeaderLen;
    if (!read_at(fd, hdr, have, off)) return false;
    if (have < kHeaderLen) {
      const FAULT f = header_fault(hdr, have, true);
      if (f == FAULT_NONE) {
        set_tail(s, TAIL_TORN, field_at(have),
                 "the file ends " + std::to_string(have) + " bytes into its " +
                     std::to_string(kHeaderLen) + "-byte header");
        return true;
      }
      set_tail(s, TAIL_DAMAGED, fault_field(f),
               "the file ends with " + std::to_string(have) +
                   " bytes that are no record: " + fault_words(f));
      return s->records == 0 || blame_record_before(fd, size, s, records, last);
    }
    const FAULT f = header_fault(hdr, kHeaderLen, false);
    if (f != FAULT_NONE) {
      set_tail(s, TAIL_DAMAGED, fault_field(f), "no record starts there: " + fault_words(f));
      return s->records == 0 || blame_record_before(fd, size, s, records, last);
    }
    const uint16_t w = get_le16(hdr + kWidthAt), h = get_le16(hdr + kHeightAt);
    const uint64_t len = record_len(w, h);
    if (len <= rest) {
      last.at = off;
      last.len = len;
      memcpy(last.name, hdr, AVDB_NAME_LEN);
      last.subject = (int32_t)get_le32(hdr + kSubjectAt);
      last.com_x = (int16_t)get_le16(hdr + kComXAt);
      last.com_y = (int16_t)get_le16(hdr + kComYAt);
      last.w = w;
      last.h = h;
      if (records) records->push_back(last);
      ++s->records;
      off += len;
      continue;
    }
    /* The record runs past the end of the file: torn, or damage. */
    const std::string declared = "it declares " + std::to_string(w) + " x " + std::to_string(h) +
                                 " samples (" + std::to_string(len - kHeaderLen) +
                                 " bytes), the file holds " + std::to_string(rest - kHeaderLen) +
                                 " more";
    const FAULT torn = header_fault(hdr, kHeaderLen, true);
    if (torn != FAULT_NONE) {
      set_tail(s, TAIL_DAMAGED, fault_field(torn),
               declared + ", and no crash leaves such a record: " + fault_words(torn));
      return s->records == 0 || blame_record_before(fd, size, s, records, last);
    }
    /* Anything after it that could be read as records makes it damage: a
     * run of records where one is named, else a lone header. */
    bool found = false;
    uint64_t at = 0;
    if (!find_record(fd, off + 1, size, size, &found, &at, true)) return false;
    if (!found && !find_record(fd, off + 1, size, size, &found, &at)) return false;
    if (found) {
      set_tail(s, TAIL_DAMAGED, 5,
               "its size (fields 5 and 6) declares " + std::to_string(w) + " x " +
                   std::to_string(h) + " samples (" + std::to_string(len - kHeaderLen) +
                   " bytes) where the file holds " + std::to_string(rest - kHeaderLen) +
                   " more, yet a record starts at byte " + std::to_string(at));
      s->record_after = true;
      return true;
    }
    set_tail(s, TAIL_TORN, kSamplesField, declared);
    return true;
  }
}

std::string damage_words(const SURVEY &s, const char *path) {
  const std::string name = std::string("\"") + path + "\"";
  if (s.records == 0 && s.whole_end == 0 && !s.record_after)
    return name + " is not a database: at byte 0, " + s.why;
  return name + " is damaged at byte " + std::to_string(s.whole_end) + ", after " +
         std::to_string(s.records) + " whole record" + (s.records == 1 ? "" : "s") + ": " + s.why;
}

bool salvage_file(int fd, uint64_t size, std::vector<RECORD_SPAN> *records,
                  std::vector<LEFT_OUT> *left_out) {
  uint64_t off = 0;
  for (;;) {
    SURVEY s;
    std::vector<RECORD_SPAN> part;
    if (!survey_file(fd, size, off, &s, &part)) return false;
    records->insert(records->end(), part.begin(), part.end());
    if (s.tail == TAIL_NONE) return true;
    const uint64_t p = s.whole_end;
    if (s.tail == TAIL_TORN) {
      left_out->push_back({p, size - p, "a record cut short by a crash: " + s.why});
      return true;
    }
    /* Damage at p (the walk has put it on a record whose size runs over
     * the records after it): the records go on where one starts again. */
    bool found = false;
    uint64_t r = 0;
    if (!find_record(fd, p + 1, size, size, &found, &r, true)) return false;
    left_out->push_back({p, (found ? r : size) - p, s.why});
    if (!found) return true;
    off = r;
  }
}

const char *file_kind(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISREG(mode)) return "a regular file";
  return "not a regular file";
}

int open_locked(const char *path, OPEN_HOW how, bool *created, std::string *why) {
  /* A path replaced again and again for this long while its lock was
   * waited for is being replaced without end. (A removal replaces the file
   * once; whoever waits opens the new one.) */
  constexpr auto kReplacedFor = std::chrono::seconds(60);
  const auto started = std::chrono::steady_clock::now();
  *created = false;
  const int mode = (how == OPEN_APPEND ? O_RDWR | O_APPEND : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
  while (std::chrono::steady_clock::now() - started < kReplacedFor) {
    bool made = false;
    int fd = open(path, mode);
    if (fd < 0 && errno == ENOENT && how == OPEN_APPEND) {
      fd = open(path, mode | O_CREAT | O_EXCL, 0644);
      made = fd >= 0;
      /* (EEXIST: made meanwhile, or a link to a file not there yet) */
      if (fd < 0 && errno == EEXIST) fd = open(path, mode | O_CREAT, 0644);
    }
    if (fd < 0) {
      *why = std::string("fopen failed: ") + strerror(errno);
      return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int err = errno;
      *why = std::string("fstat failed: ") + strerror(err);
      close(fd);
      errno = err;
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      *why = std::string("\"") + path + "\" is not a regular file (it is " + file_kind(st.st_mode) +
             ")";
      close(fd);
      errno = EINVAL;
      return -1;
    }
    /* A regular file: reads and writes wait as they always did. */
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int rc;
    while ((rc = flock(fd, how == OPEN_READ ? LOCK_SH : LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && how != OPEN_READ) {
      const int err = errno;
      *why = std::string("flock failed: ") + strerror(err);
      close(fd);
      errno = err;
      return -1;
    }
    struct stat now;
    if (stat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      *created = made;
      return fd;
    }
    close(fd); /* replaced while its lock was waited for: the new one */
  }
  *why = std::string("\"") + path + "\" keeps being replaced";
  errno = EAGAIN;
  return -1;
}

}  // namespace avdb
