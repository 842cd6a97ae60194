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

#include "ambulo.h"
#include "avdb.h"

static Sint16 max16(Sint16 a, Sint16 b) { return a > b ? a : b; }
static Sint16 min16(Sint16 a, Sint16 b) { return a < b ? a : b; }

GAIT_STEP gait_transition(GAIT_TRACK t, Sint16 new_width) {
  const Sint16 w = new_width, o = t.old_width;
  bool track_max = false, track_min = false;
  switch (t.state) {
    case 0: case -4: track_max = track_min = true; break;
    case -1: case 1: case 3: case -5: track_max = true; break;
    case -2: case 2: case 4: case -6: track_min = true; break;
    default: break;
  }
  if (track_max) t.max_width = max16(t.max_width, w);
  if (track_min) t.min_width = min16(t.min_width, w);

  const bool rising = o < w;
  const bool falling = o > w;
  const bool narrow = 3 * (Sint32)w < 2 * (Sint32)t.max_width;
  const bool wide = 2 * (Sint32)w > 3 * (Sint32)t.min_width;
  const bool minimum = rising && narrow; /* a clear minimum just passed */
  const bool maximum = falling && wide;  /* a maximum just passed */

  GAIT_ACTION action = GAIT_NONE;
  switch (t.state) {
    case 0:
      if (o > 0 && o != w) t.state = rising ? -1 : -2;
      break;
    case -2: if (rising) t.state = -1; break;
    case -1: if (falling) t.state = -4; break;
    case -4: if (minimum) t.state = 1; break;
    case 1: if (maximum) t.state = 2; break;
    case 2: if (minimum) t.state = 3; break;
    case 3: if (maximum) t.state = 4; break;
    case 4:
      if (minimum) {
        t.state = -5;
        action = GAIT_END_CYCLE;
      }
      break;
    case -5: if (maximum) t.state = -6; break;
    case -6: if (minimum) t.state = -5; break;
    default: t.state = 0; break;
  }
  t.old_width = w;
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
    fprintf(stderr, "ambulo: the gait cycle gave an empty signature; nothing stored or classified\n");
    return;
  }
  st->csigimg = autocrop_GS16IMAGE(st->sigimg);
  st->nsigimg = normalise_GS16IMAGE(st->csigimg);
  if (st->nsigimg) {
    const int ax = (st->compos_x - sx) * 256 / (ex - sx + 1);
    const int ay = (st->compos_y - sy) * 256 / (ey - sy + 1);
    if (st->mode == MODE_ADD)
      add_AVDB_ITEM(st->nsigimg, ax, ay, st->sourcefile, st->subjectID);
    else
      classify_AVDB_ITEM(st->nsigimg, ax, ay);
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
