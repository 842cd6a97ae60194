/* frame_folder — the frames of a folder: listed, ordered, checked by their
 * headers when opened, decoded one at a time (see frame_folder.h). */
#include "frame_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "png_input.h"

// Opening lists a folder, sorts its names, checks every header against the first and allocates one
// mask; next_frame_folder then decodes one path after another into that mask. While end is
// VIDEO_END_NONE frames may follow, and the first other value is final. The stop flag is the
// caller's, is polled per frame both in opening and in reading, and must outlive the folder.
struct FRAME_FOLDER {
  std::string dir;                /* the name as given, for messages */
  std::vector<std::string> paths; /* the frames in order */
  size_t next = 0;                /* the frame the next call decodes */
  // The first frame's size, set by check_frames; the mask is made from it.
  int w = 0, h = 0;
  BIT32IMAGE *mask = nullptr; /* the frame handed out last */
  VIDEO_END end = VIDEO_END_NONE;
  std::string damage; /* after VIDEO_END_DAMAGED: the frame that could not be read */
  volatile sig_atomic_t *stop = nullptr;
};

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool stopped(const volatile sig_atomic_t *stop) {
  /* The flag is set by a signal handler, possibly on another thread. */
  return stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0;
}

void open_failure(const char *dir, const std::string &reason) {
  fprintf(stderr, "ambulo: cannot open frame folder \"%s\": %s\n", dir, reason.c_str());
}

// Both "walk" and "walk/" give "walk/f1.png".
std::string join(const std::string &dir, const std::string &name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

int is_frame_folder(const char *name) {
  struct stat st;
  return name && *name && stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

int compare_frame_names(const char *a, const char *b) {
  // Unsigned, so that bytes above 127 sort after ASCII, as they do in strcmp.
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  while (*p && *q) {
    if (is_digit(*p) && is_digit(*q)) {
      /* Two numbers: without their leading zeros, the longer is larger,
       * and of two as long the first differing digit decides. */
      while (*p == '0') ++p;
      while (*q == '0') ++q;
      // A run of zeros only is empty by now: "000" equals "0" and is shorter than "1".
      const unsigned char *p0 = p, *q0 = q;
      while (is_digit(*p)) ++p;
      while (is_digit(*q)) ++q;
      // "099" against "100" compares lengths 2 and 3, so 99 comes first. Nothing is converted to
      // an integer, so a run of any length cannot overflow.
      if (p - p0 != q - q0) return p - p0 < q - q0 ? -1 : 1;
      if (int c = memcmp(p0, q0, (size_t)(p - p0))) return c < 0 ? -1 : 1;
      // Both pointers already stand behind their runs; the step at the loop's end would skip a
      // character.
      continue;
    }
    if (*p != *q) return *p < *q ? -1 : 1;
    ++p, ++q;
  }
  // At most one name has characters left, and the one that ended is smaller: "f1" before "f1a".
  if (*p || *q) return *p ? 1 : -1;
  // std::sort does not keep the order of equal elements, so "f01" and "f1" need this tie-break to
  // come out the same way each time.
  const int c = strcmp(a, b); /* the same but for zero padding */
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int list_frame_folder(const char *dir, std::vector<std::string> *names, std::string *message) {
  names->clear();
  DIR *d = opendir(dir);
  if (!d) {
    if (message) *message = std::string("cannot read it (") + strerror(errno) + ")";
    return -1;
  }
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared every round because the stat below may have set it.
    errno = 0;
    const dirent *e = readdir(d);
    if (!e) {
      // Kept in err because closedir may change errno.
      err = errno;
      break;
    }
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (stat(join(dir, e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    names->push_back(e->d_name);
  }
  closedir(d);
  if (err) {
    if (message) *message = std::string("cannot read it (") + strerror(err) + ")";
    // A listing that broke off is dropped, so a caller never gets part of a folder.
    names->clear();
    return -1;
  }
  std::sort(names->begin(), names->end(), [](const std::string &a, const std::string &b) {
    return compare_frame_names(a.c_str(), b.c_str()) < 0;
  });
  return 0;
}

/* Every frame's header: readable, a PNG, the first one's size. The reason
 * when not, "" when they are. */
static std::string check_frames(FRAME_FOLDER *f) {
  std::string message;
  for (size_t i = 0; i < f->paths.size(); ++i) {
    if (stopped(f->stop)) {
      // open_frame_folder tells a stop from an error by end, not by the returned text.
      f->end = VIDEO_END_STOP;
      return "stopped";
    }
    const char *path = f->paths[i].c_str();
    PNG_HEADER hdr;
    if (read_png_header(path, &hdr, &message) != PNG_READ_OK) return message;
    if (i == 0) {
      // A mask's sides are 16 bits: 65536 would become 0 in the cast in open_frame_folder.
      // Checking the first frame is enough, since the others must match it.
      if (hdr.w > 65535 || hdr.h > 65535) {
        char line[512];
        snprintf(line, sizeof line, "\"%s\": %dx%d pixels, larger than a mask holds", path, hdr.w,
                 hdr.h);
        return line;
      }
      f->w = hdr.w;
      f->h = hdr.h;
    } else if (hdr.w != f->w || hdr.h != f->h) {
      char line[1024];
      snprintf(line, sizeof line, "\"%s\" is %dx%d, but the first frame \"%s\" is %dx%d", path,
               hdr.w, hdr.h, f->paths[0].c_str(), f->w, f->h);
      return line;
    }
  }
  return "";
}

FRAME_FOLDER *open_frame_folder(const char *dir, const VIDEO_OPTIONS *opts, VIDEO_END *why) {
  if (!dir) dir = "";
  FRAME_FOLDER *f = new FRAME_FOLDER;
  f->dir = dir;
  f->stop = opts ? opts->stop : nullptr;

  std::vector<std::string> names;
  // Carries success through the steps: while it is empty the next step runs, and any text in it
  // leads to the one failure exit.
  std::string reason;
  if (list_frame_folder(dir, &names, &reason) == 0) {
    if (names.empty()) reason = "no frames in it";
    for (const std::string &n : names) f->paths.push_back(join(dir, n));
    if (reason.empty()) reason = check_frames(f);
  }
  if (reason.empty()) {
    f->mask = create_BIT32IMAGE((uint16_t)f->w, (uint16_t)f->h);
    if (!f->mask) reason = "no memory for a frame";
  }
  if (!reason.empty()) {
    // Reads f->end, so it must come before f is closed.
    if (why) *why = f->end == VIDEO_END_STOP ? VIDEO_END_STOP : VIDEO_END_ERROR;
    open_failure(dir, reason);
    close_frame_folder(f);
    return nullptr;
  }
  if (why) *why = VIDEO_END_NONE;
  return f;
}

const BIT32IMAGE *next_frame_folder(FRAME_FOLDER *f, long *number) {
  if (!f || f->end != VIDEO_END_NONE) return nullptr;
  if (stopped(f->stop)) {
    f->end = VIDEO_END_STOP;
    return nullptr;
  }
  if (f->next == f->paths.size()) {
    f->end = VIDEO_END_STREAM;
    return nullptr;
  }
  // Advanced before decoding; i + 1 is the number both for the caller and in the damage message.
  const size_t i = f->next++;
  std::string message;
  if (read_png_mask_in(f->paths[i].c_str(), f->mask, &message) != PNG_READ_OK) {
    f->damage = "frame " + std::to_string(i + 1) + " of " + std::to_string(f->paths.size()) +
                " cannot be read: " + message;
    fprintf(stderr, "ambulo: cannot read frame %zu of %zu of \"%s\": %s\n", i + 1, f->paths.size(),
            f->dir.c_str(), message.c_str());
    // Ends the frames for good: those after a broken one are not tried.
    f->end = VIDEO_END_DAMAGED;
    return nullptr;
  }
  if (number) *number = (long)(i + 1);
  return f->mask;
}

VIDEO_END end_frame_folder(const FRAME_FOLDER *f) { return f ? f->end : VIDEO_END_ERROR; }

// The text belongs to the folder and is gone once it is closed.
const char *damage_frame_folder(const FRAME_FOLDER *f) { return f ? f->damage.c_str() : ""; }

void close_frame_folder(FRAME_FOLDER *f) {
  if (!f) return;
  free_BIT32IMAGE(f->mask);
  delete f;
}
