/* walk_run — one video run through the segmentation and the gait detector:
 * the per-video work every front end shares (the window program, the
 * evaluation tool).
 *
 *   WALK_RUN run;
 *   if (open_WALK_RUN(&run, source, &settings, stderr) < 0) ...;  // first frame in run.picture
 *   for (;;) {
 *     ... show current_frame(&run) and run.seg, read keys ...
 *     WALK_STEP step = step_WALK_RUN(&run);   // the next frame, segmented and followed
 *     for (int i = 0; i < step.results; i++) ... enrol or classify step.result[i] ...
 *     free_WALK_STEP(&step);
 *     if (step.status != WALK_FRAME) break;
 *   }
 *   close_WALK_RUN(&run);
 *
 * The run needs no window, no SDL video subsystem and no display wait. The
 * caller decides what happens after a cycle: play on (the window program)
 * or stop (an evaluation tool).
 */
#ifndef AMBULO_WALK_RUN_H
#define AMBULO_WALK_RUN_H

#include <cstdio>

#include "gait.h"
#include "segmentation.h"
#include "settings.h"
#include "signature.h"
#include "tracks.h"
#include "videowrapper.h"

typedef struct _WALK_RUN {
  const SETTINGS *settings; /* read at every step: settings may be read after opening */
  FILE *log;                /* progress lines such as the anchor; NULL: none */
  VIDEO_HANDLE video;
  const VIDEO_PICTURE *picture; /* the current frame, owned by the video; the first
                                   is shown but not segmented */
  const BGR16IMAGE *frame;      /* the current frame in the 14-bit scale, for the
                                   views: NULL until current_frame makes it */
  BGR16IMAGE *frame_image;      /* what current_frame converts into, made once */
  long frames;                  /* frames decoded so far */
  SEGMENTATION seg;
  struct SWEEP_SHARE *share; /* the colour sweep shared with the decoding thread; NULL:
                                the run sweeps every row itself */

  /* One walker at a time ("tracks 0"): the largest component followed. */
  GAIT_TRACK gait;
  CAPTURE capture;
  int waiting;  /* 1: a result was given; the walker has not left yet */
  int absent;   /* frames in a row without a walker to follow */
  int finished; /* 1: a file's one result was given; nothing more is captured */
  int followed; /* frames the walker in view has been followed, up to SEEN_FRAMES */

  /* Every walker in view ("tracks 1"). */
  TRACKER tracker;
  int people; /* walkers followed long enough to count as people seen (with "rejoin
                 1", only those that moved like one: see tracks.h), either way */

  int cycles; /* gait cycles completed */
  int repeat; /* 1: the detector starts again after every walker (live sources) */
} WALK_RUN;

enum WALK_STATUS {
  WALK_FRAME = 1,  /* a new frame was decoded and processed */
  WALK_ENDED = 0,  /* the source has no further frame (run->video.end says why) */
  WALK_FAILED = -1 /* the run cannot go on (the message is written): end with status -1 */
};

/* One walker's result. */
typedef struct _WALK_RESULT {
  int walker;          /* the walker's track number (1, 2, ...; 1 without tracks) */
  SIGNATURE signature; /* its shaped signature, owned by the caller; image NULL when none */
  const char *why_not; /* when there is no signature: why */
  int person;          /* 1: its walker counted as a person (always, but for a track
                          that did not with "rejoin 1": a piece, or one that never moved) */
} WALK_RESULT;

typedef struct _WALK_STEP {
  int status;                     /* WALK_STATUS */
  int results;                    /* walkers whose result came with this step */
  WALK_RESULT result[MAX_TRACKS]; /* in the order their cycles ended */
} WALK_STEP;

/* Opens the source (a file, "-", a URL or a capture device) with the video
 * options (NULL: a timeout of the settings' "timeout", decoder threads from
 * the cores, no decoding thread), decodes its first frame into run->picture
 * and prepares the segmentation. Returns 0, or -1 after a message naming
 * the source when it cannot be opened or decoded (or the images cannot be
 * made); run->video.end then says why. */
int open_WALK_RUN(WALK_RUN *run, const char *source, const SETTINGS *s, FILE *log,
                  const VIDEO_OPTIONS *video);

/* The current frame in the 14-bit scale, converted at the first call for
 * it (the segmentation converts rows as it goes and keeps none); NULL when
 * there is none or no image could be made. */
const BGR16IMAGE *current_frame(WALK_RUN *run);

/* From the next frame on, the decoding thread (when the video has one)
 * sweeps the top rows of each frame it decodes, as many as keep both
 * threads equally busy, and the run the rest; results are the same, bit
 * for bit. For a run whose settings are final and whose running averages
 * nobody reads between steps (no window shows them). 0, or -1 when the
 * share cannot be made (the run then sweeps alone). */
int share_sweep_WALK_RUN(WALK_RUN *run);

/* The rows the decoding thread takes after a frame: a sixty-fourth of the
 * height fewer when the run had to wait for that frame (waited 1), as many
 * more otherwise; within 0 .. h-1. */
int next_share_rows(int rows, int h, int waited);

/* From the next frame the thread decodes on, it sweeps rows rows of each
 * (0 .. the height; none adapted): for tests and measurements. */
void fix_share_rows_WALK_RUN(WALK_RUN *run, int rows);

/* Decodes the next frame, segments it and takes one step of the detector. */
WALK_STEP step_WALK_RUN(WALK_RUN *run);

/* The part of a step after the segmentation: one step of the detector on
 * each walker (none: the frame is skipped), their captures, and a result
 * when a cycle ends (with "cycles 1": when the walker leaves, the average of
 * every whole cycle it walked in view). */
void follow_gait(WALK_RUN *run, WALK_STEP *step);

/* Releases the signatures of a step's results. */
void free_WALK_STEP(WALK_STEP *step);

/* Releases everything the run holds. */
void close_WALK_RUN(WALK_RUN *run);

/* What enrolling a file comes to once its run has ended: the records to
 * store, or why there are none. `ambulo add` and the evaluation tool's
 * gallery both decide with decide_ENROLMENT, so that they store the same. */
typedef struct _ENROLMENT {
  int stores;              /* records to store, 0 .. MAX_TRACKS */
  int result[MAX_TRACKS];  /* which results, as indices of the list given */
  int subject[MAX_TRACKS]; /* under which subject number each */
  char why_not[192];       /* with none: why, one line without a prefix or newline */
} ENROLMENT;

/* Decides the enrolment of a file under subject from every result its run
 * gave (n of them, in order) and the people it saw. With every walker
 * followed ("tracks 1") the people seen decide: one walker's signature is
 * stored under subject (a walker who counted as a person first); several
 * people store nothing unless "multiadd 1", which stores each signature
 * under the numbers from subject on. With one walker followed, every
 * signature is stored under subject. Nothing to store: no walker was seen,
 * none completed a gait cycle, or several people were seen. */
void decide_ENROLMENT(const WALK_RESULT *results, int n, int people, int subject, const SETTINGS *s,
                      ENROLMENT *e);

/* What measure_WALK came to. */
enum WALK_MEASURE { MEASURED = 1, NO_CYCLE = 0, NOT_OPENED = -1 };

/* Runs a source without any display up to the end of its first gait cycle.
 * MEASURED: sig holds the signature (the caller frees it). NO_CYCLE: the
 * source ended first, or the cycle gave none; *why says which. NOT_OPENED:
 * the source could not be opened or decoded. *frames (when not NULL)
 * receives the frames decoded. */
int measure_WALK(const char *source, const SETTINGS *s, FILE *log, SIGNATURE *sig, const char **why,
                 long *frames);

#endif
