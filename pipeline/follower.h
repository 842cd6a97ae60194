/* follower — who the per-video run follows, and their gait cycles.
 *
 * One interface for the two ways of following:
 *   every walker in view ("tracks 1"), each on a track of its own
 *     (tracks.h), each with its own detector and capture; a walker's result
 *     comes when its track ends;
 *   the largest component alone ("tracks 0"), as the program first did: its
 *     width feeds one detector, its silhouette one capture; with "cycles 1"
 *     the result comes when the walker has left.
 *
 *   FOLLOWER f;
 *   start_FOLLOWER(&f, &config.follow, log, repeat, silhouettes);
 *   for each segmented frame: step_FOLLOWER(&f, &seg, &step);  // results into step
 *   at the end of the source:  end_FOLLOWER(&f, &step);
 *   free_FOLLOWER(&f);
 *
 * The follower decides who is followed: which component or track is a
 * walker this frame, when one has left or touches another, when its result
 * is due. Each walker's capture (signature.h) decides what is summed: it
 * keeps the walker's detector and the rules it was started with, settled
 * once from the configuration when the follower starts, and takes one step
 * a frame. What the views show of a follower (capturing, the silhouette,
 * the walkers' boxes, its state in words) is asked through the same
 * interface, whichever way it follows.
 */
#ifndef AMBULO_FOLLOWER_H
#define AMBULO_FOLLOWER_H

#include <cstdio>

#include "gait.h"
#include "segmentation.h"
#include "config.h"
#include "signature.h"
#include "tracks.h"

/* One walker's result. */
typedef struct _WALK_RESULT {
  int walker;          /* the walker's track number (1, 2, ...; 1 without tracks) */
  SIGNATURE signature; /* its shaped signature, owned by the caller; image NULL when none */
  const char *why_not; /* when there is no signature: why */
  int person;          /* 1: its walker counted as a person (always, but for a track
                          that did not with "rejoin 1": a piece, or one that never moved) */
  long first_frame;    /* the frames it was seen in, first and last (numbered from 1 as
                          the source gives them); 0 when not known */
  long last_frame;
} WALK_RESULT;

enum WALK_STATUS {
  WALK_FRAME = 1,  /* a new frame was decoded and processed */
  WALK_ENDED = 0,  /* the source has no further frame (the run's source says why) */
  WALK_FAILED = -1 /* the run cannot go on (the message is written): end with status -1 */
};

/* What one frame of a run came to. */
typedef struct _WALK_STEP {
  int status;                     /* WALK_STATUS */
  int results;                    /* walkers whose result came with this step */
  WALK_RESULT result[MAX_TRACKS]; /* in the order their cycles ended */
} WALK_STEP;

/* Releases the signatures of a step's results. */
void free_WALK_STEP(WALK_STEP *step);

/* The largest component alone ("tracks 0"). */
typedef struct _ONE_WALKER {
  CAPTURE capture; /* its detector and its sums */
  int waiting;  /* 1: a result was given; the walker has not left yet */
  int absent;   /* frames in a row without a walker to follow */
  int finished; /* 1: a file's one result was given; nothing more is captured */
  int followed; /* frames the walker in view has been followed, up to SEEN_FRAMES */
  long first_frame, last_frame; /* the frames the walker in view was first and last seen in */
} ONE_WALKER;

typedef struct _FOLLOWER {
  FOLLOW_CONFIG config;        /* as it was started with */
  int repeat;                  /* 1: the detector starts again after every walker (live sources) */
  int silhouettes;             /* 1: the source gives silhouettes, which may walk in place
                                  (cropped and centred) and whose masks its own radius cleans */
  ONE_WALKER one;           /* "tracks 0" */
  TRACKER tracker;          /* "tracks 1" */
  int people;               /* walkers followed long enough to count as people seen (with
                               "rejoin 1", only those that moved like one: see tracks.h) */
  int cycles;               /* gait cycles completed */
  long frame;               /* the number of the frame being followed (the run's to set) */
} FOLLOWER;

/* A follower that has seen nothing yet, keeping to c for the whole run:
 * the captures' anchor lines go to log (NULL: none), repeat for a live
 * source, silhouettes for a source of silhouettes. */
void start_FOLLOWER(FOLLOWER *f, const FOLLOW_CONFIG *c, FILE *log, int repeat, int silhouettes);

/* One segmented frame: each walker's detector and capture take a step, and
 * a walker whose result is due puts it into step. */
void step_FOLLOWER(FOLLOWER *f, const SEGMENTATION *seg, WALK_STEP *step);

/* The source ended: the cycles of walkers still in view count. */
void end_FOLLOWER(FOLLOWER *f, WALK_STEP *step);

/* Whether a walker in view is being captured (the one walker with a
 * component this frame; any track that touches no other). */
int capturing_FOLLOWER(const FOLLOWER *f, const SEGMENTATION *seg);

/* The silhouette last captured: the one walker's, or the first track's
 * that has one; NULL when there is none. */
const GS16IMAGE *silhouette_FOLLOWER(const FOLLOWER *f);

/* What the follower is doing, in words ("2 walkers in view",
 * "capturing 3/4"). */
const char *state_FOLLOWER(const FOLLOWER *f, const SEGMENTATION *seg);

/* A walker the views box. */
typedef struct _SHOWN_WALKER {
  int id;        /* its number */
  CONCOM box;    /* where it is */
  int capturing; /* 1 while its cycle is captured */
} SHOWN_WALKER;

/* The walkers followed long enough to be shown, at most max of them, into
 * shown; their number. The one walker of "tracks 0" is shown by its
 * component, not boxed: none. */
int shown_FOLLOWER(const FOLLOWER *f, SHOWN_WALKER *shown, int max);

/* Releases every capture. */
void free_FOLLOWER(FOLLOWER *f);

#endif
