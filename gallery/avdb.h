/* avdb — the signature database "avdb.bin": enrolment and classification.
 *
 * The file is a headerless run of little-endian records:
 *   64 bytes name | s32 subject | s16 com_x | s16 com_y | u16 w | u16 h | w*h s16 samples
 *
 * Failures are reported on standard error and returned (-1); nothing here
 * ends the process.
 *
 * Where it is done:
 *   avdb.cpp           storage: the record format, appending and reading
 *                      under locks, torn records, the in-memory gallery
 *   avdb_file.cpp      the file's structure: whole records, a torn tail or
 *                      damage; opening under the lock
 *   avdb_manage.cpp    the gallery managed: listing, removing, repairing
 *   avdb_distance.cpp  the distance, the mirrored query, the row slack
 *   avdb_decision.cpp  ranking the nearest and the vote
 *   avdb_classify.cpp  classification: reads, compares, votes, and has the
 *                      decision unit (decision.h) judge the answer
 */
#ifndef AMBULO_AVDB_H
#define AMBULO_AVDB_H

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "decision.h"
#include "gs16.h"

struct PROJECTION;

constexpr int AVDB_NAME_LEN = 64; /* bytes of a stored name */
constexpr int AVDB_NEAREST = 3;   /* nearest entries kept; they vote */
/* A distance that could not be measured (a computation that gave no finite
 * number): farther than any other, and a verdict whose nearest entry lies
 * at it is unknown, whatever the rules (the decision unit's NO_DISTANCE). */
constexpr long AVDB_NO_DISTANCE = NO_DISTANCE;

typedef struct _AVDB_ITEM {
  GS16IMAGE *fullsig;
  int16_t com_x;
  int16_t com_y;
  char sig_ID[AVDB_NAME_LEN]; /* not necessarily zero-terminated */
  int subject_ID;
  long dist;
  int kcnt;
} AVDB_ITEM;

/* How a classification compares and decides. All zero (or a null pointer)
 * is the plain classification: whole signatures at their anchors, nobody
 * turned away. */
typedef struct _AVDB_OPTIONS {
  int mirror = 0;    /* 1: compare the query both as it is and mirrored about the
                        vertical axis (its anchor mirrored with it: x' = w - 1 - x)
                        and keep the smaller distance; a tie counts as "as is" */
  int row_slack = 0; /* > 0: the query is also laid this many rows up or down of
                        where the anchors meet, in the direction where the two
                        signatures' tops meet (never past it), and the nearest
                        of these counts; 0: at the anchors only */
  int part_match = 0; /* 1: signatures are compared as grids (signature_grid.h): by
                        the part distance, or through the projection when there
                        is one; the mirror as above, row_slack plays no part but
                        in the whole signatures that judge the answer */
  const PROJECTION *projection = nullptr; /* with part_match: the learned projection
                                   (projection.h); NULL: the part distance */
  DECISION_RULES decide;  /* who is turned away (decision.h); as made: nobody */
  long step_distance = 0; /* the probe's own two steps apart (the whole rule); 0: not
                             measured */
  volatile sig_atomic_t *stop = nullptr; /* when it turns nonzero (a signal handler
                         sets it) a classification ends within a fraction of a
                         second, answering nothing (AVDB_STOPPED); may be NULL */
  int quiet = 0; /* 1: the normal end of the database goes unsaid ("end of db
                    reached") */
} AVDB_OPTIONS;

/* What a classification returns when its stop flag was set. */
constexpr int AVDB_STOPPED = -2;

/* One database entry as a classification saw it. */
typedef struct _AVDB_MATCH {
  /* the stored name up to its first zero byte, at most AVDB_NAME_LEN
   * characters, always zero-terminated here */
  char sig_ID[AVDB_NAME_LEN + 1];
  int subject_ID;
  long dist;    /* the smaller orientation's distance when mirroring */
  int mirrored; /* 1: the mirrored query was nearer */
  int kcnt;     /* votes for its subject among the kept entries */
} AVDB_MATCH;

/* The outcome of one classification. */
typedef struct _AVDB_VERDICT {
  int subject;     /* the vote's answer; -1 when no whole record was compared */
  int unknown;     /* 1: turned away (judgement.accepted 0) */
  int compared;    /* whole records compared */
  int kept;        /* entries in nearest, 0..AVDB_NEAREST */
  long other_dist; /* the nearest distance of any subject but nearest[0]'s;
                      -1 when there is none */
  DECISION decision;   /* the rule the answer was judged by (decision.h) */
  JUDGEMENT judgement; /* ... and what it made of the answer */
  int kept_aspect;     /* whole records compared whose signature keeps the walker's
                          proportions (keeps_aspect_AVDB 1), */
  int stretched;       /* ... and those stretched to the walker's box (0) */
  /* ascending distance (among equals the later record first), with their
   * vote counts */
  AVDB_MATCH nearest[AVDB_NEAREST];
} AVDB_VERDICT;

/* Enrolled signatures held in memory, in file order; records of width or
 * height 0 are left out, as classification skips them. */
typedef struct _AVDB_GALLERY {
  AVDB_ITEM *items;
  int count;
  struct AVDB_PREPARED *prepared = nullptr; /* prepare_AVDB_GALLERY's grids and scale */
} AVDB_GALLERY;

/* Appends one record to "avdb.bin" (add_AVDB_ITEM) or to the database at
 * path (add_AVDB_ITEM_at; a null path is "avdb.bin"). Only a regular file
 * is opened. Under an exclusive lock the file is first checked to end on a
 * record boundary: a torn record a crash left at the end is cut off, with a
 * message naming its offset and size; a file damaged anywhere else, or that
 * is no database, is left as it is and the append refused (avdb_file.h
 * tells the two apart). The record and, for a new file, its directory entry
 * are synced before success is reported. Returns 0, or -1 after the message
 * of what failed; a failed append leaves no bytes of the new record behind,
 * and no empty file when it made one. An empty name is refused. *at
 * (when not NULL) receives the byte offset the record was written at. */
int add_AVDB_ITEM(const GS16IMAGE *gs, int com_x, int com_y, const char *sig_ID, int subject_ID);
int add_AVDB_ITEM_at(const char *path, const GS16IMAGE *gs, int com_x, int com_y,
                     const char *sig_ID, int subject_ID, uint64_t *at = nullptr);

/* 1 when a stored signature keeps the walker's proportions ("keepaspect":
 * cut to a box of 3 columns for 4 rows about the walker, which leaves
 * columns empty at both sides of all but the widest walkers), 0 when it
 * was stretched to the walker's box (which fills the first and the last
 * column). Records carry no flag of their shaping: this is what tells it. */
int keeps_aspect_AVDB(const GS16IMAGE *sig);

/* Sum over the union window of the two images laid over each other at their
 * anchor points of (a - b)^2 >> 16, each image counting 0 outside itself. */
long test_AVDB_distance(const AVDB_ITEM *itA, const AVDB_ITEM *itB);

/* Classifies the signature gs with anchor (com_x, com_y) against the
 * database at path (null: "avdb.bin"), read under a shared lock. Prints each
 * whole record's distance, the three nearest and the vote on out (none of
 * them when out is null); the end-of-scan message and failures go to
 * standard error. A torn or impossible record ends the scan with a message
 * naming its byte offset and why; the records before it are classified.
 * verdict (may be null) receives the outcome. Returns 0, -1 after the
 * message when the file cannot be opened or memory runs out, or
 * AVDB_STOPPED when opts->stop was set before the answer (nothing is then
 * printed of the nearest or the vote). */
int classify_AVDB_ITEM_at(const char *path, const GS16IMAGE *gs, int com_x, int com_y,
                          const AVDB_OPTIONS *opts, FILE *out, AVDB_VERDICT *verdict);

/* The plain classification of "avdb.bin", printed on standard output;
 * returns the most likely subject number, or -1 for an empty database or
 * after a failure's message. */
int16_t classify_AVDB_ITEM(const GS16IMAGE *gs, int com_x, int com_y);

/* Reads the whole records of the database at path (null: "avdb.bin") into
 * g, under a shared lock; a torn or impossible record ends the reading with
 * the same report as classification gives. Returns 0, or -1 after a message
 * (g then holds nothing). */
int load_AVDB_GALLERY(const char *path, AVDB_GALLERY *g);
void free_AVDB_GALLERY(AVDB_GALLERY *g);

/* ------------------------------------------------------ the gallery managed */

/* One whole record of a database, as a listing shows it. */
typedef struct _AVDB_RECORD {
  uint64_t offset;                /* where it starts in the file */
  uint64_t bytes;                 /* its length in the file */
  char sig_ID[AVDB_NAME_LEN + 1]; /* the stored name up to its first zero byte */
  int subject_ID;
  int com_x, com_y; /* its anchor */
  int w, h;         /* its samples; a record of 0 is skipped by classification */
} AVDB_RECORD;

/* The whole records of the database at path (null: "avdb.bin"), in file
 * order, into *records, under a shared lock. *tail (may be null) receives
 * "" or, for a torn record after them, what it is. Returns 0 (also when
 * there is no file: nobody is enrolled); -1 after a message when the file
 * cannot be read or is damaged (then *records holds the whole records
 * before the damage, for a listing). */
int list_AVDB_RECORDS(const char *path, std::vector<AVDB_RECORD> *records, std::string *tail);

/* What remove_AVDB_RECORDS takes out: every record of a subject, or the
 * one record that starts at a byte offset. */
typedef struct _AVDB_REMOVAL {
  int by_offset;   /* 0: by subject; 1: by offset */
  int subject_ID;  /* by subject */
  uint64_t offset; /* by offset */
} AVDB_REMOVAL;

/* Takes the records what names out of the database at path (null:
 * "avdb.bin"; a symbolic link is followed to its file), crash-safely: under
 * the database's exclusive lock the other whole records are written into a
 * new file beside it, synced and renamed over it, and the folder synced, so
 * that a process killed at any moment leaves the old file or the new one,
 * each whole. Enrolments waiting meanwhile append to the new file. A torn
 * record at the end is left out too. Returns the records taken out (0:
 * none matched, or there is no file, and nothing is touched), *left (may
 * be null) the records left; or -1 after a message (a damaged file is
 * refused; nothing changed). */
long remove_AVDB_RECORDS(const char *path, const AVDB_REMOVAL *what, long *left);

/* What repair_AVDB did. */
typedef struct _AVDB_REPAIR {
  long kept = 0;                     /* whole records in the repaired file */
  std::vector<std::string> left_out; /* each run of bytes left out, in words */
  std::string backup;                /* where the old file is kept */
} AVDB_REPAIR;

/* Repairs the database at path (null: "avdb.bin"; a link is followed):
 * every whole record that can be found (avdb_file.h: salvage_file) is
 * written, crash-safely as remove_AVDB_RECORDS writes, into a new file that
 * takes path's name, and the old file keeps its bytes under a new name
 * beside it (PATH.damaged, or PATH.damaged.N when that is taken). Returns
 * 1 when repaired, 0 when there was nothing to repair (the file ends on a
 * record boundary and nothing is changed), -1 after a message (no whole
 * record found, or a failure; nothing changed). */
int repair_AVDB(const char *path, AVDB_REPAIR *out);

/* A stored name for printing: in double quotes, with a backslash before a
 * quote or a backslash and control characters written as \n, \t, \r or
 * \xHH, so that a name can neither end its line nor forge another
 * (name_text.h's unambiguous_name, the lines of the original's kind taking
 * its printable_name). */
std::string quoted_AVDB_NAME(const char *name);

/* Makes once what matching the gallery under opts needs of every entry
 * (with part_match: their grids or embeddings; when a share of the scale
 * may judge (wants_scale_DECISION): the gallery's scale), on up to jobs
 * threads, so that match_AVDB_GALLERY need not make it for every probe;
 * matching under other options than these makes its own. opts NULL
 * releases what was made (free_AVDB_GALLERY does too). Returns 0, or -1
 * after a message. */
int prepare_AVDB_GALLERY(AVDB_GALLERY *g, const AVDB_OPTIONS *opts, int jobs);

/* The gallery's scale prepare_AVDB_GALLERY found (the median over its
 * entries of each one's distance to the nearest entry of another subject);
 * -1 when none was made or there is none (fewer than two subjects). */
long scale_AVDB_GALLERY(const AVDB_GALLERY *g);

/* The people (distinct subjects) among the gallery's entries with an image. */
int people_AVDB_GALLERY(const AVDB_GALLERY *g);

/* The rule the gallery's probes are judged by under opts: opts->decide made
 * with its people and the scale prepare_AVDB_GALLERY found (decision.h). */
DECISION decision_AVDB_GALLERY(const AVDB_GALLERY *g, const AVDB_OPTIONS *opts);

/* Distances of the probe to every entry (dists[i] for items[i], the smaller
 * orientation when mirroring, mirrored[i] says which; either array may be
 * null) and the verdict (may be null), exactly as classify_AVDB_ITEM_at
 * gives on the same file. Read-only on g: safe to call from several threads
 * at once. Returns 0, or -1 after a message. */
int match_AVDB_GALLERY(const AVDB_GALLERY *g, const GS16IMAGE *gs, int com_x, int com_y,
                       const AVDB_OPTIONS *opts, long *dists, int *mirrored, AVDB_VERDICT *verdict);

/* A probe made once to be matched against several galleries made of the
 * same entries, as the cross-view protocol does (every view's gallery, and
 * every view's together): its grids or its embedding, under the grid
 * match's options (part_match). It keeps a copy of the signature only when
 * the options' decision may judge answers on the whole signatures (a reject
 * rule, and no closed set). NULL after a message when it cannot be made (no
 * signature, options without part_match, no memory). */
struct AVDB_QUERY;
AVDB_QUERY *make_AVDB_QUERY(const GS16IMAGE *gs, int com_x, int com_y, const AVDB_OPTIONS *opts);
void free_AVDB_QUERY(AVDB_QUERY *q);

/* A run of a gallery's entries, matched as a gallery of its own. */
typedef struct _AVDB_RANGE {
  int first, count;
} AVDB_RANGE;

/* The query against each range of g as match_AVDB_GALLERY matches it
 * against a gallery of that range's entries alone (the same distances, in
 * that gallery's units, and verdicts), each entry's distances computed
 * once however many ranges hold it. dists and mirrored (either may be
 * null) get each range's entries in turn, verdicts (may be null) one a
 * range. opts must be those the query was made for, with a decision that
 * wants no gallery's scale (wants_scale_DECISION: the gallery's scale is no
 * range's), each range judged as a gallery of its people. g's prepared
 * features serve when
 * prepare_AVDB_GALLERY made them for opts. Read-only on g: safe on several
 * threads at once. Returns 0, or -1 after a message. */
int match_ranges_AVDB_GALLERY(const AVDB_GALLERY *g, const AVDB_QUERY *q, const AVDB_OPTIONS *opts,
                              std::span<const AVDB_RANGE> ranges, long *dists, int *mirrored,
                              AVDB_VERDICT *verdicts);

#endif
