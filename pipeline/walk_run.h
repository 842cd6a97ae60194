/* walk_run — one video run through the segmentation and the follower: the
 * per-video work every front end shares (the window program, the
 * evaluation tool).
 *
 *   WALK_RUN run;
 *   if (open_WALK_RUN(&run, source, &config, stderr, nullptr) < 0) ...;  // first frame in run.picture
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
#include <string>
#include <vector>

#include "follower.h"
#include "segmentation.h"
#include "config.h"
#include "sweep_share.h"
#include "frame_source.h"

/* The largest frames a run works on, in either direction: a signature's
 * capture is three of the walker's widths wide in 16-bit coordinates, and
 * beyond this no frame of ours was ever measured. */
constexpr int WALK_MAX_SIDE = 8192;

typedef struct _WALK_RUN {
  CONFIG config;        /* the run's rules, settled when it opened: the configuration it
                           was opened with, for its frames (config_for_frames: the disc
                           scaled to their height) */
  FILE *log;            /* progress lines such as the anchor; NULL: none */
  FRAME_SOURCE *source; /* where the frames come from */
  VIDEO_END end;        /* why the frames ended, or why the source gave none */
  int live;             /* the source delivers at its own pace */
  const VIDEO_PICTURE *picture; /* the current frame, owned by the source; the first
                                   is shown but not segmented; NULL for a source of
                                   silhouettes */
  const BIT32IMAGE *mask;       /* a source of silhouettes: the current frame, owned by the
                                   source; every one is segmented; NULL for a video */
  int silhouettes;              /* 1: the source gives silhouettes (mask), not pictures */
  int first_pending;            /* 1: the first silhouette has yet to be segmented */
  const BGR16IMAGE *frame;      /* the current frame in the 14-bit scale, for the
                                   views: NULL until current_frame makes it */
  BGR16IMAGE *frame_image;      /* what current_frame converts into, made once */
  int w, h;                     /* every frame's size */
  long frames;                  /* frames decoded so far */
  SEGMENTATION seg;
  struct SWEEP_SHARE *share; /* the colour sweep shared with the decoding thread; NULL:
                                the run sweeps every row itself */
  FOLLOWER follower;         /* who is followed, and their captures */
} WALK_RUN;

/* Opens the source (a file, "-", a URL, a capture device, or a folder of
 * silhouette frames) with the video options (NULL: the configuration's
 * timeout, decoder threads from the cores, no decoding thread), takes its
 * first frame into run->picture (a silhouette into run->mask) and prepares
 * the segmentation; the run keeps to c (settled for its frames) to its end.
 * Returns 0, or -1 after a message naming the source when it cannot be
 * opened or decoded, its frames are larger than the run can work on, or the
 * images cannot be made; run->end then says why. */
int open_WALK_RUN(WALK_RUN *run, const char *source, const CONFIG *c, FILE *log,
                  const VIDEO_OPTIONS *video);

/* The current frame in the 14-bit scale, converted at the first call for
 * it (the segmentation converts rows as it goes and keeps none); NULL when
 * there is none or no image could be made. */
const BGR16IMAGE *current_frame(WALK_RUN *run);

/* From the next frame on, the decoding thread (when the video has one)
 * sweeps the top rows of each frame it decodes, as many as keep both
 * threads equally busy, and the run the rest; results are the same, bit
 * for bit. For a run whose running averages nobody reads between steps (no
 * window shows them). 0, or -1 when the share cannot be made (the run then
 * sweeps alone). */
int share_sweep_WALK_RUN(WALK_RUN *run);

/* From the next frame the thread decodes on, it sweeps rows rows of each
 * (0 .. the height; none adapted): for tests and measurements. */
void fix_share_rows_WALK_RUN(WALK_RUN *run, int rows);

/* Decodes the next frame, segments it and takes one step of the detector. */
WALK_STEP step_WALK_RUN(WALK_RUN *run);

/* Frames a second: a source of silhouettes's "fps", a video's own rate; 0
 * when it has none (a live source may not say). */
double frame_rate_WALK_RUN(const WALK_RUN *run);

/* Releases everything the run holds. */
void close_WALK_RUN(WALK_RUN *run);

/* What a run without a window came to. */
typedef struct _WALK_OUTCOME {
  int opened;                       /* 0: the source could not be opened or decoded */
  std::vector<WALK_RESULT> results; /* in order; the caller frees their signatures */
  int people;                       /* people seen */
  long frames;                      /* frames decoded */
  VIDEO_END end = VIDEO_END_NONE;   /* why the frames ended (NONE: the run stopped first) */
  std::string damaged;              /* a damaged file or folder whose results the configuration does
                                       not keep ("keepdamaged"): "damaged: " and what is damaged;
                                       "" otherwise */
} WALK_OUTCOME;

/* Runs a source without a window, as the headless program does: to its
 * end, or with first set only up to its first result. frames_done(ctx, n)
 * (may be NULL) hears of the frames decoded, every 25 and the rest at the
 * end. */
void run_WALK(const char *source, const CONFIG *c, const VIDEO_OPTIONS *video, int first,
              void (*frames_done)(void *ctx, long frames), void *ctx, WALK_OUTCOME *out);

/* The first result's signature, as a run with first set gives it; NULL
 * when there is none, with *why "could not open", the damage ("damaged:
 * ...", when the walk's source is damaged and its results are not kept),
 * "no gait cycle" (no result) or the result's own reason ("no signature"
 * when it gives none). */
const SIGNATURE *first_signature_WALK_OUTCOME(const WALK_OUTCOME *out, const char **why);

/* Frees the results' signatures and forgets the results. */
void free_WALK_OUTCOME(WALK_OUTCOME *out);

#endif
