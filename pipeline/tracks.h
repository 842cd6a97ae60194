/* tracks — every walker in view followed from frame to frame.
 *
 * Each frame, the components are first gathered into walkers (a walker the
 * mask split, its pieces stacked or side by side within its columns, is
 * one), and the walkers large enough to be a person are matched to the
 * tracks of the frame before by the minimum-cost assignment, the cost
 * made of how much a track's predicted box (its last box moved on by its
 * last motion) overlaps a component and how far their centres of mass lie
 * apart; pairs that neither overlap nor lie close are never matched. A
 * component left over that touches no track starts a new track. A track
 * without a component coasts on its motion for a few frames and is closed
 * after that, at once when its last box touched the left or right edge (it
 * left the frame).
 *
 * Two tracks touch when their boxes meet, or when one component covers both
 * predicted boxes (they merged): while they touch, neither follows its gait;
 * each starts again when they part.
 *
 * update_TRACKER only matches; what a track does with its component (the
 * gait detector, the capture) is the caller's.
 */
#ifndef AMBULO_TRACKS_H
#define AMBULO_TRACKS_H

#include "cca.h"
#include "gait.h"
#include "segmentation.h"
#include "signature.h"

enum { MAX_TRACKS = 8 };

typedef struct _TRACK {
  int id;            /* 1, 2, ... in the order the tracks started */
  CONCOM box;        /* the component followed last: box, centre of mass, area */
  int dx, dy;        /* its centre's motion over the last matched frame */
  int component;     /* this frame's largest piece (component index), -1 when none matched */
  Uint8 member[128]; /* this frame's pieces: member[i] for component i (label i + 1) */
  int age;           /* frames matched so far */
  int missed;        /* frames in a row without a component */
  int touching;      /* 1 while it touches or has merged with another track */
  GAIT_TRACK gait;
  CAPTURE capture;
  int results; /* gait cycles it has delivered */
} TRACK;

typedef struct _TRACKER {
  TRACK tracks[MAX_TRACKS];
  int count;               /* tracks[0..count-1] are open, in the order they started */
  int next_id;             /* the id of the next track */
  int closed;              /* tracks closed so far */
  TRACK ended[MAX_TRACKS]; /* the tracks closed by the last update, captures and all: the
                              caller's to look at until the next update releases them */
  int nended;
} TRACKER;

/* An empty tracker. */
void start_TRACKER(TRACKER *t);

/* Whether a component of a w x h frame is large enough to be a person. */
int is_person_sized(const CONCOM *c, int w, int h);

/* Matches this frame's components (none when labelled is 0: the table then
 * describes no component of the frame) to the tracks, opens and closes
 * tracks, and marks the ones that touch. Tracks closed here move to ended;
 * the ones the update before closed are released first. */
void update_TRACKER(TRACKER *t, const CCAOBJS *components, int labelled, int w, int h);

/* Moves every open track to ended (at the end of a source). */
void end_TRACKER(TRACKER *t);

/* Releases every track's capture and empties the tracker. */
void free_TRACKER(TRACKER *t);

#endif
