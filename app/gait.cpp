/* The gait-cycle detector and the signature capture.
 *
 * The silhouette of a walker widens and narrows with every step. The detector
 * waits for the width to pass a maximum and then a clear minimum (below two
 * thirds of the widest seen), then captures two full periods of the width —
 * one gait cycle — adding every frame's silhouette into the signature with
 * its centre of mass on one fixed anchor point. When the cycle ends the
 * signature is cropped, resampled to 256 x 256 and enrolled or classified,
 * once per run.
 *
 * States: 0 waiting for a change of width; -2 falling, -1 rising (waiting for
 * a maximum); -4 waiting for a clear minimum; 1..4 capturing; -5/-6 after the
 * cycle, alternating at every further extreme without capturing.
 */
#include <cstdio>
#include <cstdlib>

#include "ambulo.h"
#include "avdb.h"

/* One row of the detector's table: in `state`, first update the extremes
 * named by `track`, then, if `test` holds for this frame, go to `next`. */
enum { TRACK_MAX = 1, TRACK_MIN = 2 };
enum GAIT_TEST { WIDTH_CHANGED, RISING, FALLING, CLEAR_MINIMUM, MAXIMUM };
struct GAIT_RULE {
  Sint8 state;
  int track;
  GAIT_TEST test;
  Sint8 next; /* from state 0 the direction of the change decides: -1 or -2 */
};
static constexpr GAIT_RULE kGaitRules[] = {
    {0, TRACK_MAX | TRACK_MIN, WIDTH_CHANGED, 0},
    {-2, TRACK_MIN, RISING, -1},
    {-1, TRACK_MAX, FALLING, -4},
    {-4, TRACK_MAX | TRACK_MIN, CLEAR_MINIMUM, 1}, /* capture starts with this frame */
    {1, TRACK_MAX, MAXIMUM, 2},
    {2, TRACK_MIN, CLEAR_MINIMUM, 3},
    {3, TRACK_MAX, MAXIMUM, 4},
    {4, TRACK_MIN, CLEAR_MINIMUM, -5}, /* end of the cycle; not captured */
    {-5, TRACK_MAX, MAXIMUM, -6},
    {-6, TRACK_MIN, CLEAR_MINIMUM, -5},
};

GAIT_STEP gait_transition(GAIT_TRACK t, Sint16 new_width) {
  const Sint16 w = new_width, o = t.old_width;
  const GAIT_RULE *rule = nullptr;
  for (const GAIT_RULE &r : kGaitRules)
    if (r.state == t.state) rule = &r;
  t.old_width = w;
  if (!rule) { /* a state the detector never enters: start again */
    t.state = 0;
    return GAIT_STEP{t, GAIT_NONE};
  }

  if (rule->track & TRACK_MAX && w > t.max_width) t.max_width = w;
  if (rule->track & TRACK_MIN && w < t.min_width) t.min_width = w;

  const bool rising = o<w, falling = o> w;
  const bool narrow = 3 * (Sint32)w < 2 * (Sint32)t.max_width; /* below 2/3 of the widest */
  const bool wide = 2 * (Sint32)w > 3 * (Sint32)t.min_width;   /* above 3/2 of the narrowest */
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
    t.state = rule->state == 0 ? (rising ? -1 : -2) : rule->next;
    if (rule->state == 4) action = GAIT_END_CYCLE;
  }
  if (t.state > 0) action = GAIT_CAPTURE;
  return GAIT_STEP{t, action};
}

/* Makes the silhouette and signature images from the first captured box and
 * fixes the anchor point; 0 when the box gives no valid image size. */
static int start_capture(DRIVER_STATE *st, const CONCOM *c) {
  const int w = c->right - c->left, h = c->bottom - c->top;
  const Uint16 sw = (Uint16)(3 * w), sh = (Uint16)((4 * h) / 3);
  GS16IMAGE *sill = create_GS16IMAGE(sw, sh);
  GS16IMAGE *sig = sill ? create_GS16IMAGE(sw, sh) : nullptr;
  if (!sig) {
    free_GS16IMAGE(sill);
    return 0;
  }
  st->sillimg = sill;
  st->sigimg = sig;
  st->compos_x = (Sint16)((int)c->com_x - c->left + w);
  st->compos_y = (Sint16)((int)c->com_y - c->top + h / 6);
  fprintf(stderr, " compos = (%hd, %hd)\n", st->compos_x, st->compos_y);
  return 1;
}

static void capture_frame(DRIVER_STATE *st) {
  const CONCOM *c = &st->ccares->comps[st->largest];
  if (!st->sillimg && !start_capture(st, c)) return; /* this frame is not captured */
  clear_GS16IMAGE(st->sillimg);
  isolate_GS16IMAGE(st->gsimg, c->left, c->top, c->right, c->bottom, (Sint16)(st->largest + 1),
                    st->sillimg, st->compos_x - (int)c->com_x + c->left,
                    st->compos_y - (int)c->com_y + c->top);
  addsat_GS16IMAGE(st->sigimg, st->sillimg);
}

/* Crops and normalises the signature and hands it, with the anchor point
 * expressed in the normalised image's own coordinates, to the database. */
static void end_of_cycle(DRIVER_STATE *st) {
  int sx, sy, ex, ey;
  if (!st->sigimg || !bounds_GS16IMAGE(st->sigimg, &sx, &sy, &ex, &ey)) {
    fprintf(stderr,
            "ambulo: the gait cycle gave an empty signature; nothing stored or classified\n");
    return;
  }
  st->csigimg = autocrop_GS16IMAGE(st->sigimg);
  st->nsigimg = normalise_GS16IMAGE(st->csigimg);
  if (st->nsigimg) {
    const int ax = (st->compos_x - sx) * 256 / (ex - sx + 1);
    const int ay = (st->compos_y - sy) * 256 / (ey - sy + 1);
    if (st->mode == MODE_ADD) {
      if (add_AVDB_ITEM(st->nsigimg, ax, ay, st->sourcefile, st->subjectID) != 0) exit(-1);
    } else if (classify_AVDB_ITEM_at(nullptr, st->nsigimg, ax, ay, nullptr, stdout, nullptr) != 0) {
      exit(-1);
    }
  } else {
    fprintf(stderr, "ambulo: the signature could not be shaped; nothing stored or classified\n");
  }
  free_GS16IMAGE(st->csigimg);
  free_GS16IMAGE(st->nsigimg);
  st->csigimg = st->nsigimg = nullptr;
}

void gait_step(DRIVER_STATE *st) {
  if (st->ccares->count == 0) return; /* no component: no width to follow this frame */
  const CONCOM *c = &st->ccares->comps[st->largest];
  GAIT_TRACK t = {st->gait_cycle_state, st->old_width, st->min_width, st->max_width};
  GAIT_STEP s = gait_transition(t, (Sint16)(c->right - c->left));
  st->gait_cycle_state = s.track.state;
  st->old_width = s.track.old_width;
  st->min_width = s.track.min_width;
  st->max_width = s.track.max_width;
  if (s.action == GAIT_CAPTURE) capture_frame(st);
  if (s.action == GAIT_END_CYCLE) end_of_cycle(st);
}
