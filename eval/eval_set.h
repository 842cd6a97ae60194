/* eval_set — the walks of an evaluation: a folder of videos named
 * s<subject>_w<walk>.<ext> and of folders of silhouette frames named
 * s<subject>_w<walk>, split into the gallery (one walk of every subject) and
 * the probes (every other walk), and optionally a second folder of
 * strangers, people who are not enrolled whatever their numbers say.
 */
#ifndef AMBULO_EVAL_SET_H
#define AMBULO_EVAL_SET_H

#include <cstdio>
#include <string>
#include <vector>

typedef struct _EVAL_VIDEO {
  std::string path; /* folder + "/" + name: what to open */
  std::string name; /* the file's or the folder's name */
  int subject = 0;  /* from the name */
  int walk = 0;     /* from the name */
  bool stranger = false; /* a probe of nobody in the gallery: its subject has no
                            gallery walk, or it came from the strangers folder */
  bool outsider = false; /* it came from the strangers folder */
  std::string view = {};  /* the camera's view, where a layout has several ("090");
                             empty in the flat layout */
  std::string group = {}; /* a probe's group under the layout's protocol ("NM",
                             "BG", "CL"); empty for the gallery and the flat layout */
} EVAL_VIDEO;

typedef struct _EVAL_SET {
  std::vector<EVAL_VIDEO> gallery;  /* one per subject, ascending subject (a layout
                                       with views: several, by view; see casia_set) */
  std::vector<EVAL_VIDEO> probes;   /* the folder's other walks by subject, walk;
                                       then the strangers folder's by subject,
                                       walk, name */
  std::vector<std::string> skipped; /* paths of the entries that are no walks
                                       (they are left out, and why_skipped_EVAL
                                       says why): files and folders whose names
                                       do not follow the patterns, and what is
                                       neither (a link to nothing, a FIFO); the
                                       folder's by name, then the strangers' */
  std::vector<int> unenrolled;      /* subjects of the folder without the
                                       gallery walk, ascending */
  std::string error;                /* why the set cannot be used; empty if it can */
} EVAL_SET;

/* 1 when name is s<subject>_w<walk>.<ext>: subject and walk decimal digits
 * (no sign, no blanks) of a value from 1 to 2147483647, ext not empty; the
 * numbers go to *subject and *walk. 0 otherwise, outputs untouched. */
int parse_EVAL_NAME(const char *name, int *subject, int *walk);

/* 1 when name is s<subject>_w<walk> with nothing after the walk's digits,
 * as parse_EVAL_NAME reads the numbers: the name of a folder of frames. 0
 * otherwise, outputs untouched. */
int parse_EVAL_FOLDER_NAME(const char *name, int *subject, int *walk);

/* Scans folder and, when strangers is not empty, the strangers folder: their
 * regular files (and links to them) named s<subject>_w<walk>.<ext> and their
 * folders (and links to them) named s<subject>_w<walk> are walks; nothing
 * below them is read. Walk gallery_walk of each subject is enrolled.
 * Returns 0, or -1 with set->error saying why: a folder that cannot be
 * read, no walk named after the patterns in a folder, two walks for the same
 * subject and walk in the folder, no subject with the gallery walk, or no
 * probe at all. */
int scan_EVAL_SET(EVAL_SET *set, const std::string &folder, int gallery_walk,
                  const std::string &strangers = "");

/* Why the entry at path was skipped, in words: "the name does not follow
 * s<subject>_w<walk>.<ext>", "subject and walk numbers run from 1 to
 * 2147483647", "a link to nothing", ... */
std::string why_skipped_EVAL(const std::string &path);

/* Writes the skipped names and the probes that no gallery walk can answer,
 * one line each, to out (standard error in the program). */
void print_EVAL_SET_warnings(const EVAL_SET *set, int gallery_walk, FILE *out);

#endif
