/* eval_set — scanning the evaluation's folders. */
#include "eval_set.h"
#include "name_text.h"

#include "folder_entries.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <map>
#include <tuple>

namespace {

/* Reads a run of decimal digits at *p as a value from 1 to INT_MAX; moves
 * *p past the run. 0 when there is no digit, the value is 0 or too large. */
int read_positive(const char **p) {
  long long v = 0;
  const char *s = *p;
  if (*s < '0' || *s > '9') return 0;
  // The bound is tested after every digit, so v is at most INT_MAX before each multiplication and
  // a run of any length cannot overflow long long. Leading zeros count for nothing: "007" reads as
  // 7.
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT_MAX) return 0;
  }
  *p = s;
  // A run of zeros also ends here, with *p moved on and 0 returned, which the caller takes as a
  // failure.
  return (int)v;
}

/* The walks of one folder: files that follow the file pattern, folders that
 * follow the folder pattern; every other entry's path goes to skipped, in
 * name order. */
void split_names(const std::string &folder, const std::vector<FOLDER_ENTRY> &entries,
                 const std::vector<std::string> &others, std::vector<EVAL_VIDEO> *videos,
                 std::vector<std::string> *skipped) {
  // Names off the pattern wait here rather than going straight to skipped, so that they can be
  // merged with others and come out in one name order.
  std::vector<std::string> left;
  for (const FOLDER_ENTRY &e : entries) {
    EVAL_VIDEO v;
    const char *n = e.name.c_str();
    // The entry's kind picks the pattern: a folder "s1_w2.avi" and a file "s1_w2" are both left
    // out.
    if (e.folder ? parse_EVAL_FOLDER_NAME(n, &v.subject, &v.walk)
                 : parse_EVAL_NAME(n, &v.subject, &v.walk)) {
      v.name = e.name;
      v.path = join_FOLDER_PATH(folder, e.name);
      videos->push_back(v);
    } else {
      left.push_back(e.name);
    }
  }
  left.insert(left.end(), others.begin(), others.end());
  std::sort(left.begin(), left.end());
  for (const std::string &name : left) skipped->push_back(join_FOLDER_PATH(folder, name));
}

/* Whether name is s<digits>_w<digits> (and, for a file, .<ext>) whatever
 * the numbers' values. */
bool digits_pattern(const char *name, bool folder) {
  auto digits = [](const char **p) {
    const char *s = *p;
    while (**p >= '0' && **p <= '9') ++*p;
    return *p > s;
  };
  const char *p = name;
  // The tests run left to right and stop at the first mismatch, so p never moves beyond the
  // terminating NUL of a short name.
  if (*p++ != 's' || !digits(&p) || *p++ != '_' || *p++ != 'w' || !digits(&p)) return false;
  return folder ? *p == '\0' : p[0] == '.' && p[1] != '\0';
}

// Numbers decide first, so subject 2 comes before subject 10. Equal subject and walk end up side
// by side, which the search for duplicates in scan_EVAL_SET depends on; the name then settles
// their order.
bool by_subject_walk(const EVAL_VIDEO &a, const EVAL_VIDEO &b) {
  return std::tie(a.subject, a.walk, a.name) < std::tie(b.subject, b.walk, b.name);
}

const char *PATTERN = "s<subject>_w<walk>.<ext>";
const char *FOLDER_PATTERN = "s<subject>_w<walk>";
const char *NO_WALK = "no video named s<subject>_w<walk>.<ext> nor folder named s<subject>_w<walk>";

/* Reads "s<subject>_w<walk>" at name into *s and *w; the rest of the name, or
 * NULL when it does not start so. */
const char *read_subject_walk(const char *name, int *s, int *w) {
  // *s and *w may be written even when NULL is returned, so callers pass locals and copy them out
  // only on success.
  if (!name || *name != 's') return nullptr;
  const char *p = name + 1;
  *s = read_positive(&p);
  if (!*s || p[0] != '_' || p[1] != 'w') return nullptr;
  p += 2;
  *w = read_positive(&p);
  return *w ? p : nullptr;
}

} // namespace

// For "s012_w3.avi" the numbers are 12 and 3 and p stops at the dot; "s1_w3x.avi" stops at the x
// and is refused. Either output may be NULL when only the yes or no matters.
int parse_EVAL_NAME(const char *name, int *subject, int *walk) {
  int s = 0, w = 0;
  const char *p = read_subject_walk(name, &s, &w);
  if (!p || p[0] != '.' || p[1] == '\0') return 0;
  if (subject) *subject = s;
  if (walk) *walk = w;
  return 1;
}

int parse_EVAL_FOLDER_NAME(const char *name, int *subject, int *walk) {
  int s = 0, w = 0;
  const char *p = read_subject_walk(name, &s, &w);
  if (!p || *p) return 0;
  if (subject) *subject = s;
  if (walk) *walk = w;
  return 1;
}

int scan_EVAL_SET(EVAL_SET *set, const std::string &folder, int gallery_walk,
                  const std::string &strangers) {
  *set = EVAL_SET();
  // A failed scan leaves no half-filled gallery or probes behind, but the skipped paths survive
  // the reset, so a caller can still report them beside the error.
  auto fail = [set](const std::string &why) {
    const std::vector<std::string> skipped = set->skipped;
    *set = EVAL_SET();
    set->skipped = skipped;
    set->error = why;
    return -1;
  };
  if (gallery_walk < 1) return fail("the gallery walk must be 1 or more");

  std::vector<FOLDER_ENTRY> names;
  std::vector<std::string> others;
  std::string why;
  if (list_FOLDER_ENTRIES(folder, &names, &why, &others) < 0) return fail(why);
  std::vector<EVAL_VIDEO> videos;
  split_names(folder, names, others, &videos, &set->skipped);
  if (videos.empty())
    return fail(std::string(NO_WALK) + " in \"" + folder + "\"");
  std::sort(videos.begin(), videos.end(), by_subject_walk);

  /* One file per subject and walk. */
  for (size_t i = 0; i + 1 < videos.size(); ++i) {
    // Comparing neighbours is enough because videos is sorted. Differently spelled names can
    // collide: "s1_w2.avi" and "s001_w02.mp4" are both subject 1, walk 2. The first such pair ends
    // the scan, with all of its files listed.
    if (videos[i].subject != videos[i + 1].subject || videos[i].walk != videos[i + 1].walk) continue;
    std::string list = videos[i].name;
    size_t j = i + 1;
    for (; j < videos.size() && videos[j].subject == videos[i].subject &&
           videos[j].walk == videos[i].walk;
         ++j)
      list += ", " + videos[j].name;
    return fail("subject " + std::to_string(videos[i].subject) + " has several files for walk " +
                std::to_string(videos[i].walk) + " in \"" + folder + "\": " + list);
  }

  std::map<int, bool> enrolled; /* subject -> has the gallery walk */
  // This needs a pass of its own before any probe is marked: with gallery walk 3, a subject's
  // walks 1 and 2 are met before the walk that enrolls it.
  for (const EVAL_VIDEO &v : videos) enrolled[v.subject] |= v.walk == gallery_walk;
  for (EVAL_VIDEO &v : videos) {
    if (v.walk == gallery_walk) {
      set->gallery.push_back(v);
    } else {
      v.stranger = !enrolled[v.subject];
      set->probes.push_back(v);
    }
  }
  // The map iterates by key, which gives unenrolled its ascending order.
  for (const auto &[subject, has] : enrolled)
    if (!has) set->unenrolled.push_back(subject);
  if (set->gallery.empty())
    return fail("no subject has a video of gallery walk " + std::to_string(gallery_walk) +
                " in \"" + folder + "\"");

  if (!strangers.empty()) {
    std::vector<FOLDER_ENTRY> more;
    std::vector<std::string> odd;
    if (list_FOLDER_ENTRIES(strangers, &more, &why, &odd) < 0) return fail(why);
    std::vector<EVAL_VIDEO> others;
    split_names(strangers, more, odd, &others, &set->skipped);
    if (others.empty())
      return fail(std::string(NO_WALK) + " in \"" + strangers + "\"");
    std::sort(others.begin(), others.end(), by_subject_walk);
    // Every walk here becomes a probe, even one numbered as the gallery walk, and several files
    // for one subject and walk are accepted. The numbers may repeat those of enrolled subjects, so
    // the two flags, not the subject, tell these people apart.
    for (EVAL_VIDEO &v : others) {
      v.stranger = true;
      v.outsider = true;
      set->probes.push_back(v);
    }
  }
  // A strangers folder has either added probes or failed by now, so an empty list means that none
  // was given and the folder holds gallery walks alone.
  if (set->probes.empty())
    return fail("no probe videos in \"" + folder + "\": every video is gallery walk " +
                std::to_string(gallery_walk));
  return 0;
}

std::string why_skipped_EVAL(const std::string &path) {
  struct stat st, link;
  const bool there = lstat(path.c_str(), &link) == 0; /* (gone since: judged by its name) */
  const bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // lstat sees the link itself and stat what it leads to: an entry that is there but fails stat is
  // a dangling link, and goes to kind_of_FOLDER_ENTRY with FIFOs and devices.
  if (there && !folder && (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
    return kind_of_FOLDER_ENTRY(path) + ", not a walk";
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (folder && parse_EVAL_NAME(name.c_str(), nullptr, nullptr))
    return std::string("a folder with a video's name (a folder of frames is named ") +
           FOLDER_PATTERN + ")";
  // The pattern without its range check: "s0_w1.avi" matches here though parse_EVAL_NAME refuses
  // it, so its numbers are to blame and not its form.
  if (digits_pattern(name.c_str(), folder))
    return "subject and walk numbers run from 1 to 2147483647";
  return std::string("the name does not follow ") + (folder ? FOLDER_PATTERN : PATTERN);
}

void print_EVAL_SET_warnings(const EVAL_SET *set, int gallery_walk, FILE *out) {
  if (!set || !out) return;
  for (const std::string &p : set->skipped)
    fprintf(out, "skipped \"%s\": %s\n", printable_name(p).c_str(), why_skipped_EVAL(p).c_str());
  for (int s : set->unenrolled) {
    fprintf(out, "subject %d has no gallery walk %d; its probes are unanswerable:", s, gallery_walk);
    // Outsiders are passed over because a stranger's number may happen to equal that of an
    // unenrolled subject.
    for (const EVAL_VIDEO &v : set->probes)
      if (v.subject == s && !v.outsider)
        fprintf(out, " %s", v.name.c_str());
    fputc('\n', out);
  }
}
