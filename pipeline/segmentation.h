/* segmentation — where a frame is segmented: the walker separated from the
 * background and found as the largest connected component.
 *
 * Per frame: a running background estimate and a running mean of the
 * frame-to-background difference; a pixel moves where its difference clearly
 * exceeds that mean (the squared excess over a threshold); pixels of the
 * backdrop's key colour are removed, and those of a shadow's colour unless
 * the walker lies both above and below them, and the walker's reflection on
 * a shiny floor below its feet; the mask is cleaned by a
 * closing and an opening with a disc, and the thin parts the opening took
 * off a body (arms, a far walker's legs) are given back where they lie near
 * it; its components are labelled and measured, and the largest is the
 * walker.
 */
#ifndef AMBULO_SEGMENTATION_H
#define AMBULO_SEGMENTATION_H

#include "bgr16.h"
#include "bit32.h"
#include "cca.h"
#include "gs16.h"
#include "config.h"
#include "pipeline_constants.h"

typedef struct _SEGMENTATION {
  /* carried from frame to frame */
  BGR16IMAGE *background;      /* the running background estimate */
  BGR16IMAGE *mean_difference; /* the running mean of |frame - background| */

  /* this frame's masks, in the order they are made */
  BIT32IMAGE *motion_mask;     /* squared excess difference over the threshold */
  BIT32IMAGE *foreground_mask; /* moving and not of the key colour, nor a shadow's */
  BIT32IMAGE *shadow_mask;     /* moving pixels of a shadow's colour, kept out of the
                                  foreground unless the walker encloses them ("shadowkeep") */
  BIT32IMAGE *overhung_mask;   /* those of them with the walker above them */
  BIT32IMAGE *dilated_mask;    /* the closing: dilated, */
  BIT32IMAGE *closed_mask;     /* then eroded */
  BIT32IMAGE *eroded_mask;     /* the opening: eroded, */
  BIT32IMAGE *final_mask;      /* then dilated, with the closed mask's thin parts near a
                                  body given back ("limbs") */
  BIT32IMAGE *reach_mask;      /* the eroded mask dilated "limbs" pixels farther than the
                                  opening's disc: how near a body a thin part must lie */

  int *column_row;      /* per column, the last row of the walker met while passing over the mask */
  int16_t *row_samples; /* one row of a packed RGB24 frame in the 14-bit scale, for the sweep */

  GS16IMAGE *labels;   /* the final mask's components labelled 1..count; made once,
                          written over every frame */
  CCAOBJS *components; /* their areas, centres of mass and boxes */
  int largest;         /* index of the largest component; -1 when there is none */

  /* made only when a view shows them (make_view_image) */
  BGR16IMAGE *difference; /* |frame - background| */
  BGR16IMAGE *excess;     /* (difference - mean difference)^2, per channel */
  BGR16IMAGE *keyed;      /* the frame with the key colour blacked out */
} SEGMENTATION;

/* Creates every image for w x h frames and the component table; 0, or -1
 * when a creation failed (after its message; whatever was made is released). */
int create_SEGMENTATION(SEGMENTATION *seg, uint16_t w, uint16_t h);
void free_SEGMENTATION(SEGMENTATION *seg);

/* The background estimate starts as the first frame, which is not segmented. */
void start_SEGMENTATION(SEGMENTATION *seg, const BGR16IMAGE *first);

/* The same from a packed RGB24 frame (3 * w bytes a row, red first). */
void start_SEGMENTATION_rgb24(SEGMENTATION *seg, const uint8_t *first);

/* Segments one frame of the first frame's size. Returns 0, or -1 when the
 * labelling ran out of memory (its message written; the run must end). A
 * frame without a usable component (none, or more than the table holds)
 * leaves largest at -1. */
int segment_frame(SEGMENTATION *seg, const BGR16IMAGE *frame, const SEGMENT_CONFIG *s);

/* The same from a packed RGB24 frame, each row converted to the 14-bit
 * scale as the sweep comes to it: the same results, bit for bit, as
 * segment_frame on the converted frame. */
int segment_rgb24(SEGMENTATION *seg, const uint8_t *frame, const SEGMENT_CONFIG *s);

/* Segments a frame that is a silhouette already (a source of masks, of the
 * first frame's size): the mask is the foreground, with no background, key,
 * motion or shadow step; it is cleaned by a closing and an opening with a
 * disc of s->mask_radius_px (none at 0), labelled and measured. Returns as
 * segment_rgb24. */
int segment_silhouette(SEGMENTATION *seg, const BIT32IMAGE *mask, const SEGMENT_CONFIG *s);

/* The window's twelve views of the processing (ui/views.h draws them). */
enum VIEW {
  VIEW_FRAME = 0,       /* key 1: the current frame */
  VIEW_BACKGROUND,      /* key 2: the background estimate */
  VIEW_DIFFERENCE,      /* key 3: |frame - background| */
  VIEW_MEAN_DIFFERENCE, /* key 4: its running mean */
  VIEW_EXCESS,          /* key 5: the squared excess difference */
  VIEW_MOTION,          /* key 6: the motion mask */
  VIEW_KEYED,           /* key 7: the frame with the key colour blacked out */
  VIEW_FOREGROUND,      /* key 8: the motion mask without the backdrop */
  VIEW_CLOSED,          /* key 9: the mask after the closing */
  VIEW_FINAL,           /* key 0: the final mask */
  VIEW_LABELS,          /* key minus: the labelled components, the walker boxed */
  VIEW_SILHOUETTE,      /* key equals: the current silhouette */
  VIEW_COUNT
};

/* Makes the image the view shows when the per-frame sweep leaves it out:
 * the difference (VIEW_DIFFERENCE), the difference and the excess
 * (VIEW_EXCESS), the keyed frame (VIEW_KEYED, only with keying on; it stays
 * black otherwise). */
void make_view_image(SEGMENTATION *seg, const BGR16IMAGE *frame, int view, const SEGMENT_CONFIG *s);

/* Where a colour sweep writes its mask rows. */
typedef struct _SWEEP_MASKS {
  BIT32IMAGE *motion, *foreground, *shadow;
} SWEEP_MASKS;

/* The colour sweep of rows y0 .. y1-1 of a packed RGB24 frame alone: those
 * rows of the running averages updated and of the three masks written into
 * masks (NULL: the segmentation's own; images of the frame's size), with
 * row a buffer of 3 * w samples. Sweeps of rows apart may run on two
 * threads at once, each with its own row buffer. */
void sweep_rgb24_rows(SEGMENTATION *seg, const uint8_t *frame, int y0, int y1,
                      const SWEEP_MASKS *masks, int16_t *row, const SEGMENT_CONFIG *s);

/* Takes the walker's reflection on a shiny floor out of the foreground
 * mask ("reflections"; nothing at 0): in each column, the moving pixels
 * below the line where the walker meets the floor, each the floor's colour
 * mixed with at most that share of the walker's colour in the row mirrored
 * about the line, with the walker's own pixel in that row. The line is the
 * highest row on the walker, within kReflectionReachPercent of the frame's
 * height above the column's lowest moving pixel, about which every moving
 * pixel below is such a reflection. For the frame that was swept last. */
void take_out_reflections(SEGMENTATION *seg, const BGR16IMAGE *frame, const SEGMENT_CONFIG *s);

/* The same from a packed RGB24 frame (3 * w bytes a row, red first). */
void take_out_reflections_rgb24(SEGMENTATION *seg, const uint8_t *frame, const SEGMENT_CONFIG *s);

/* What follows the colour sweep and the reflections: the enclosed shadows
 * given back, the masks cleaned, labelled and measured. Returns as
 * segment_frame. */
int segment_masks(SEGMENTATION *seg, const SEGMENT_CONFIG *s);

/* The colour part alone: the running averages updated and the motion,
 * foreground and shadow masks made, in one sweep over the frame. */
void segment_colour(SEGMENTATION *seg, const BGR16IMAGE *frame, const SEGMENT_CONFIG *s);

/* Gives back to the foreground the shadow-coloured pixels with foreground
 * pixels both above and below them in their column, each within reach rows:
 * a shadow falls on the floor, with nothing of the walker beneath it. */
void keep_enclosed_shadows(SEGMENTATION *seg, int reach);

/* Index of the component with the largest area (the first of equal areas),
 * 0 when every entry is empty or there is none. */
int largest_component(const CCAOBJS *cco);

/* One walker as the mask may split it: a component and the pieces of the
 * same body cut off from it (a head or legs stacked above or below it, an
 * arm beside it), joined into one silhouette. */
typedef struct _WALKER_PARTS {
  CONCOM whole;        /* the box around every part, their area, their centre of mass */
  uint8_t member[pipeline::kMaxComponents]; /* member[i]: component i (label i + 1) is a part */
  int parts;           /* how many */
} WALKER_PARTS;

/* The parts of the walker whose largest piece is component seed: the
 * components not much smaller than a speck of it that lie mostly within its
 * columns and no further above or below it than a quarter of its height,
 * and so on from every part taken. */
void join_walker_parts(const CCAOBJS *cco, int seed, WALKER_PARTS *p);

/* The same, leaving out the components marked in others (other walkers'). */
void join_walker_parts_apart(const CCAOBJS *cco, int seed, const uint8_t *others, WALKER_PARTS *p);

#endif
