/* casia_set — CASIA-B's layout and its protocol.
 *
 * The layout is ROOT/<person>/<walk>/<view>/, each leaf a folder of one
 * walk's frames (001/nm-01/090/001-nm-01-090-023.png) or a folder holding
 * the walk as one walk file (001/nm-01/090/090.pkl, a pickled or .npy array
 * of its frames: array_input.h): a person is a folder
 * named with digits (001), a walk one of nm-01 .. nm-06 (normal walking),
 * bg-01, bg-02 (with a bag) and cl-01, cl-02 (in a coat), a view three
 * digits (the camera's angle, 000 .. 180).
 *
 * Scanning lists every walk found (scan_CASIA_LAYOUT). The protocol
 * (protocol_CASIA_SET) takes, in each view, nm-01 .. nm-04 of every person
 * as the gallery and three groups of probes, NM (nm-05, nm-06), BG (bg-01,
 * bg-02) and CL (cl-01, cl-02), each compared with its own view's gallery
 * only; it names the walks it lacks. Of a leaf only its names are read: a
 * leaf holding exactly one file named *.pkl or *.npy (not starting with
 * ".") is that file's walk, any other a folder of frames; the frames are
 * the source's to read.
 */
#ifndef AMBULO_CASIA_SET_H
#define AMBULO_CASIA_SET_H

#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "eval_set.h"

enum { CASIA_NM = 0, CASIA_BG = 1, CASIA_CL = 2, CASIA_KINDS = 3 };

/* One walk of one person in one view. */
typedef struct _CASIA_WALK {
  std::string path;   /* what to open: root/person/walk/view, the folder of its
                         frames, or the walk file in it (root/person/walk/view/
                         view.pkl); empty for a walk that is missing */
  std::string person; /* the person's folder name ("001") */
  int subject = 0;    /* its number (1) */
  int kind = CASIA_NM;
  int number = 0;   /* 1 .. 6 (nm), 1 .. 2 (bg, cl) */
  std::string view; /* "090" */
} CASIA_WALK;

/* What a scan found. */
typedef struct _CASIA_LAYOUT {
  std::string root;
  std::vector<CASIA_WALK> walks;    /* every leaf folder: by subject, kind, number, view */
  std::vector<std::string> persons; /* the person folders, by subject */
  std::vector<std::string> views;   /* every view any walk has, ascending */
  std::vector<std::string> ignored; /* paths of entries off the layout, in the order
                                       met: files and unknown names beside the
                                       persons, walks or views, and leaves that are
                                       not folders */
  std::string error;                /* why the layout cannot be used; empty if it can */
} CASIA_LAYOUT;

/* The walks under the protocol, in the views evaluated. */
typedef struct _CASIA_SET {
  std::vector<std::string> views;  /* ascending */
  std::vector<CASIA_WALK> gallery; /* nm-01 .. nm-04: by view, subject, number */
  std::vector<CASIA_WALK> probes;  /* the three groups: by view, subject, kind, number */
  std::vector<CASIA_WALK> missing; /* walks of the protocol that are absent (path
                                      empty): by subject, kind, number, view */
  /* (person, view): a person with probes but no gallery walk in the view;
   * by view, subject */
  std::vector<std::pair<std::string, std::string>> ungalleried;
  /* why the set cannot be used; empty if it can */
  std::string error;
} CASIA_SET;

/* "nm", "bg", "cl" (the walks' folder names) and "NM", "BG", "CL" (the
 * probe groups); "" for no kind. */
const char *walk_prefix_CASIA_KIND(int kind);
const char *group_CASIA_KIND(int kind);

/* 1 when name is a walk's folder name (nm-01 .. nm-06, bg-01, bg-02, cl-01,
 * cl-02), its kind and number into *kind and *number (either may be NULL);
 * 0 otherwise, outputs untouched. */
int parse_CASIA_WALK_NAME(const char *name, int *kind, int *number);

/* 1 when name is a view's folder name: three digits. */
int is_CASIA_VIEW_NAME(const char *name);

/* The views of a list such as "000,090,180" (a command line's): 1 with
 * each appended to *views; 0 when one is no view's name. */
int parse_CASIA_VIEWS(const std::string &list, std::vector<std::string> *views);

/* "nm-01", and the walk's whole name "001-nm-01-090" (its frames' names
 * without the frame number). */
std::string walk_name_CASIA_WALK(const CASIA_WALK *w);
std::string name_CASIA_WALK(const CASIA_WALK *w);

/* Scans root's persons, their walks and their views (links followed).
 * Returns 0, or -1 with l->error saying why: root cannot be read or is not
 * a folder, it holds no person folder, two person folders have the same
 * number ("1" and "001"), or no person has a walk in any view. */
int scan_CASIA_LAYOUT(CASIA_LAYOUT *l, const std::string &root);

/* The protocol over the views named (empty: every view found; a view named
 * twice counts once). Returns 0, or -1 with set->error saying why: a named
 * view that the layout lacks (the views it has are listed), no gallery walk
 * in any view evaluated, or no probe. */
int protocol_CASIA_SET(CASIA_SET *set, const CASIA_LAYOUT *l,
                       std::span<const std::string> views = {});

/* The set as the evaluation takes it: gallery and probes in the set's
 * order, each named as name_CASIA_WALK names it, tagged with its view (and
 * a probe with its group); a probe of a person without a gallery walk in
 * its view is a stranger. Nothing is skipped or unenrolled in the flat
 * layout's sense: the layout's own notes are warnings_CASIA_SET's. */
void eval_set_of_CASIA_SET(EVAL_SET *e, const CASIA_SET *set);

/* The notes a scan and the protocol leave, one line each (no newline), in
 * this order:
 *   ignored "PATH": not a person, walk or view of the layout
 *   person 005: nm-03 missing in 090, 108; bg-01, cl-02 missing in every view
 *   person 006: every walk missing in 000
 *   person 007 has no gallery walk in view 090; its probes count as
 *     strangers: 007-nm-05-090 007-bg-01-090      (on one line)
 * The missing walks by subject, those missing in the same views together
 * in the protocol's order (nm, bg, cl); "every view" only when several are
 * evaluated ("every walk missing" alone: in every view). Then, with
 * ungalleried, the persons without a gallery walk, by view and subject. */
std::vector<std::string> warnings_CASIA_SET(const CASIA_LAYOUT *l, const CASIA_SET *set,
                                            bool ungalleried = true);

#endif
