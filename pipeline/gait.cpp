/* gait — the gait-cycle detector as a table of rules.
 *
 * Four conditions on a frame's width w against the previous width o:
 *   rising o < w; falling o > w;
 *   narrow 3w < 2 max_width (below two thirds of the widest seen);
 *   wide 2w > 3 min_width (above one and a half times the narrowest).
 * Rising and narrow marks a clear minimum just passed, falling and wide a
 * maximum. In every state the named extremes are updated first, then the
 * condition is tested with them.
 */
#include "gait.h"

/* One row of the detector's table: in `state`, first update the extremes
 * named by `track`, then, if `test` holds for this frame, go to `next`. */
enum { TRACK_MAX = 1, TRACK_MIN = 2 };
enum GAIT_TEST { WIDTH_CHANGED, RISING, FALLING, CLEAR_MINIMUM, MAXIMUM };
struct GAIT_RULE {
  int8_t state;
  int track;
  GAIT_TEST test;
  int8_t next; /* from GAIT_WAIT_CHANGE the direction of the change decides */
};
static constexpr GAIT_RULE kGaitRules[] = {
    {GAIT_WAIT_CHANGE, TRACK_MAX | TRACK_MIN, WIDTH_CHANGED, GAIT_WAIT_CHANGE},
    {GAIT_WAIT_RISE, TRACK_MIN, RISING, GAIT_WAIT_MAXIMUM},
    {GAIT_WAIT_MAXIMUM, TRACK_MAX, FALLING, GAIT_WAIT_MINIMUM},
    {GAIT_WAIT_MINIMUM, TRACK_MAX | TRACK_MIN, CLEAR_MINIMUM, GAIT_CAPTURE_1}, /* capture starts */
    {GAIT_CAPTURE_1, TRACK_MAX, MAXIMUM, GAIT_CAPTURE_2},
    {GAIT_CAPTURE_2, TRACK_MIN, CLEAR_MINIMUM, GAIT_CAPTURE_3},
    {GAIT_CAPTURE_3, TRACK_MAX, MAXIMUM, GAIT_CAPTURE_4},
    {GAIT_CAPTURE_4, TRACK_MIN, CLEAR_MINIMUM, GAIT_AFTER_RISING}, /* cycle ends, not captured */
    {GAIT_AFTER_RISING, TRACK_MAX, MAXIMUM, GAIT_AFTER_FALLING},
    {GAIT_AFTER_FALLING, TRACK_MIN, CLEAR_MINIMUM, GAIT_AFTER_RISING},
};

GAIT_TRACK start_GAIT_TRACK(void) { return GAIT_TRACK{GAIT_WAIT_CHANGE, -1, 10000, -1}; }

GAIT_STEP gait_transition(GAIT_TRACK t, int16_t new_width) {
  const int16_t w = new_width, o = t.old_width;
  const GAIT_RULE *rule = nullptr;
  for (const GAIT_RULE &r : kGaitRules)
    if (r.state == t.state) rule = &r;
  t.old_width = w;
  if (!rule) { /* a state the detector never enters: start again */
    t.state = GAIT_WAIT_CHANGE;
    return GAIT_STEP{t, GAIT_NONE};
  }

  if (rule->track & TRACK_MAX && w > t.max_width) t.max_width = w;
  if (rule->track & TRACK_MIN && w < t.min_width) t.min_width = w;

  const bool rising = o<w, falling = o> w;
  const bool narrow = 3 * (int32_t)w < 2 * (int32_t)t.max_width; /* below 2/3 of the widest */
  const bool wide = 2 * (int32_t)w > 3 * (int32_t)t.min_width;   /* above 3/2 of the narrowest */
  bool holds = false;
  switch (rule->test) {
    case WIDTH_CHANGED:
      holds = o > 0 && o != w;
      break;
    case RISING:
      holds = rising;
      break;
    case FALLING:
      holds = falling;
      break;
    case CLEAR_MINIMUM:
      holds = rising && narrow;
      break;
    case MAXIMUM:
      holds = falling && wide;
      break;
  }

  GAIT_ACTION action = GAIT_NONE;
  if (holds) {
    const int8_t from_change = rising ? GAIT_WAIT_MAXIMUM : GAIT_WAIT_RISE;
    t.state = rule->state == GAIT_WAIT_CHANGE ? from_change : rule->next;
    if (rule->state == GAIT_CAPTURE_4) action = GAIT_END_CYCLE;
  }
  if (t.state > 0) action = GAIT_CAPTURE;
  return GAIT_STEP{t, action};
}
