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
 *   avdb_decision.cpp  ranking the nearest, the vote, the rejection rules
 *   avdb_classify.cpp  classification: reads, compares and decides
 */
#ifndef AMBULO_AVDB_H
#define AMBULO_AVDB_H

#include <cstdint>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "gs16.h"

struct PROJECTION;

constexpr int AVDB_NAME_LEN = 64; /* bytes of a stored name */
constexpr int AVDB_NEAREST = 3;   /* nearest entries kept; they vote */
/* A distance that could not be measured (a computation that gave no finite
 * number): farther than any other, and a verdict whose nearest entry lies
 * at it is unknown, whatever the rules. */
constexpr long AVDB_NO_DISTANCE = 0x7fffffffffffffffL;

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
 * is the plain classification. */
typedef struct _AVDB_OPTIONS {
  int mirror;        /* 1: compare the query both as it is and mirrored about the
                        vertical axis (its anchor mirrored with it: x' = w - 1 - x)
                        and keep the smaller distance; a tie counts as "as is" */
  long reject;       /* > 0: when the nearest distance is above it the answer is
                        "unknown"; 0: never */
  long reject_clear; /* > reject: a nearest distance up to it is still accepted
                        when the match is clear (see clear_percent) */
  int clear_percent; /* > 0: a match is clear when its distance is at most this
                        per cent of the nearest distance of any other subject;
                        with no other subject compared it is not */
  int row_slack;     /* > 0: the query is also laid this many rows up or down of
                        where the anchors meet, in the direction where the two
                        signatures' tops meet (never past it), and the nearest
                        of these counts; 0: at the anchors only */
  int part_match = 0; /* 1: signatures are compared as grids (signature_grid.h): by
                        the part distance, or through the projection when there
                        is one; the mirror as above, row_slack plays no part */
  const PROJECTION *projection = nullptr; /* with part_match: the learned projection
                                   (projection.h); NULL: the part distance */
  int accept_percent = 0; /* > 0: the gallery decides who is unknown: a nearest
                         distance above this per cent of the gallery's scale
                         (the median over its entries of each one's distance to
                         the nearest entry of another subject); reject and its
                         clear-match rule play no part. With fewer than two
                         subjects there is no scale and no one is unknown */
} AVDB_OPTIONS;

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
  int unknown;     /* 1: rejected (see unknown_AVDB) */
  int compared;    /* whole records compared */
  int kept;        /* entries in nearest, 0..AVDB_NEAREST */
  long other_dist; /* the nearest distance of any subject but nearest[0]'s;
                      -1 when there is none */
  long accept_below; /* with accept_percent: the nearest distance up to which a
                        match is accepted; -1 when every match is (no scale) or
                        reject decides */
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
 * and no empty file when it made one. An empty name is refused. */
int add_AVDB_ITEM(const GS16IMAGE *gs, int com_x, int com_y, const char *sig_ID, int subject_ID);
int add_AVDB_ITEM_at(const char *path, const GS16IMAGE *gs, int com_x, int com_y,
                     const char *sig_ID, int subject_ID);

/* The distance above which a probe is "unknown": reject, raised to scale
 * times the distance between the probe's own two steps (step_distance; 0
 * when not measured); 0, never unknown, when reject is 0. */
long reject_distance_AVDB(long reject, long scale, long step_distance);

/* The rejection options of a probe whose own two steps lie step_distance
 * apart. With clear_percent 0 the threshold is reject_distance_AVDB's and
 * nothing else accepts. With clear_percent > 0 a match up to clear_from %
 * of reject (0 to 100; 100: reject itself) is accepted as it is, and one
 * beyond it, up to reject_distance_AVDB's distance, only when it is clear. */
AVDB_OPTIONS reject_options_AVDB(int mirror, long reject, long step_scale, int clear_percent,
                                 int clear_from, long step_distance);

/* 1 when a probe whose nearest entry lies at nearest, and the nearest entry
 * of any other subject at other (-1: none), is "unknown" under opts: the
 * nearest distance is above opts->reject (when that is > 0), and not within
 * opts->reject_clear with nearest <= opts->clear_percent % of other. */
int unknown_AVDB(const AVDB_OPTIONS *opts, long nearest, long other);

/* The distance up to which a match is accepted under opts' accept_percent
 * in a gallery of the given scale (scale_AVDB_GALLERY); -1 when there is no
 * rule or no scale (every match is). */
long accept_below_AVDB(long scale, const AVDB_OPTIONS *opts);

/* Sum over the union window of the two images laid over each other at their
 * anchor points of (a - b)^2 >> 16, each image counting 0 outside itself. */
long test_AVDB_distance(const AVDB_ITEM *itA, const AVDB_ITEM *itB);

/* Classifies the signature gs with anchor (com_x, com_y) against the
 * database at path (null: "avdb.bin"), read under a shared lock. Prints each
 * whole record's distance, the three nearest and the vote on out (none of
 * them when out is null); the end-of-scan message and failures go to
 * standard error. A torn or impossible record ends the scan with a message
 * naming its byte offset and why; the records before it are classified.
 * verdict (may be null) receives the outcome. Returns 0, or -1 after the
 * message when the file cannot be opened or memory runs out. */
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
 * \xHH, so that a name can neither end its line nor forge another. */
std::string quoted_AVDB_NAME(const char *name);

/* Makes once what matching the gallery under opts needs of every entry
 * (with part_match: their grids or embeddings; with accept_percent: the
 * gallery's scale), on up to jobs threads, so that match_AVDB_GALLERY need
 * not make it for every probe; matching under other options than these
 * makes its own. opts NULL releases what was made (free_AVDB_GALLERY does
 * too). Returns 0, or -1 after a message. */
int prepare_AVDB_GALLERY(AVDB_GALLERY *g, const AVDB_OPTIONS *opts, int jobs);

/* The gallery's scale prepare_AVDB_GALLERY found (see accept_percent); -1
 * when none was made or there is none (fewer than two subjects). */
long scale_AVDB_GALLERY(const AVDB_GALLERY *g);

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
 * the options judge answers on the whole signatures (a reject rule without
 * accept_percent). NULL after a message when it cannot be made (no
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
 * range. opts must be those the query was made for, without accept_percent
 * (the gallery's scale is no range's). g's prepared features serve when
 * prepare_AVDB_GALLERY made them for opts. Read-only on g: safe on several
 * threads at once. Returns 0, or -1 after a message. */
int match_ranges_AVDB_GALLERY(const AVDB_GALLERY *g, const AVDB_QUERY *q, const AVDB_OPTIONS *opts,
                              std::span<const AVDB_RANGE> ranges, long *dists, int *mirrored,
                              AVDB_VERDICT *verdicts);

#endif
