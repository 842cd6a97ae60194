/* follower — the walkers' detectors and captures, frame by frame: the
 * largest component alone, or every walker on its own track. */
#include "follower.h"

#include <cstring>

namespace {

/* Frames without a walker after which it has left. */
constexpr int kGoneFrames = 10;

/* Whether the moving pixels cover more than a third of the frame: a
 * background estimate that has not settled yet (its running mean difference
 * still near zero, so noise counts as motion), or a change of light. */
bool unsettled(const SEGMENTATION *seg) {
  const BIT32IMAGE *m = seg->motion_mask;
  const size_t words = (size_t)m->l * m->h;
  size_t moving = 0;
  /* Bits counted within each word in parallel, which the compiler turns
   * into vector code: the processor's own count is not in the baseline
   * instruction set, and the library's stands-in is a call per word. */
  for (size_t i = 0; i < words; i++) {
    uint32_t v = m->bits[i];
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    moving += (v * 0x01010101u) >> 24;
  }
  return moving * 3 > (size_t)m->w * m->h;
}

/* A new result for walker `walker` in step. */
WALK_RESULT *new_result(WALK_STEP *step, int walker) {
  WALK_RESULT *r = &step->result[step->results++];
  r->walker = walker;
  r->signature.image = nullptr;
  r->why_not = nullptr;
  r->person = 1;
  r->first_frame = r->last_frame = 0;
  return r;
}

/* The result of a walker whose cycles were kept: their average, seen from
 * frame first to frame last. */
void deliver_cycles(CAPTURE *cap, int walker, long first, long last, WALK_STEP *step) {
  WALK_RESULT *r = new_result(step, walker);
  r->why_not = shape_cycles(cap, &r->signature);
  r->first_frame = first;
  r->last_frame = last;
}

/* One frame of one walker, c (in parts, members, or the one component
 * `component`), through its capture. Returns 1 when a cycle ended with a
 * result ("cycles 0"), which goes into step. */
int walk_on(FOLLOWER *f, const SEGMENTATION *seg, CAPTURE *cap, const CONCOM *c,
            const uint8_t *members, int component, int walker, WALK_STEP *step) {
  const CAPTURE_FRAME frame = {seg->labels, c, members, seg->components->count,
                               (int16_t)(component + 1)};
  SIGNATURE sig;
  const char *why = nullptr;
  const int came = step_CAPTURE(cap, &frame, &sig, &why);
  if (came & CAPTURE_CYCLE_ENDED) f->cycles++;
  if (!(came & CAPTURE_RESULT)) return 0;
  WALK_RESULT *r = new_result(step, walker);
  r->signature = sig;
  r->why_not = why;
  return 1;
}

/* A frame without the one walker. Enough of them in a row mean the walker
 * has left: its cycles are delivered ("cycles 1"), or, on a live source
 * after a result, the detector starts again. */
void no_walker(FOLLOWER *f, WALK_STEP *step) {
  ONE_WALKER *w = &f->one;
  if (++w->absent != kGoneFrames) return;
  w->followed = 0;
  if (f->config.every_cycle) {
    if (has_cycles_CAPTURE(&w->capture)) {
      deliver_cycles(&w->capture, 1, w->first_frame, w->last_frame, step);
      w->finished = !f->repeat;
    }
  } else if (!w->waiting) {
    return;
  }
  w->first_frame = w->last_frame = 0;
  w->waiting = 0;
  restart_CAPTURE(&w->capture);
}

/* One walker at a time: the largest component. */
void follow_one(FOLLOWER *f, const SEGMENTATION *seg, WALK_STEP *step) {
  const FOLLOW_CONFIG *s = &f->config;
  ONE_WALKER *w = &f->one;
  if (w->finished) return;
  if (seg->largest < 0) return no_walker(f, step); /* no component: no width to follow */
  const CONCOM *c = &seg->components->comps[seg->largest];
  /* The pieces of the walker the mask split apart, as one. */
  WALKER_PARTS parts;
  if (s->join_parts) {
    join_walker_parts(seg->components, seg->largest, &parts);
    c = &parts.whole;
  }
  /* The detector follows people: no speck, not the whole frame, not a frame
   * where everything seems to move. */
  if (s->people_only && (!is_person_sized(c, seg->labels->w, seg->labels->h) || unsettled(seg)))
    return no_walker(f, step);
  w->absent = 0;
  if (!w->first_frame) w->first_frame = f->frame;
  w->last_frame = f->frame;
  if (w->followed < SEEN_FRAMES && ++w->followed == SEEN_FRAMES) f->people++;
  if (w->waiting) return; /* the walker who gave the last result */
  if (walk_on(f, seg, &w->capture, c, s->join_parts ? parts.member : nullptr, seg->largest, 1,
              step)) {
    WALK_RESULT *r = &step->result[step->results - 1];
    r->first_frame = w->first_frame;
    r->last_frame = w->last_frame;
    w->waiting = f->repeat; /* a live source: the next walker once this one has left */
  }
}

/* The results of tracks that ended: the average of their cycles. */
void deliver_ended(FOLLOWER *f, WALK_STEP *step) {
  TRACKER *t = &f->tracker;
  for (int i = 0; i < t->nended; i++) {
    TRACK *k = &t->ended[i];
    if (f->config.every_cycle && has_cycles_CAPTURE(&k->capture) && step->results < MAX_TRACKS) {
      deliver_cycles(&k->capture, k->id, k->first_frame, k->last_frame, step);
      step->result[step->results - 1].person = !t->rejoin || k->person;
    }
  }
}

/* Every walker in view, each followed by a track of its own. */
void follow_tracks(FOLLOWER *f, const SEGMENTATION *seg, WALK_STEP *step) {
  const FOLLOW_CONFIG *s = &f->config;
  const bool labelled = seg->largest >= 0 && !unsettled(seg);
  TRACKER *t = &f->tracker;
  update_TRACKER(t, seg->components, labelled, seg->labels->w, seg->labels->h);
  deliver_ended(f, step);
  if (t->rejoin) f->people = t->people;
  for (int i = 0; i < t->count; i++) {
    TRACK *k = &t->tracks[i];
    if (!k->first_frame) k->first_frame = f->frame;
    if (k->component >= 0) k->last_frame = f->frame;
    if (!t->rejoin && k->age == SEEN_FRAMES) f->people++;
    /* Pieces of the walker that were two tracks are one from now on. */
    if (k->rejoined) abandon_cycle_CAPTURE(&k->capture);
    /* Neither of two walkers that touch follows its gait; once they part
     * each starts again. */
    if (k->touching) {
      abandon_cycle_CAPTURE(&k->capture);
      continue;
    }
    if (k->component < 0 || (!s->every_cycle && k->results > 0)) continue;
    /* The walker's pieces as the tracker gathered them. */
    if (walk_on(f, seg, &k->capture, &k->box, k->member, k->component, k->id, step)) {
      k->results++;
      step->result[step->results - 1].first_frame = k->first_frame;
      step->result[step->results - 1].last_frame = k->last_frame;
    }
  }
}

bool every_walker(const FOLLOWER *f) { return f->config.follow == FOLLOW::EVERY_WALKER; }

/* What every capture of a follower keeps to. */
CAPTURE_RULES capture_rules(const FOLLOW_CONFIG *c, int silhouettes, FILE *log) {
  CAPTURE_RULES r = {};
  r.every_cycle = c->every_cycle;
  r.crop_percent = c->crop_percent;
  r.top_anchor = applies(c->top_anchor, silhouettes, c->projected);
  r.keep_aspect = applies(c->keep_aspect, silhouettes, c->projected);
  r.whole_walk = c->every_cycle && applies(c->whole_walk, silhouettes, c->projected);
  r.walk_fallback = c->every_cycle && c->walk_fallback;
  r.edge_px = silhouettes ? c->mask_edge_px : c->edge_px;
  r.log = log;
  return r;
}

}  // namespace

void free_WALK_STEP(WALK_STEP *step) {
  for (int i = 0; i < step->results; i++) free_SIGNATURE(&step->result[i].signature);
  step->results = 0;
}

void start_FOLLOWER(FOLLOWER *f, const FOLLOW_CONFIG *c, FILE *log, int repeat, int silhouettes) {
  memset(f, 0, sizeof *f);
  f->config = *c;
  f->repeat = repeat;
  f->silhouettes = silhouettes;
  const CAPTURE_RULES rules = capture_rules(c, silhouettes, log);
  start_CAPTURE(&f->one.capture, &rules);
  start_TRACKER(&f->tracker);
  f->tracker.rules = rules;
  f->tracker.rejoin = c->rejoin;
  f->tracker.still_walkers = silhouettes;
}

void step_FOLLOWER(FOLLOWER *f, const SEGMENTATION *seg, WALK_STEP *step) {
  if (every_walker(f))
    follow_tracks(f, seg, step);
  else
    follow_one(f, seg, step);
}

void end_FOLLOWER(FOLLOWER *f, WALK_STEP *step) {
  if (every_walker(f)) {
    end_TRACKER(&f->tracker);
    deliver_ended(f, step);
  } else if (f->config.every_cycle && has_cycles_CAPTURE(&f->one.capture) && !f->one.finished) {
    deliver_cycles(&f->one.capture, 1, f->one.first_frame, f->one.last_frame, step);
  }
}

int capturing_FOLLOWER(const FOLLOWER *f, const SEGMENTATION *seg) {
  if (!every_walker(f)) return f->one.capture.gait.state > 0 && seg->largest >= 0;
  for (int i = 0; i < f->tracker.count; i++)
    if (f->tracker.tracks[i].capture.gait.state > 0 && !f->tracker.tracks[i].touching) return 1;
  return 0;
}

const GS16IMAGE *silhouette_FOLLOWER(const FOLLOWER *f) {
  if (!every_walker(f)) return f->one.capture.silhouette;
  for (int i = 0; i < f->tracker.count; i++)
    if (f->tracker.tracks[i].capture.silhouette) return f->tracker.tracks[i].capture.silhouette;
  return nullptr;
}

const char *state_FOLLOWER(const FOLLOWER *f, const SEGMENTATION *seg) {
  if (every_walker(f)) {
    static const char *const kWalkers[] = {"no walker in view", "1 walker in view",
                                           "2 walkers in view", "3 walkers in view"};
    const int n = f->tracker.count;
    return n < 4 ? kWalkers[n] : "4 or more walkers in view";
  }
  if (seg->largest < 0) return "no walker in view";
  switch (f->one.capture.gait.state) {
    case GAIT_WAIT_CHANGE:
    case GAIT_WAIT_MAXIMUM:
    case GAIT_WAIT_RISE:
      return "waiting for a step";
    case GAIT_WAIT_MINIMUM:
      return "waiting for the legs to close";
    case GAIT_CAPTURE_1:
      return "capturing 1/4";
    case GAIT_CAPTURE_2:
      return "capturing 2/4";
    case GAIT_CAPTURE_3:
      return "capturing 3/4";
    case GAIT_CAPTURE_4:
      return "capturing 4/4";
    default:
      return "cycle done";
  }
}

int shown_FOLLOWER(const FOLLOWER *f, SHOWN_WALKER *shown, int max) {
  if (!every_walker(f)) return 0;
  int n = 0;
  for (int i = 0; i < f->tracker.count && n < max; i++) {
    const TRACK *k = &f->tracker.tracks[i];
    if (k->age < 3) continue; /* not yet known to be more than a flicker */
    shown[n++] = SHOWN_WALKER{k->id, k->box, k->capture.gait.state > 0 && !k->touching};
  }
  return n;
}

void free_FOLLOWER(FOLLOWER *f) {
  free_CAPTURE(&f->one.capture);
  free_TRACKER(&f->tracker);
}
