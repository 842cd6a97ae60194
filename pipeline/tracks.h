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
 * With rejoin set, one walker stays one track. The mask may cut a walker
 * into pieces large enough to be a person (legs apart from a torso, most
 * often in light clothes before a pale wall); such a piece lies within the
 * walker's columns, where no second person can be without being one
 * component with the first, and close above or below the rest of it. So a
 * piece left over within a track's columns and close to it joins that track
 * instead of starting one, and two tracks that come to lie so (neither
 * merged with anyone) become one: the one followed longer goes on with
 * both pieces. And a track counts as a person
 * only once it has been followed for a few frames and has moved like a
 * walker, by a quarter of its height: a flicker that stays in place is
 * nobody. Where walkers may walk in place (silhouettes cropped and
 * centred), a track whose width swung through a step, as a gait cycle
 * begins, counts as well.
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
  int id;              /* 1, 2, ... in the order the tracks started */
  CONCOM box;          /* the component followed last: box, centre of mass, area */
  int dx, dy;          /* its centre's motion over the last matched frame */
  int component;       /* this frame's largest piece (component index), -1 when none matched */
  uint8_t member[pipeline::kMaxComponents]; /* this frame's pieces: member[i] for component i
                                               (label i + 1) */
  int age;             /* frames matched so far */
  int missed;          /* frames in a row without a component */
  int touching;        /* 1 while it touches or has merged with another track */
  int rejoined;        /* 1 in the frame another track proved to be a piece of this
                          walker and was joined to it (rejoin) */
  int seen;            /* frames matched with a component of its own */
  int first_x;         /* its centre's column when it started */
  int body_top, body_bottom; /* the rows of the walker's body as last seen about whole */
  int person;                /* 1 once it counts as a person (rejoin) */
  int stepped;               /* 1 once its detector has seen a step (a gait cycle begun) */
  CAPTURE capture;           /* its detector and its sums */
  int results; /* gait cycles it has delivered */
  long first_frame, last_frame; /* the frames it was first and last matched in (the follower's
                                   frame numbers; 0 until then) */
} TRACK;

typedef struct _TRACKER {
  TRACK tracks[MAX_TRACKS];
  int count;               /* tracks[0..count-1] are open, in the order they started */
  int next_id;             /* the id of the next track */
  int closed;              /* tracks closed so far */
  TRACK ended[MAX_TRACKS]; /* the tracks closed by the last update, captures and all: the
                              caller's to look at until the next update releases them */
  int nended;
  int rejoin; /* 1: one walker stays one track, and only walkers count as people */
  int still_walkers; /* 1: a walker may walk in place (silhouettes cropped and centred): a
                        track whose width swung through a step counts as a person too */
  int people; /* with rejoin: tracks that counted as people, one a walker */
  CAPTURE_RULES rules; /* what every new track's capture keeps to */
} TRACKER;

/* An empty tracker (rejoin 0, captures keeping to no rule). */
void start_TRACKER(TRACKER *t);

/* Frames a track must be followed to count as a person seen. */
enum { SEEN_FRAMES = 10 };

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
