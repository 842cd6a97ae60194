/* signature — the capture of a gait cycle's silhouettes and the shaping of
 * their sum. */
#include "signature.h"

#include "avdb.h"

/* Makes the silhouette and sum images from the first captured box and fixes
 * the anchor point; false when the box gives no valid image size. */
static bool start_capture(CAPTURE *cap, const CONCOM *c, FILE *log) {
  const int w = c->right - c->left, h = c->bottom - c->top;
  const uint16_t sw = (uint16_t)(3 * w), sh = (uint16_t)((4 * h) / 3);
  GS16IMAGE *sill = create_GS16IMAGE(sw, sh);
  GS16IMAGE *sum = sill ? create_GS16IMAGE(sw, sh) : nullptr;
  if (!sum) {
    free_GS16IMAGE(sill);
    return false;
  }
  cap->silhouette = sill;
  cap->sum = sum;
  cap->anchor_x = (int16_t)((int)c->com_x - c->left + w);
  cap->anchor_y = (int16_t)((int)c->com_y - c->top + h / 6);
  if (log) fprintf(log, " compos = (%hd, %hd)\n", cap->anchor_x, cap->anchor_y);
  return true;
}

void capture_silhouette(CAPTURE *cap, const GS16IMAGE *labels, const CONCOM *c, int16_t label,
                        FILE *log) {
  if (!cap->silhouette && !start_capture(cap, c, log)) return; /* this frame is not captured */
  clear_GS16IMAGE(cap->silhouette);
  isolate_GS16IMAGE(labels, c->left, c->top, c->right, c->bottom, label, cap->silhouette,
                    cap->anchor_x - (int)c->com_x + c->left,
                    cap->anchor_y - (int)c->com_y + c->top);
  addsat_GS16IMAGE(cap->sum, cap->silhouette);
}

void capture_parts(CAPTURE *cap, const GS16IMAGE *labels, const CONCOM *c, const uint8_t *members,
                   int nmembers, FILE *log) {
  if (!cap->silhouette && !start_capture(cap, c, log)) return;
  clear_GS16IMAGE(cap->silhouette);
  isolate_labels_GS16IMAGE(labels, c->left, c->top, c->right, c->bottom, members, nmembers,
                           cap->silhouette, cap->anchor_x - (int)c->com_x + c->left,
                           cap->anchor_y - (int)c->com_y + c->top);
  addsat_GS16IMAGE(cap->sum, cap->silhouette);
}

/* Crops and resamples sum into sig, the anchor with it. */
static const char *shape_sum(const CAPTURE *cap, const GS16IMAGE *sum, SIGNATURE *sig) {
  sig->image = nullptr;
  sig->anchor_x = sig->anchor_y = 0;
  sig->step_distance = 0;
  int sx, sy, ex, ey;
  if (!sum || !strong_bounds_GS16IMAGE(sum, cap->crop_percent, &sx, &sy, &ex, &ey))
    return "the gait cycle gave an empty signature";
  GS16IMAGE *cropped = crop_GS16IMAGE(sum, sx, sy, ex, ey);
  sig->image = normalise_GS16IMAGE(cropped);
  free_GS16IMAGE(cropped);
  if (!sig->image) return "the signature could not be shaped";
  /* The anchor, moved with the crop and scaled with the resampling. */
  sig->anchor_x = (cap->anchor_x - sx) * NORMALISED_SIZE / (ex - sx + 1);
  sig->anchor_y = (cap->anchor_y - sy) * NORMALISED_SIZE / (ey - sy + 1);
  return nullptr;
}

const char *shape_signature(const CAPTURE *cap, SIGNATURE *sig) {
  return shape_sum(cap, cap->sum, sig);
}

/* The distance between the two halves of the cycle in cap->sum, the first
 * being cap->half, each shaped as a signature; 0 when either is empty. */
static long steps_apart(const CAPTURE *cap) {
  GS16IMAGE *second = create_GS16IMAGE(cap->sum->w, cap->sum->h);
  if (!second) return 0;
  const size_t n = (size_t)second->w * second->h;
  for (size_t i = 0; i < n; i++) second->gs[i] = (int16_t)(cap->sum->gs[i] - cap->half->gs[i]);
  SIGNATURE a, b;
  long d = 0;
  if (!shape_sum(cap, cap->half, &a) && !shape_sum(cap, second, &b)) {
    const AVDB_ITEM first_step = {a.image, (int16_t)a.anchor_x, (int16_t)a.anchor_y, {}, 0, 0, 0};
    const AVDB_ITEM second_step = {b.image, (int16_t)b.anchor_x, (int16_t)b.anchor_y, {}, 0, 0, 0};
    d = test_AVDB_distance(&first_step, &second_step);
    free_SIGNATURE(&b);
  }
  free_SIGNATURE(&a);
  free_GS16IMAGE(second);
  return d;
}

void end_cycle_CAPTURE(CAPTURE *cap) {
  if (cap->sum && !cap->cut) {
    if (cap->step_distance == 0 && cap->half) cap->step_distance = steps_apart(cap);
    if (!cap->cycles_sum) cap->cycles_sum = create_GS16IMAGE(cap->sum->w, cap->sum->h);
    if (cap->cycles_sum) {
      addsat_GS16IMAGE(cap->cycles_sum, cap->sum);
      cap->cycles++;
    }
  }
  if (cap->sum) clear_GS16IMAGE(cap->sum);
  cap->cut = 0;
}

void half_cycle_CAPTURE(CAPTURE *cap) {
  if (!cap->sum || cap->cut) return;
  if (!cap->half) cap->half = create_GS16IMAGE(cap->sum->w, cap->sum->h);
  if (!cap->half) return;
  clear_GS16IMAGE(cap->half);
  addsat_GS16IMAGE(cap->half, cap->sum);
}

void abandon_cycle_CAPTURE(CAPTURE *cap) {
  if (cap->sum) clear_GS16IMAGE(cap->sum);
  cap->cut = 0;
}

const char *shape_cycles(const CAPTURE *cap, SIGNATURE *sig) {
  if (cap->cycles == 0 && !cap->half) {
    sig->image = nullptr;
    return "no gait cycle";
  }
  const char *why = shape_sum(cap, cap->cycles ? cap->cycles_sum : cap->half, sig);
  if (why) return why;
  sig->step_distance = cap->step_distance;
  const size_t n = (size_t)sig->image->w * sig->image->h;
  for (size_t i = 0; i < n; i++) {
    const int32_t v = sig->image->gs[i];
    sig->image->gs[i] = (int16_t)(cap->cycles ? v / cap->cycles : (v > 16383 ? 32767 : 2 * v));
  }
  return nullptr;
}

void free_CAPTURE(CAPTURE *cap) {
  free_GS16IMAGE(cap->silhouette);
  free_GS16IMAGE(cap->sum);
  free_GS16IMAGE(cap->cycles_sum);
  free_GS16IMAGE(cap->half);
  cap->silhouette = cap->sum = cap->cycles_sum = cap->half = nullptr;
  cap->anchor_x = cap->anchor_y = 0;
  cap->cycles = cap->cut = 0;
  cap->step_distance = 0;
}

void free_SIGNATURE(SIGNATURE *sig) {
  free_GS16IMAGE(sig->image);
  sig->image = nullptr;
}
