/* walk_run — a video's frames through the segmentation, the detector and
 * the capture. */
#include "walk_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "tracks.h"

/* The colour sweep shared with the decoding thread. The thread sweeps rows
 * 0 .. rows-1 of each frame it decodes, into masks of the frame's own
 * buffer; the run copies those rows of the masks and sweeps the rest. A row
 * of the running averages must see the frames in order: when the thread
 * takes rows the run swept in the frame before, it first waits until the
 * run has finished that frame's sweep. When the run had to wait for a frame
 * the thread takes fewer rows from then on, otherwise more. */
struct SWEEP_SHARE {
  SEGMENTATION *seg;
  SETTINGS settings;        /* as they were when the sharing began */
  int16_t *row;             /* the thread's row buffer */
  std::atomic<int> rows{0}; /* rows the thread sweeps from the next frame on */
  bool fixed = false;       /* rows set by the caller, not adapted (the run's own) */
  long last_number = 0;     /* the last frame the thread swept (the thread's own) */
  int last_rows = 0;        /* and how many rows of it */
  std::mutex m;
  std::condition_variable cv;
  /* The masks of each picture buffer of the video's pool, as the thread
   * meets them; a deque, so that adding some keeps those in use in place. */
  std::deque<std::pair<const uint8_t *, SWEEP_MASKS>> masks;
  long swept = 0;       /* the last frame whose sweep the run has finished */
  bool abandon = false; /* the run is ending: stop waiting */
};

static void free_masks(SWEEP_MASKS *m) {
  free_BIT32IMAGE(m->motion);
  free_BIT32IMAGE(m->foreground);
  free_BIT32IMAGE(m->shadow);
}

/* The masks of a picture's buffer, made when the thread first meets it;
 * NULL when they cannot be made or (for the run) were never made. */
static const SWEEP_MASKS *masks_of(SWEEP_SHARE *sh, const VIDEO_PICTURE *pic, bool make) {
  std::lock_guard<std::mutex> lock(sh->m);
  for (const auto &[buffer, masks] : sh->masks)
    if (buffer == pic->rgb) return &masks;
  if (!make) return nullptr;
  SWEEP_MASKS m;
  m.motion = create_BIT32IMAGE((uint16_t)pic->w, (uint16_t)pic->h);
  m.foreground = create_BIT32IMAGE((uint16_t)pic->w, (uint16_t)pic->h);
  m.shadow = create_BIT32IMAGE((uint16_t)pic->w, (uint16_t)pic->h);
  if (!m.motion || !m.foreground || !m.shadow) {
    free_masks(&m);
    return nullptr;
  }
  sh->masks.emplace_back(pic->rgb, m);
  return &sh->masks.back().second;
}

/* The thread's part: runs on the decoding thread. */
static void sweep_ahead(void *ctx, VIDEO_PICTURE *pic) {
  SWEEP_SHARE *sh = static_cast<SWEEP_SHARE *>(ctx);
  const int rows = sh->rows.load(std::memory_order_relaxed);
  const bool own_rows = pic->number == sh->last_number + 1 && rows <= sh->last_rows;
  sh->last_number = pic->number;
  sh->last_rows = 0;
  if (rows <= 0) return;
  if (!own_rows) { /* rows the run swept last time */
    std::unique_lock<std::mutex> lock(sh->m);
    sh->cv.wait(lock, [&] { return sh->abandon || sh->swept >= pic->number - 1; });
    if (sh->abandon) return;
  }
  const SWEEP_MASKS *masks = masks_of(sh, pic, true);
  if (!masks) return;
  sweep_rgb24_rows(sh->seg, pic->rgb, 0, rows, masks, sh->row, &sh->settings);
  pic->work = rows;
  sh->last_rows = rows;
}

static void free_share(SWEEP_SHARE *sh) {
  if (!sh) return;
  for (auto &[buffer, masks] : sh->masks) free_masks(&masks);
  free(sh->row);
  delete sh;
}

int share_sweep_WALK_RUN(WALK_RUN *run) {
  if (run->share || !run->picture) return run->share ? 0 : -1;
  SWEEP_SHARE *sh = new SWEEP_SHARE;
  sh->seg = &run->seg;
  sh->settings = *run->settings;
  sh->row = (int16_t *)malloc(sizeof(int16_t) * 3 * (size_t)run->picture->w);
  if (!sh->row) {
    free_share(sh);
    return -1;
  }
  sh->rows = run->picture->h / 2;
  sh->swept = run->picture->number; /* the frame in hand is done with */
  run->share = sh;
  set_picture_work(&run->video, sweep_ahead, sh);
  return 0;
}

int next_share_rows(int rows, int h, int waited) {
  const int step = std::max(1, h / 64);
  return std::clamp(rows + (waited ? -step : step), 0, std::max(0, h - 1));
}

void fix_share_rows_WALK_RUN(WALK_RUN *run, int rows) {
  if (!run->share || !run->picture) return;
  run->share->fixed = true;
  run->share->rows.store(std::clamp(rows, 0, run->picture->h), std::memory_order_relaxed);
}

/* Ends the sharing: the thread no longer waits for the run, nor sweeps. */
static void end_share(WALK_RUN *run) {
  SWEEP_SHARE *sh = run->share;
  if (!sh) return;
  {
    std::lock_guard<std::mutex> lock(sh->m);
    sh->abandon = true;
  }
  sh->cv.notify_all();
  set_picture_work(&run->video, nullptr, nullptr);
}

/* The current frame's colour sweep: the rows the thread swept copied from
 * its masks, the rest swept here; then the thread may go on. */
static void sweep_shared(WALK_RUN *run) {
  SWEEP_SHARE *sh = run->share;
  SEGMENTATION *seg = &run->seg;
  const VIDEO_PICTURE *pic = run->picture;
  const SWEEP_MASKS *masks = pic->work > 0 ? masks_of(sh, pic, false) : nullptr;
  const int done = masks ? std::min(pic->work, pic->h) : 0;
  if (done > 0) {
    const size_t words = (size_t)seg->motion_mask->l * done;
    memcpy(seg->motion_mask->bits, masks->motion->bits, sizeof(uint32_t) * words);
    memcpy(seg->foreground_mask->bits, masks->foreground->bits, sizeof(uint32_t) * words);
    memcpy(seg->shadow_mask->bits, masks->shadow->bits, sizeof(uint32_t) * words);
  }
  sweep_rgb24_rows(seg, pic->rgb, done, pic->h, nullptr, seg->row_samples, run->settings);
  {
    std::lock_guard<std::mutex> lock(sh->m);
    sh->swept = pic->number;
  }
  sh->cv.notify_all();
  if (!sh->fixed) {
    const int rows = sh->rows.load(std::memory_order_relaxed);
    sh->rows.store(next_share_rows(rows, pic->h, run->video.waited), std::memory_order_relaxed);
  }
}

int open_WALK_RUN(WALK_RUN *run, const char *source, const SETTINGS *s, FILE *log,
                  const VIDEO_OPTIONS *video) {
  memset(run, 0, sizeof *run);
  run->settings = s;
  run->log = log;
  run->gait = start_GAIT_TRACK();
  start_TRACKER(&run->tracker);
  run->seg.largest = -1;
  VIDEO_OPTIONS options;
  if (!video) {
    default_VIDEO_OPTIONS(&options);
    options.timeout_s = s->timeout;
    video = &options;
  }
  if (open_video_source(&run->video, source, video) < 0) return -1;
  run->picture = take_picture(&run->video);
  if (!run->picture) {
    if (run->video.end != VIDEO_END_STOP)
      fprintf(stderr, "ambulo: no picture could be decoded from \"%s\"\n", source);
    const VIDEO_END end = run->video.end;
    destroy_video_input(&run->video);
    run->video.end = end;
    return -1;
  }
  run->frames = 1;
  run->repeat = run->video.live && !s->original;
  if (create_SEGMENTATION(&run->seg, (uint16_t)run->picture->w, (uint16_t)run->picture->h) < 0) {
    fprintf(stderr, "main: could not create the working images\n");
    close_WALK_RUN(run);
    return -1;
  }
  start_SEGMENTATION_rgb24(&run->seg, run->picture->rgb);
  return 0;
}

const BGR16IMAGE *current_frame(WALK_RUN *run) {
  if (run->frame || !run->picture) return run->frame;
  if (!run->frame_image)
    run->frame_image = create_BGR16IMAGE((uint16_t)run->picture->w, (uint16_t)run->picture->h);
  picture_to_BGR16IMAGE(run->picture, run->frame_image);
  run->frame = run->frame_image;
  return run->frame;
}

/* Whether the moving pixels cover more than a third of the frame: a
 * background estimate that has not settled yet (its running mean difference
 * still near zero, so noise counts as motion), or a change of light. */
static bool unsettled(const SEGMENTATION *seg) {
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

/* Frames without a walker after which it has left. */
constexpr int kGoneFrames = 10;
/* Frames a track must be followed to count as a person seen. */
constexpr int kSeenFrames = SEEN_FRAMES;

/* A new result for walker `walker` in step. */
static WALK_RESULT *new_result(WALK_STEP *step, int walker) {
  WALK_RESULT *r = &step->result[step->results++];
  r->walker = walker;
  r->signature.image = nullptr;
  r->why_not = nullptr;
  r->person = 1;
  return r;
}

/* The result of a walker whose cycles were kept: their average. */
static void deliver_cycles(CAPTURE *cap, int walker, WALK_STEP *step) {
  WALK_RESULT *r = new_result(step, walker);
  r->why_not = shape_cycles(cap, &r->signature);
}

/* Whether a walker's box touches the left or right edge, where the
 * morphology of radius r leaves the mask's first and last columns. */
static bool at_edge(const CONCOM *c, int w, int r) {
  return c->left <= r + 1 || c->right + r + 2 >= w;
}

/* One frame of one walker, c (in parts, or the component `component`),
 * through its detector and capture. Returns 1 when a cycle ended with a
 * result ("cycles 0"), which goes into step. */
static int walk_on(WALK_RUN *run, GAIT_TRACK *gait, CAPTURE *cap, const CONCOM *c,
                   const WALKER_PARTS *parts, int component, int walker, WALK_STEP *step) {
  const SEGMENTATION *seg = &run->seg;
  const SETTINGS *s = run->settings;
  cap->crop_percent = s->croppercent;
  GAIT_STEP g = gait_transition(*gait, (int16_t)(c->right - c->left));
  if (g.action == GAIT_END_CYCLE && s->cycles == 1) {
    /* Keep the cycle; the frame that ends one starts the next. */
    end_cycle_CAPTURE(cap);
    run->cycles++;
    g.track.state = GAIT_CAPTURE_1;
    g.action = GAIT_CAPTURE;
  }
  if (s->cycles == 1 && gait->state == GAIT_CAPTURE_2 && g.track.state == GAIT_CAPTURE_3)
    half_cycle_CAPTURE(cap); /* one step, before this frame starts the next */
  *gait = g.track;
  if (g.action == GAIT_CAPTURE) {
    if (parts)
      capture_parts(cap, seg->labels, c, parts->member, seg->components->count, run->log);
    else
      capture_silhouette(cap, seg->labels, c, (int16_t)(component + 1), run->log);
    if (at_edge(c, seg->labels->w, s->mradius)) cap->cut = 1;
  }
  if (g.action != GAIT_END_CYCLE) return 0;
  run->cycles++;
  WALK_RESULT *r = new_result(step, walker);
  r->why_not = shape_signature(cap, &r->signature);
  return 1;
}

/* A frame without the walker. Enough of them in a row mean the walker has
 * left: its cycles are delivered ("cycles 1"), or, on a live source after a
 * result, the detector starts again. */
static void no_walker(WALK_RUN *run, WALK_STEP *step) {
  if (++run->absent != kGoneFrames) return;
  run->followed = 0;
  if (run->settings->cycles == 1) {
    if (run->capture.cycles > 0 || run->capture.half) {
      deliver_cycles(&run->capture, 1, step);
      run->finished = !run->repeat;
    }
  } else if (!run->waiting) {
    return;
  }
  run->waiting = 0;
  free_CAPTURE(&run->capture); /* a walker who left within a cycle starts none */
  run->gait = start_GAIT_TRACK();
}

/* One walker at a time: the largest component. */
static void follow_one(WALK_RUN *run, WALK_STEP *step) {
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
  if (run->followed < kSeenFrames && ++run->followed == kSeenFrames) run->people++;
  if (run->waiting) return; /* the walker who gave the last result */
  if (walk_on(run, &run->gait, &run->capture, c, s->parts == 1 ? &parts : nullptr, seg->largest, 1,
              step))
    run->waiting = run->repeat; /* a live source: the next walker once this one has left */
}

/* The results of tracks that ended: the average of their cycles. */
static void deliver_ended(WALK_RUN *run, WALK_STEP *step) {
  TRACKER *t = &run->tracker;
  for (int i = 0; i < t->nended; i++) {
    TRACK *k = &t->ended[i];
    if (run->settings->cycles == 1 && (k->capture.cycles > 0 || k->capture.half) &&
        step->results < MAX_TRACKS) {
      deliver_cycles(&k->capture, k->id, step);
      step->result[step->results - 1].person = !t->rejoin || k->person;
    }
  }
}

/* Every walker in view, each followed by a track of its own. */
static void follow_tracks(WALK_RUN *run, WALK_STEP *step) {
  const SEGMENTATION *seg = &run->seg;
  const SETTINGS *s = run->settings;
  const bool labelled = seg->largest >= 0 && !unsettled(seg);
  TRACKER *t = &run->tracker;
  t->rejoin = s->rejoin == 1;
  update_TRACKER(t, seg->components, labelled, seg->labels->w, seg->labels->h);
  deliver_ended(run, step);
  if (t->rejoin) run->people = t->people;
  for (int i = 0; i < t->count; i++) {
    TRACK *k = &t->tracks[i];
    if (!t->rejoin && k->age == kSeenFrames) run->people++;
    if (k->rejoined) {
      /* Pieces of the walker that were two tracks are one from now on: its
       * cycle under way is given up, and the detector starts again. */
      abandon_cycle_CAPTURE(&k->capture);
      k->gait.state = GAIT_WAIT_MINIMUM;
      k->gait.old_width = 32767;
    }
    if (k->touching) {
      /* Neither of two walkers that touch follows its gait: the cycle under
       * way is given up, and once they part each starts again at its next
       * clear minimum (the widths it had are still its own; the first
       * width after parting is no rise). */
      abandon_cycle_CAPTURE(&k->capture);
      k->gait.state = GAIT_WAIT_MINIMUM;
      k->gait.old_width = 32767;
      continue;
    }
    if (k->component < 0 || (s->cycles == 0 && k->results > 0)) continue;
    /* The walker's pieces as the tracker gathered them. */
    WALKER_PARTS parts;
    parts.whole = k->box;
    memcpy(parts.member, k->member, sizeof parts.member);
    if (walk_on(run, &k->gait, &k->capture, &parts.whole, &parts, k->component, k->id, step))
      k->results++;
  }
}

void follow_gait(WALK_RUN *run, WALK_STEP *step) {
  if (run->settings->tracks == 1)
    follow_tracks(run, step);
  else
    follow_one(run, step);
}

void free_WALK_STEP(WALK_STEP *step) {
  for (int i = 0; i < step->results; i++) free_SIGNATURE(&step->result[i].signature);
  step->results = 0;
}

WALK_STEP step_WALK_RUN(WALK_RUN *run) {
  WALK_STEP step;
  memset(&step, 0, sizeof step);
  run->frame = nullptr;
  run->picture = take_picture(&run->video);
  if (!run->picture) {
    step.status = WALK_ENDED;
    /* The end of the source: the cycles of walkers still in view count. */
    if (run->settings->tracks == 1) {
      end_TRACKER(&run->tracker);
      deliver_ended(run, &step);
    } else if (run->settings->cycles == 1 && (run->capture.cycles > 0 || run->capture.half) &&
               !run->finished) {
      deliver_cycles(&run->capture, 1, &step);
    }
    return step;
  }
  run->frames++;
  int segmented;
  if (run->share) {
    sweep_shared(run);
    segmented = segment_masks(&run->seg, run->settings);
  } else {
    segmented = segment_rgb24(&run->seg, run->picture->rgb, run->settings);
  }
  if (segmented < 0) {
    step.status = WALK_FAILED;
    return step;
  }
  follow_gait(run, &step);
  step.status = WALK_FRAME;
  return step;
}

void close_WALK_RUN(WALK_RUN *run) {
  /* The decoding thread is joined first: it may be sweeping into the
   * segmentation's averages. */
  end_share(run);
  destroy_video_input(&run->video);
  free_share(run->share);
  run->share = nullptr;
  run->frame = nullptr;
  run->picture = nullptr;
  free_BGR16IMAGE(run->frame_image);
  run->frame_image = nullptr;
  free_SEGMENTATION(&run->seg);
  free_CAPTURE(&run->capture);
  free_TRACKER(&run->tracker);
}

void decide_ENROLMENT(const WALK_RESULT *results, int n, int people, int subject, const SETTINGS *s,
                      ENROLMENT *e) {
  memset(e, 0, sizeof *e);
  int signatures = 0, first = -1;
  for (int i = 0; i < n; i++) {
    if (!results[i].signature.image) continue;
    signatures++;
    if (first < 0 || (results[i].person && !results[first].person)) first = i;
  }
  if (signatures == 0) {
    const char *why = people == 0 && n == 0         ? "nobody walked in view"
                      : n > 0 && results[0].why_not ? results[0].why_not
                                                    : "no gait cycle";
    snprintf(e->why_not, sizeof e->why_not, "%s; nothing stored", why);
    return;
  }
  if (s->tracks == 1 && people > 1 && s->multiadd != 1) {
    snprintf(e->why_not, sizeof e->why_not,
             "%d walkers seen, so the subject number names none of them; nothing stored "
             "(\"multiadd 1\" in settings.txt stores each)",
             people);
    return;
  }
  if (s->tracks == 1 && s->multiadd != 1) { /* one person: one record */
    e->stores = 1;
    e->result[0] = first;
    e->subject[0] = subject;
    return;
  }
  for (int i = 0; i < n && e->stores < MAX_TRACKS; i++) {
    if (!results[i].signature.image) continue;
    e->result[e->stores] = i;
    e->subject[e->stores] = s->tracks == 1 ? subject + e->stores : subject;
    e->stores++;
  }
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
  for (bool done = false; !done;) {
    WALK_STEP step = step_WALK_RUN(&run);
    if (step.status == WALK_FAILED) *why = "the run failed";
    done = step.status != WALK_FRAME || step.results > 0;
    if (step.results > 0 && step.result[0].signature.image) {
      *sig = step.result[0].signature;
      step.result[0].signature.image = nullptr;
      *why = nullptr;
      result = MEASURED;
    } else if (step.results > 0) {
      *why = step.result[0].why_not;
    }
    free_WALK_STEP(&step);
  }
  if (frames) *frames = run.frames;
  close_WALK_RUN(&run);
  return result;
}
