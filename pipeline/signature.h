/* signature — where a signature is captured and shaped.
 *
 * During a gait cycle every frame's silhouette (the tracked component cut
 * out of the label image, 255 on the person) is added into one image, each
 * placed so that its centre of mass falls on one fixed anchor point (or,
 * with top_anchor, its centre of mass on the anchor's column and its top on
 * one row). When
 * the cycle ends the sum is cropped to its positive samples and resampled to
 * 256 x 256; the anchor goes with it into the shaped image's coordinates.
 */
#ifndef AMBULO_SIGNATURE_H
#define AMBULO_SIGNATURE_H

#include <cstdio>

#include "cca.h"
#include "gait.h"
#include "gs16.h"

/* What a capture keeps to, settled once when its run starts (the follower
 * makes them from its configuration and its source) and kept for the
 * capture's whole life. */
typedef struct _CAPTURE_RULES {
  /* 1: every whole cycle is kept (the frame that ends one starts the next)
   * and the walker's result is their average, shaped when it has left
   * (shape_cycles); 0: the first cycle's sum, shaped as it ends. */
  int every_cycle;
  /* > 0: the shaping crops the sum to the box of its samples of at least
   * this per cent of its largest, leaving out what a few frames' stray
   * pieces added around the walker; 0: the box of every positive sample. */
  int crop_percent;
  /* 1: every frame is placed with its centre of mass on the anchor's column
   * and its top row on the first frame's top row (the walker's height is
   * what a bag or a coat leaves alone, where the centre of mass moves); 0:
   * its centre of mass on the anchor. */
  int top_anchor;
  /* 1: the shaping crops the sum to a box of three columns for four rows
   * about the walker (as high as the walker, its top kept, wider than them)
   * before resampling, so the signature keeps the walker's build: how wide
   * a person is for their height, how far the stride reaches; 0: to the
   * walker's box, each axis stretched on its own. */
  int keep_aspect;
  /* With every_cycle, 1: the result (shape_cycles) is the average of every
   * frame the walker was followed in view, uncut, from its first on: real
   * silhouettes are noisy, and every frame more steadies the average. 0:
   * of the whole cycles only. */
  int whole_walk;
  /* With every_cycle, 1: a walker whose detector never saw a whole step
   * (its widest frame an outlier the narrow ones never fall below two
   * thirds of) still gives the average of every frame it was followed in
   * view uncut, as one cycle of kFallbackFrames frames, once it was
   * followed that long. */
  int walk_fallback;
  /* A walker whose box comes this near the frame's left or right edge is
   * cut by it (the morphology of this radius leaves the mask's first and
   * last columns): its frame is no part of the whole walk, and its cycle is
   * not kept. */
  int edge_px;
  FILE *log; /* the anchor line " compos = (x, y)"; NULL: none */
} CAPTURE_RULES;

typedef struct _CAPTURE {
  CAPTURE_RULES rules;   /* settled when it started (start_CAPTURE) */
  GAIT_TRACK gait;       /* the walker's gait-cycle detector, which says what is summed */
  GS16IMAGE *silhouette; /* the last captured frame's silhouette; from the first capture frame */
  GS16IMAGE *sum;        /* the sum of the captured silhouettes, as large */
  int16_t anchor_x;      /* the point of both images on which every centre of mass is placed */
  int16_t anchor_y;
  /* Several cycles of one walker: the sums of the cycles kept, added up. */
  GS16IMAGE *cycles_sum;
  int cycles; /* cycles in cycles_sum */
  int cut;    /* the current cycle had a frame where the walker was cut by the frame's edge */
  /* The first half of the last cycle that got that far uncut (one period of
   * the width, one step): what a walker who never completes a cycle in view
   * leaves. */
  GS16IMAGE *half;
  /* How far apart the two steps of the first whole cycle kept lie (the
   * distance between its two halves, each shaped as a signature): how much
   * the walk differs from itself. 0 until measured. */
  long step_distance;
  int16_t top_y;       /* with top_anchor: the row of every frame's top row */
  GS16IMAGE *walk_sum; /* with whole_walk or walk_fallback: how many of those frames
                          cover each sample, in
                          images of their own made from the walk's first frame (the
                          cycles' are made at the first cycle's) */
  GS16IMAGE *walk_silhouette;
  int16_t walk_anchor_x, walk_anchor_y, walk_top_y; /* as anchor_x, anchor_y, top_y */
  int walk_frames;     /* frames in walk_sum */
  int frames;          /* frames in sum (the current cycle) */
  int cycle_frames;    /* frames of the cycles kept */
  int half_frames;     /* frames of the half kept */
} CAPTURE;

typedef struct _SIGNATURE {
  GS16IMAGE *image; /* 256 x 256; owned by whoever holds the record */
  int anchor_x;     /* the anchor in the image's own coordinates */
  int anchor_y;
  long step_distance; /* the capture's step distance; 0 when not measured */
} SIGNATURE;

/* A capture that has seen nothing, keeping to rules; its detector waits. */
void start_CAPTURE(CAPTURE *cap, const CAPTURE_RULES *rules);

/* One frame of the walker, as the follower found it. */
typedef struct _CAPTURE_FRAME {
  const GS16IMAGE *labels; /* the frame's label image */
  const CONCOM *box;       /* the walker: its box, centre of mass and area */
  const uint8_t *members;  /* the walker's pieces, members[v - 1] for label v; NULL: the one
                              component labelled `label` */
  int nmembers;            /* the frame's components */
  int16_t label;
} CAPTURE_FRAME;

/* What a frame came to (step_CAPTURE's bits). */
enum CAPTURE_STEP {
  CAPTURE_CYCLE_ENDED = 1, /* a gait cycle was completed */
  CAPTURE_RESULT = 2       /* without every_cycle: the cycle's signature is the result */
};

/* The capture's one step a frame: the walker's width through the detector,
 * its silhouette into the sums the detector and the rules say, a cycle
 * kept or ended. With CAPTURE_RESULT the cycle's signature is in *sig (its
 * image NULL, *why saying why, when there is none). */
int step_CAPTURE(CAPTURE *cap, const CAPTURE_FRAME *f, SIGNATURE *sig, const char **why);

/* Adds the component c, labelled `label` in the label image, into the
 * capture. At the first frame the two images are made from c's box (three
 * box widths wide, four thirds of its height high, the box one width from the
 * left and a sixth of its height from the top) and the anchor line
 * " compos = (x, y)" is written to log (when not NULL). A box that gives no
 * valid image size is not captured. */
void capture_silhouette(CAPTURE *cap, const GS16IMAGE *labels, const CONCOM *c, int16_t label,
                        FILE *log);

/* The same for a walker in several parts: c is their whole, and the labels
 * v with members[v - 1] set (v up to nmembers) are cut out together. */
void capture_parts(CAPTURE *cap, const GS16IMAGE *labels, const CONCOM *c, const uint8_t *members,
                   int nmembers, FILE *log);

/* Where a captured frame is added: the current cycle's sum, the whole
 * walk's, or both. */
enum CAPTURE_INTO { INTO_CYCLE = 1, INTO_WALK = 2 };

/* capture_parts into the sums named by into (CAPTURE_INTO bits). */
void capture_parts_into(CAPTURE *cap, const GS16IMAGE *labels, const CONCOM *c,
                        const uint8_t *members, int nmembers, int into, FILE *log);

/* Crops and resamples the sum into sig. Returns NULL, or why there is no
 * signature ("the gait cycle gave an empty signature", "the signature could
 * not be shaped"); sig->image is then NULL. */
const char *shape_signature(const CAPTURE *cap, SIGNATURE *sig);

/* The current cycle is complete: its sum is kept (added to the cycles'
 * sum) unless the walker was cut by the frame's edge in it, and the next
 * cycle starts from nothing, at the same anchor. The first cycle kept whose
 * first half was kept too gives the step distance. */
void end_cycle_CAPTURE(CAPTURE *cap);

/* The current cycle has passed its first half: that half is kept (unless
 * the walker was cut by the frame's edge in it), replacing any kept before. */
void half_cycle_CAPTURE(CAPTURE *cap);

/* The current cycle is given up (the walker touched another, or proved to
 * be a piece of another): its sum is dropped, the cycles kept stay, and
 * the detector starts again at the next clear minimum (the widths it had
 * are still its own; the first width after this is no rise). */
void abandon_cycle_CAPTURE(CAPTURE *cap);

/* Frames of the one cycle a walk without a step is taken as (a second at
 * 25 frames a second), and the least it must have been followed. */
constexpr int kFallbackFrames = 25;

/* Whether shape_cycles has something to shape: a cycle or half of one kept,
 * or, with walk_fallback, kFallbackFrames frames of the walk. */
int has_cycles_CAPTURE(const CAPTURE *cap);

/* The average of the cycles kept, shaped as shape_signature shapes one:
 * their sum cropped and resampled, each sample divided by the number of
 * cycles; without a whole cycle, twice the half kept (the two steps of a
 * cycle look alike in a silhouette). With whole_walk, once a cycle or half
 * of one was kept, the whole walk's sum instead, scaled to one cycle's
 * frames; with walk_fallback and neither, the whole walk as one cycle of
 * kFallbackFrames frames. The capture's step distance goes with it.
 * Returns NULL, or why there is no signature. */
const char *shape_cycles(const CAPTURE *cap, SIGNATURE *sig);

/* The walker left: the images are released and the detector starts again
 * (the rules stay). */
void restart_CAPTURE(CAPTURE *cap);

/* Releases the images and forgets the anchor (the rules and the detector
 * stay). */
void free_CAPTURE(CAPTURE *cap);
void free_SIGNATURE(SIGNATURE *sig);

#endif
