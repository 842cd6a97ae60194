/* walk_run — a video's frames through the segmentation, the detector and
 * the capture. */
#include "walk_run.h"

#include <cstring>

#include "tracks.h"

int open_WALK_RUN(WALK_RUN *run, const char *source, const SETTINGS *s, FILE *log,
                  const VIDEO_OPTIONS *video) {
  memset(run, 0, sizeof *run);
  run->settings = s;
  run->log = log;
  run->gait = start_GAIT_TRACK();
  run->seg.largest = -1;
  VIDEO_OPTIONS options;
  if (!video) {
    default_VIDEO_OPTIONS(&options);
    options.timeout_s = s->timeout;
    video = &options;
  }
  if (open_video_source(&run->video, source, video) < 0) return -1;
  run->frame = take_frame(&run->video);
  if (!run->frame) {
    if (run->video.end != VIDEO_END_STOP)
      fprintf(stderr, "ambulo: no picture could be decoded from \"%s\"\n", source);
    const VIDEO_END end = run->video.end;
    destroy_video_input(&run->video);
    run->video.end = end;
    return -1;
  }
  run->frames = 1;
  run->repeat = run->video.live && !s->original;
  if (create_SEGMENTATION(&run->seg, run->frame->w, run->frame->h) < 0) {
    fprintf(stderr, "main: could not create the working images\n");
    close_WALK_RUN(run);
    return -1;
  }
  start_SEGMENTATION(&run->seg, run->frame);
  return 0;
}

/* Whether the moving pixels cover more than a third of the frame: a
 * background estimate that has not settled yet (its running mean difference
 * still near zero, so noise counts as motion), or a change of light. */
static bool unsettled(const SEGMENTATION *seg) {
  const BIT32IMAGE *m = seg->motion_mask;
  const size_t words = (size_t)m->l * m->h;
  size_t moving = 0;
  for (size_t i = 0; i < words; i++) moving += (size_t)__builtin_popcount(m->bits[i]);
  return moving * 3 > (size_t)m->w * m->h;
}

/* Frames without a walker after which it has left. */
constexpr int kGoneFrames = 10;

/* The result of a walker whose cycles were kept: their average. A live
 * source then looks for the next walker; a file gives no other result. */
static void deliver_cycles(WALK_RUN *run, WALK_STEP *step) {
  step->cycle_ended = 1;
  step->why_not = shape_cycles(&run->capture, &step->signature);
  free_CAPTURE(&run->capture);
  run->gait = start_GAIT_TRACK();
  run->finished = !run->repeat;
}

/* A frame without a walker to follow. Enough of them in a row mean the
 * walker has left: its cycles are delivered ("cycles 1"), or, on a live
 * source after a result, the detector starts again. */
static void no_walker(WALK_RUN *run, WALK_STEP *step) {
  if (++run->absent != kGoneFrames) return;
  if (run->settings->cycles == 1) {
    if (run->capture.cycles > 0) deliver_cycles(run, step);
    free_CAPTURE(&run->capture); /* a walker who left within a cycle starts none */
    run->gait = start_GAIT_TRACK();
    return;
  }
  if (!run->waiting) return;
  run->waiting = 0;
  free_CAPTURE(&run->capture);
  run->gait = start_GAIT_TRACK();
}

/* Whether a walker's box touches the left or right edge, where the
 * morphology of radius r leaves the mask's first and last columns. */
static bool at_edge(const CONCOM *c, int w, int r) {
  return c->left <= r + 1 || c->right + r + 2 >= w;
}

void follow_gait(WALK_RUN *run, WALK_STEP *step) {
  const SEGMENTATION *seg = &run->seg;
  const SETTINGS *s = run->settings;
  if (run->finished) return;
  if (seg->largest < 0) return no_walker(run, step); /* no component: no width to follow */
  const CONCOM *c = &seg->components->comps[seg->largest];
  /* The pieces of the walker the mask split apart, as one. */
  WALKER_PARTS parts;
  if (s->parts == 1) {
    join_walker_parts(seg->components, seg->largest, &parts);
    c = &parts.whole;
  }
  /* The detector follows people: no speck, not the whole frame, not a frame
   * where everything seems to move. */
  if (s->people == 1 && (!is_person_sized(c, seg->labels->w, seg->labels->h) || unsettled(seg)))
    return no_walker(run, step);
  run->absent = 0;
  if (run->waiting) return; /* the walker who gave the last result */
  GAIT_STEP g = gait_transition(run->gait, (Sint16)(c->right - c->left));
  if (g.action == GAIT_END_CYCLE && s->cycles == 1) {
    /* Keep the cycle; the frame that ends one starts the next. */
    end_cycle_CAPTURE(&run->capture);
    run->cycles++;
    g.track.state = GAIT_CAPTURE_1;
    g.action = GAIT_CAPTURE;
  }
  run->gait = g.track;
  if (g.action == GAIT_CAPTURE) {
    if (s->parts == 1)
      capture_parts(&run->capture, seg->labels, c, parts.member, seg->components->count, run->log);
    else
      capture_silhouette(&run->capture, seg->labels, c, (Sint16)(seg->largest + 1), run->log);
    if (at_edge(c, seg->labels->w, s->mradius)) run->capture.cut = 1;
  }
  if (g.action == GAIT_END_CYCLE) {
    run->cycles++;
    step->cycle_ended = 1;
    step->why_not = shape_signature(&run->capture, &step->signature);
    run->waiting = run->repeat; /* a live source: the next walker once this one has left */
  }
}

WALK_STEP step_WALK_RUN(WALK_RUN *run) {
  WALK_STEP step;
  memset(&step, 0, sizeof step);
  run->frame = take_frame(&run->video);
  if (!run->frame) {
    step.status = WALK_ENDED;
    /* The end of the source: the cycles of a walker still in view count. */
    if (run->settings->cycles == 1 && run->capture.cycles > 0 && !run->finished)
      deliver_cycles(run, &step);
    return step;
  }
  run->frames++;
  if (segment_frame(&run->seg, run->frame, run->settings) < 0) {
    step.status = WALK_FAILED;
    return step;
  }
  follow_gait(run, &step);
  step.status = WALK_FRAME;
  return step;
}

void close_WALK_RUN(WALK_RUN *run) {
  run->frame = nullptr;
  free_SEGMENTATION(&run->seg);
  free_CAPTURE(&run->capture);
  destroy_video_input(&run->video);
}

int measure_WALK(const char *source, const SETTINGS *s, FILE *log, SIGNATURE *sig, const char **why,
                 long *frames) {
  sig->image = nullptr;
  *why = nullptr;
  WALK_RUN run;
  if (open_WALK_RUN(&run, source, s, log, nullptr) < 0) {
    *why = "could not open";
    if (frames) *frames = 0;
    return NOT_OPENED;
  }
  int result = NO_CYCLE;
  *why = "no gait cycle";
  for (;;) {
    WALK_STEP step = step_WALK_RUN(&run);
    if (step.status == WALK_FAILED) *why = "the run failed";
    if (!step.cycle_ended && step.status != WALK_FRAME) break;
    if (!step.cycle_ended) continue;
    if (step.signature.image) {
      *sig = step.signature;
      *why = nullptr;
      result = MEASURED;
    } else {
      *why = step.why_not;
    }
    break;
  }
  if (frames) *frames = run.frames;
  close_WALK_RUN(&run);
  return result;
}
