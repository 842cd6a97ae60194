/* gait — where the detector lives: the gait-cycle state machine.
 *
 * The silhouette of a walker widens and narrows with every step. The
 * detector follows the width of the tracked component from frame to frame:
 * it waits for the width to pass a maximum and then a clear minimum (below
 * two thirds of the widest seen), then a capture runs over two full periods
 * of the width, one gait cycle, and ends at the next clear minimum. After
 * the cycle it keeps following the width without capturing again.
 *
 * gait_transition is pure: one frame's width in, the new track and what to
 * do with this frame out.
 */
#ifndef AMBULO_GAIT_H
#define AMBULO_GAIT_H

#include <cstdint>

/* The detector's states, by the numbers it has always stored. The positive
 * ones capture. */
enum GAIT_STATE {
  GAIT_WAIT_CHANGE = 0,   /* waiting for the width to change at all */
  GAIT_WAIT_MAXIMUM = -1, /* rising: waiting for the width to fall */
  GAIT_WAIT_RISE = -2,    /* falling: waiting for it to rise */
  GAIT_WAIT_MINIMUM = -4, /* a maximum passed: waiting for a clear minimum */
  GAIT_CAPTURE_1 = 1,     /* capturing: up to the first maximum */
  GAIT_CAPTURE_2 = 2,     /* down to a clear minimum */
  GAIT_CAPTURE_3 = 3,     /* up to the second maximum */
  GAIT_CAPTURE_4 = 4,     /* down to the clear minimum that ends the cycle */
  GAIT_AFTER_RISING = -5, /* after the cycle: waiting for a maximum */
  GAIT_AFTER_FALLING = -6 /* after the cycle: waiting for a clear minimum */
};

typedef struct _GAIT_TRACK {
  int8_t state;      /* GAIT_STATE */
  int16_t old_width; /* the previous frame's width; -1 before the first */
  int16_t min_width; /* the smallest width seen in the states that track it */
  int16_t max_width; /* the largest */
} GAIT_TRACK;

/* A fresh detector: waiting, no width seen. */
GAIT_TRACK start_GAIT_TRACK(void);

enum GAIT_ACTION {
  GAIT_NONE = 0,
  GAIT_CAPTURE = 1,  /* add this frame's silhouette to the signature */
  GAIT_END_CYCLE = 2 /* the cycle is complete (this frame is not captured) */
};

typedef struct _GAIT_STEP {
  GAIT_TRACK track;
  GAIT_ACTION action; /* GAIT_CAPTURE in every capturing state */
} GAIT_STEP;

/* One frame: new_width is the tracked box's right minus left. */
GAIT_STEP gait_transition(GAIT_TRACK track, int16_t new_width);

#endif
