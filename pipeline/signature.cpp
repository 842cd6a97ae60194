/* signature — the capture of a gait cycle's silhouettes and the shaping of
 * their sum. */
#include "signature.h"

#include <algorithm>
#include <cstring>

#include "avdb.h"
#include "pipeline_constants.h"

/* Where a sum's frames are placed: the anchor on which each centre of mass
 * falls (or its column, and the row of every top). */
struct PLACE {
  int anchor_x, anchor_y, top_y;
};

static PLACE cycle_place(const CAPTURE *cap) { return {cap->anchor_x, cap->anchor_y, cap->top_y}; }
static PLACE walk_place(const CAPTURE *cap) {
  return {cap->walk_anchor_x, cap->walk_anchor_y, cap->walk_top_y};
}

/* Makes a silhouette and a sum image from the first captured box c, and
 * the place of their frames; false when the box gives no valid image size. */
static bool start_images(const CONCOM *c, GS16IMAGE **silhouette, GS16IMAGE **sum,
                         int16_t *anchor_x, int16_t *anchor_y, int16_t *top_y) {
  const int w = c->right - c->left, h = c->bottom - c->top;
  const uint16_t sw = (uint16_t)(3 * w), sh = (uint16_t)((4 * h) / 3);
  GS16IMAGE *sill = create_GS16IMAGE(sw, sh);
  GS16IMAGE *s = sill ? create_GS16IMAGE(sw, sh) : nullptr;
  if (!s) {
    free_GS16IMAGE(sill);
    return false;
  }
  *silhouette = sill;
  *sum = s;
  *anchor_x = (int16_t)((int)c->com_x - c->left + w);
  *anchor_y = (int16_t)((int)c->com_y - c->top + h / 6);
  *top_y = (int16_t)(h / 6);
  return true;
}

/* The cycles' images, and the anchor line " compos = (x, y)". */
static bool start_capture(CAPTURE *cap, const CONCOM *c, FILE *log) {
  if (!start_images(c, &cap->silhouette, &cap->sum, &cap->anchor_x, &cap->anchor_y, &cap->top_y))
    return false;
  if (log) fprintf(log, " compos = (%hd, %hd)\n", cap->anchor_x, cap->anchor_y);
  return true;
}

/* The row on which the frame's box c starts in images whose frames are
 * placed at p. */
static int placed_top(const CAPTURE *cap, const PLACE &p, const CONCOM *c) {
  return cap->rules.top_anchor ? p.top_y : p.anchor_y - (int)c->com_y + c->top;
}

/* Cuts the walker (c, its members) out of the label image into silhouette,
 * placed at p. */
static void place_parts(const CAPTURE *cap, const PLACE &p, const GS16IMAGE *labels,
                        const CONCOM *c, const uint8_t *members, int nmembers,
                        GS16IMAGE *silhouette) {
  clear_GS16IMAGE(silhouette);
  isolate_labels_GS16IMAGE(labels, c->left, c->top, c->right, c->bottom, members, nmembers,
                           silhouette, p.anchor_x - (int)c->com_x + c->left,
                           placed_top(cap, p, c));
}

/* One more frame counted where the silhouette covers a sample: a whole
 * walk's frames, at 255 each, would overflow the samples' range after 128
 * frames. */
static void count_silhouette(GS16IMAGE *counts, const GS16IMAGE *silhouette) {
  const size_t n = (size_t)counts->w * counts->h;
  for (size_t i = 0; i < n; i++)
    counts->gs[i] = (int16_t)(counts->gs[i] + (silhouette->gs[i] > 0 && counts->gs[i] < 32767));
}

void capture_silhouette(CAPTURE *cap, const GS16IMAGE *labels, const CONCOM *c, int16_t label,
                        FILE *log) {
  if (!cap->silhouette && !start_capture(cap, c, log)) return; /* this frame is not captured */
  clear_GS16IMAGE(cap->silhouette);
  isolate_GS16IMAGE(labels, c->left, c->top, c->right, c->bottom, label, cap->silhouette,
                    cap->anchor_x - (int)c->com_x + c->left, placed_top(cap, cycle_place(cap), c));
  addsat_GS16IMAGE(cap->sum, cap->silhouette);
  cap->frames++;
}

void capture_parts(CAPTURE *cap, const GS16IMAGE *labels, const CONCOM *c, const uint8_t *members,
                   int nmembers, FILE *log) {
  capture_parts_into(cap, labels, c, members, nmembers, INTO_CYCLE, log);
}

void capture_parts_into(CAPTURE *cap, const GS16IMAGE *labels, const CONCOM *c,
                        const uint8_t *members, int nmembers, int into, FILE *log) {
  if (into & INTO_CYCLE && (cap->silhouette || start_capture(cap, c, log))) {
    place_parts(cap, cycle_place(cap), labels, c, members, nmembers, cap->silhouette);
    addsat_GS16IMAGE(cap->sum, cap->silhouette);
    cap->frames++;
  }
  if (into & INTO_WALK &&
      (cap->walk_silhouette || start_images(c, &cap->walk_silhouette, &cap->walk_sum,
                                            &cap->walk_anchor_x, &cap->walk_anchor_y,
                                            &cap->walk_top_y))) {
    place_parts(cap, walk_place(cap), labels, c, members, nmembers, cap->walk_silhouette);
    count_silhouette(cap->walk_sum, cap->walk_silhouette);
    cap->walk_frames++;
  }
}

/* The box of a signature that keeps the walker's proportions: three
 * columns for every four rows. A walker's widest stride spans less than
 * that, so the box is as high as the walker (its scale) and wider than them;
 * a wider sum, rarely, takes more rows instead. */
constexpr int kKeptAspectW = 3, kKeptAspectH = 4;

/* The box (sx, sy)-(ex, ey) of sum cut out onto a kKeptAspectW x
 * kKeptAspectH box as small as holds it: the box's top on its top, the
 * anchor's column on its middle as far as the box fits. The corners move to
 * the new box's, in sum's coordinates (perhaps outside sum). */
static GS16IMAGE *crop_kept_aspect(const GS16IMAGE *sum, int anchor_x, int *sx, int *sy, int *ex,
                                   int *ey) {
  const int w = *ex - *sx + 1, h = *ey - *sy + 1;
  const int bw = std::max(w, (h * kKeptAspectW + kKeptAspectH - 1) / kKeptAspectH);
  const int bh = std::max(h, (w * kKeptAspectH + kKeptAspectW - 1) / kKeptAspectW);
  GS16IMAGE *box = create_GS16IMAGE((uint16_t)bw, (uint16_t)bh);
  if (!box) return nullptr;
  const int left = std::clamp(bw / 2 - (anchor_x - *sx), 0, bw - w);
  copy_GS16IMAGE(sum, *sx, *sy, *ex, *ey, box, left, 0);
  *sx -= left;
  *ex = *sx + bw - 1;
  *ey = *sy + bh - 1;
  return box;
}

/* Crops and resamples sum (its frames placed at p) into sig, the anchor with it. */
static const char *shape_placed(const CAPTURE *cap, const PLACE &p, const GS16IMAGE *sum,
                                SIGNATURE *sig) {
  sig->image = nullptr;
  sig->anchor_x = sig->anchor_y = 0;
  sig->step_distance = 0;
  int sx, sy, ex, ey;
  if (!sum || !strong_bounds_GS16IMAGE(sum, cap->rules.crop_percent, &sx, &sy, &ex, &ey))
    return "the gait cycle gave an empty signature";
  GS16IMAGE *cropped = cap->rules.keep_aspect
                           ? crop_kept_aspect(sum, p.anchor_x, &sx, &sy, &ex, &ey)
                           : crop_GS16IMAGE(sum, sx, sy, ex, ey);
  sig->image = normalise_GS16IMAGE(cropped);
  free_GS16IMAGE(cropped);
  if (!sig->image) return "the signature could not be shaped";
  /* The anchor, moved with the crop and scaled with the resampling; with
   * the tops placed on one row, that row is the anchor's. */
  const int anchor_y = cap->rules.top_anchor ? p.top_y : p.anchor_y;
  sig->anchor_x = (p.anchor_x - sx) * NORMALISED_SIZE / (ex - sx + 1);
  sig->anchor_y = (anchor_y - sy) * NORMALISED_SIZE / (ey - sy + 1);
  return nullptr;
}

/* The same for the cycles' images. */
static const char *shape_sum(const CAPTURE *cap, const GS16IMAGE *sum, SIGNATURE *sig) {
  return shape_placed(cap, cycle_place(cap), sum, sig);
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
  // The half is a copy of the sum taken midway, so the difference leaves the frames added since;
  // this counts on both coming from the same cycle.
  for (size_t i = 0; i < n; i++) second->gs[i] = (int16_t)(cap->sum->gs[i] - cap->half->gs[i]);
  SIGNATURE a, b;
  long d = 0;
  // shape_sum returns null on success. When the first half fails the second is never shaped, so b
  // may be freed only inside this branch.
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
      cap->cycle_frames += cap->frames;
    }
  }
  if (cap->sum) clear_GS16IMAGE(cap->sum);
  cap->frames = 0;
  cap->cut = 0;
}

void half_cycle_CAPTURE(CAPTURE *cap) {
  if (!cap->sum || cap->cut) return;
  if (!cap->half) cap->half = create_GS16IMAGE(cap->sum->w, cap->sum->h);
  if (!cap->half) return;
  clear_GS16IMAGE(cap->half);
  addsat_GS16IMAGE(cap->half, cap->sum);
  cap->half_frames = cap->frames;
}

void abandon_cycle_CAPTURE(CAPTURE *cap) {
  if (cap->sum) clear_GS16IMAGE(cap->sum);
  cap->frames = 0;
  cap->cut = 0;
  cap->gait.state = GAIT_WAIT_MINIMUM;
  cap->gait.old_width = 32767;
}

/* The whole walk's signature, its frame counts scaled to one cycle's frames
 * of 255 (of the cycles kept, or twice the half's). */
static const char *shape_walk(const CAPTURE *cap, SIGNATURE *sig) {
  const char *why = shape_placed(cap, walk_place(cap), cap->walk_sum, sig);
  if (why) return why;
  const int64_t cycle = cap->cycles ? cap->cycle_frames / cap->cycles : 2 * cap->half_frames;
  const size_t n = (size_t)sig->image->w * sig->image->h;
  for (size_t i = 0; i < n; i++) {
    const int64_t v = (int64_t)sig->image->gs[i] * 255 * cycle / cap->walk_frames;
    sig->image->gs[i] = (int16_t)(v > 32767 ? 32767 : v);
  }
  return nullptr;
}

int has_cycles_CAPTURE(const CAPTURE *cap) {
  return cap->cycles > 0 || cap->half ||
         (cap->rules.walk_fallback && cap->walk_sum && cap->walk_frames >= kFallbackFrames);
}

const char *shape_cycles(const CAPTURE *cap, SIGNATURE *sig) {
  if (!has_cycles_CAPTURE(cap)) {
    sig->image = nullptr;
    return "no gait cycle";
  }
  if (cap->cycles == 0 && !cap->half) { /* the fallback: the walk as one cycle */
    const char *why = shape_placed(cap, walk_place(cap), cap->walk_sum, sig);
    if (why) return why;
    const size_t n = (size_t)sig->image->w * sig->image->h;
    for (size_t i = 0; i < n; i++)
      sig->image->gs[i] = (int16_t)std::min<int64_t>(
          32767, (int64_t)sig->image->gs[i] * 255 * kFallbackFrames / cap->walk_frames);
    return nullptr;
  }
  if (cap->rules.whole_walk && cap->walk_sum && cap->walk_frames > 0) {
    const char *why = shape_walk(cap, sig);
    if (!why) sig->step_distance = cap->step_distance;
    return why;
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

void start_CAPTURE(CAPTURE *cap, const CAPTURE_RULES *rules) {
  memset(cap, 0, sizeof *cap);
  cap->rules = *rules;
  cap->gait = start_GAIT_TRACK();
}

/* Whether a walker's box touches the left or right edge, where the
 * morphology of radius r leaves the mask's first and last columns. */
static bool at_edge(const CONCOM *c, int w, int r) {
  return c->left <= r + 1 || c->right + r + 2 >= w;
}

int step_CAPTURE(CAPTURE *cap, const CAPTURE_FRAME *f, SIGNATURE *sig, const char **why) {
  const CAPTURE_RULES &r = cap->rules;
  const CONCOM *c = f->box;
  int came = 0;
  GAIT_STEP g = gait_transition(cap->gait, (int16_t)(c->right - c->left));
  if (g.action == GAIT_END_CYCLE && r.every_cycle) {
    /* Keep the cycle; the frame that ends one starts the next. */
    end_cycle_CAPTURE(cap);
    came |= CAPTURE_CYCLE_ENDED;
    g.track.state = GAIT_CAPTURE_1;
    g.action = GAIT_CAPTURE;
  }
  if (r.every_cycle && cap->gait.state == GAIT_CAPTURE_2 && g.track.state == GAIT_CAPTURE_3)
    half_cycle_CAPTURE(cap); /* one step, before this frame starts the next */
  cap->gait = g.track;
  const bool edge = at_edge(c, f->labels->w, r.edge_px);
  /* The whole walk takes every frame the walker is in view uncut; for the
   * fallback alone, only until a step was seen. */
  const bool stepless = r.walk_fallback && cap->cycles == 0 && !cap->half;
  const int walk = (r.whole_walk || stepless) && !edge ? INTO_WALK : 0;
  if (g.action == GAIT_CAPTURE || walk) {
    const int into = (g.action == GAIT_CAPTURE ? INTO_CYCLE : 0) | walk;
    if (f->members) {
      capture_parts_into(cap, f->labels, c, f->members, f->nmembers, into, r.log);
    } else if (!walk) {
      capture_silhouette(cap, f->labels, c, f->label, r.log);
    } else {
      uint8_t alone[pipeline::kMaxComponents] = {};
      const int component = f->label - 1;
      if (component >= 0 && component < pipeline::kMaxComponents) alone[component] = 1;
      capture_parts_into(cap, f->labels, c, alone, f->nmembers, into, r.log);
    }
    if (g.action == GAIT_CAPTURE && edge) cap->cut = 1;
  }
  if (g.action != GAIT_END_CYCLE) return came;
  *why = shape_signature(cap, sig);
  return came | CAPTURE_CYCLE_ENDED | CAPTURE_RESULT;
}

void restart_CAPTURE(CAPTURE *cap) {
  free_CAPTURE(cap); /* a walker who left within a cycle starts none */
  cap->gait = start_GAIT_TRACK();
}

void free_CAPTURE(CAPTURE *cap) {
  free_GS16IMAGE(cap->silhouette);
  free_GS16IMAGE(cap->sum);
  free_GS16IMAGE(cap->cycles_sum);
  free_GS16IMAGE(cap->half);
  free_GS16IMAGE(cap->walk_sum);
  free_GS16IMAGE(cap->walk_silhouette);
  cap->silhouette = cap->sum = cap->cycles_sum = cap->half = cap->walk_sum = nullptr;
  cap->walk_silhouette = nullptr;
  cap->walk_anchor_x = cap->walk_anchor_y = cap->walk_top_y = 0;
  cap->anchor_x = cap->anchor_y = 0;
  cap->cycles = cap->cut = 0;
  cap->step_distance = 0;
  cap->walk_frames = cap->frames = cap->cycle_frames = cap->half_frames = 0;
}

void free_SIGNATURE(SIGNATURE *sig) {
  free_GS16IMAGE(sig->image);
  sig->image = nullptr;
}
