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
#include "gs16.h"

typedef struct _CAPTURE {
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
  /* > 0: the shaping crops the sum to the box of its samples of at least
   * this per cent of its largest, leaving out what a few frames' stray
   * pieces added around the walker; 0: the box of every positive sample.
   * A setting: free_CAPTURE keeps it. */
  int crop_percent;
  /* 1: every frame is placed with its centre of mass on the anchor's column
   * and its top row on the first frame's top row (the walker's height is
   * what a bag or a coat leaves alone, where the centre of mass moves); 0:
   * its centre of mass on the anchor. A setting: free_CAPTURE keeps it. */
  int top_anchor;
  int16_t top_y; /* with top_anchor: the row of every frame's top row */
  /* 1: the shaping crops the sum to a box of three columns for four rows
   * about the walker (as high as the walker, its top kept, wider than them)
   * before resampling, so the signature keeps the walker's build: how wide
   * a person is for their height, how far the stride reaches; 0: to the
   * walker's box, each axis stretched on its own. A setting: free_CAPTURE
   * keeps it. */
  int keep_aspect;
  /* 1: the result of every cycle (shape_cycles) is the average of every
   * frame the walker was followed in view, uncut, from its first on: real
   * silhouettes are noisy, and every frame more steadies the average. 0:
   * of the whole cycles only. A setting: free_CAPTURE keeps it. */
  int whole_walk;
  /* 1: a walker whose detector never saw a whole step (its widest frame an
   * outlier the narrow ones never fall below two thirds of) still gives
   * the average of every frame it was followed in view uncut, as one
   * cycle of kFallbackFrames frames, once it was followed that long. A
   * setting: free_CAPTURE keeps it. */
  int walk_fallback;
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

/* The current cycle is given up (the walker touched another): its sum is
 * dropped, the cycles kept stay. */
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

/* Releases the images and forgets the anchor: ready for a new capture
 * (crop_percent stays). */
void free_CAPTURE(CAPTURE *cap);
void free_SIGNATURE(SIGNATURE *sig);

#endif
