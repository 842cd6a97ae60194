/* walk_run — a source's frames through the segmentation and the follower. */
#include "walk_run.h"

#include <cstring>

// The frame size is known only once a frame is decoded, so the first frame is taken before the
// segmentation is created. On failure run->source is left null.
int open_WALK_RUN(WALK_RUN *run, const char *source, const CONFIG *c, FILE *log,
                  const VIDEO_OPTIONS *video) {
  memset(run, 0, sizeof *run);
  run->config = *c;
  run->log = log;
  run->seg.largest = -1;
  // Declared outside the branch because video may point at it until the source is opened.
  VIDEO_OPTIONS options;
  if (!video) {
    default_VIDEO_OPTIONS(&options);
    options.timeout_s = c->timeout_s;
    video = &options;
  }
  run->source = open_FRAME_SOURCE(source, video, &run->end);
  if (!run->source) return -1;
  run->live = live_FRAME_SOURCE(run->source);
  SOURCE_FRAME first;
  if (!next_FRAME_SOURCE(run->source, &first)) {
    run->end = end_FRAME_SOURCE(run->source);
    // A requested stop is no decoding failure, so it ends the opening without a message.
    if (run->end != VIDEO_END_STOP)
      fprintf(stderr, "ambulo: no picture could be decoded from \"%s\"\n", source);
    close_FRAME_SOURCE(run->source);
    run->source = nullptr;
    return -1;
  }
  if (first.w > WALK_MAX_SIDE || first.h > WALK_MAX_SIDE) {
    fprintf(stderr,
            "ambulo: \"%s\": its frames of %d x %d are larger than the %d x %d this "
            "program works on\n",
            source, first.w, first.h, WALK_MAX_SIDE, WALK_MAX_SIDE);
    // The source itself gave a frame without trouble, so the reason for refusing it has to be set
    // here.
    run->end = VIDEO_END_ERROR;
    close_FRAME_SOURCE(run->source);
    run->source = nullptr;
    return -1;
  }
  run->picture = first.picture;
  run->mask = first.mask;
  run->w = first.w;
  run->h = first.h;
  run->silhouettes = first.mask != nullptr;
  run->first_pending = run->silhouettes;
  run->frames = 1;
  // Replaces the plain copy made above; it has to come before start_FOLLOWER, which is handed the
  // address of run->config.follow.
  run->config = config_for_frames(c, first.h);
  start_FOLLOWER(&run->follower, &run->config.follow, log, run->live && c->follow.restart_when_live,
                 run->silhouettes);
  if (create_SEGMENTATION(&run->seg, (uint16_t)first.w, (uint16_t)first.h) < 0) {
    fprintf(stderr, "main: could not create the working images\n");
    close_WALK_RUN(run);
    return -1;
  }
  /* A video's first frame starts the background; a silhouette needs none. */
  if (run->picture) start_SEGMENTATION_rgb24(&run->seg, run->picture->rgb);
  return 0;
}

/* A silhouette as a frame to show: white on the walker, black elsewhere. */
static void mask_to_BGR16IMAGE(const BIT32IMAGE *mask, BGR16IMAGE *image) {
  // A null image or one of another size is left untouched.
  if (!image || image->w != mask->w || image->h != mask->h) return;
  constexpr int16_t kWhite = 255 << 6;
  for (int y = 0; y < mask->h; y++) {
    // Rows are l words of 32 pixels apart, the leftmost pixel in the lowest bit: x = 37 is bit 5
    // of word 1.
    const uint32_t *bits = mask->bits + (size_t)mask->l * y;
    int16_t *row = image->bgr + (size_t)image->w * 3 * y;
    for (int x = 0; x < mask->w; x++) {
      const int16_t v = (bits[x / 32] >> (x % 32)) & 1 ? kWhite : 0;
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
    }
  }
}

const BGR16IMAGE *current_frame(WALK_RUN *run) {
  // A non-null run->frame marks frame_image as already holding this frame; step_WALK_RUN clears
  // the mark, so a frame is converted once however often it is asked for.
  if (run->frame || (!run->picture && !run->mask)) return run->frame;
  if (!run->frame_image) run->frame_image = create_BGR16IMAGE((uint16_t)run->w, (uint16_t)run->h);
  if (run->picture)
    picture_to_BGR16IMAGE(run->picture, run->frame_image);
  else
    mask_to_BGR16IMAGE(run->mask, run->frame_image);
  run->frame = run->frame_image;
  return run->frame;
}

WALK_STEP step_WALK_RUN(WALK_RUN *run) {
  WALK_STEP step;
  memset(&step, 0, sizeof step);
  run->frame = nullptr;
  if (run->first_pending) {
    /* The first silhouette, taken when the source opened, is segmented too. */
    run->first_pending = 0;
  } else {
    SOURCE_FRAME f;
    const bool next = next_FRAME_SOURCE(run->source, &f);
    // Cleared at the end of the source, so that current_frame then gives NULL rather than a stale
    // frame.
    run->picture = next ? f.picture : nullptr;
    run->mask = next ? f.mask : nullptr;
    if (!next) {
      run->end = end_FRAME_SOURCE(run->source);
      step.status = WALK_ENDED;
      // The follower gets the same step to fill, so a step with WALK_ENDED can still carry
      // results: take them before leaving the loop.
      end_FOLLOWER(&run->follower, &step);
      return step;
    }
    run->frames++;
  }
  int segmented;
  if (run->mask) {
    segmented = segment_silhouette(&run->seg, run->mask, &run->config.segment);
  } else if (run->share) {
    // The sweep has to come first: segment_masks gets no picture and works from what run->seg
    // holds.
    sweep_SWEEP_SHARE(run->share, run->picture, &run->config.segment,
                      waited_FRAME_SOURCE(run->source));
    segmented = segment_masks(&run->seg, &run->config.segment);
  } else {
    segmented = segment_rgb24(&run->seg, run->picture->rgb, &run->config.segment);
  }
  if (segmented < 0) {
    step.status = WALK_FAILED;
    return step;
  }
  // The first frame was counted at opening, so a video's first step is frame 2, while the pending
  // silhouette is followed as frame 1.
  run->follower.frame = run->frames;
  step_FOLLOWER(&run->follower, &run->seg, &step);
  step.status = WALK_FRAME;
  return step;
}

double frame_rate_WALK_RUN(const WALK_RUN *run) {
  if (run->silhouettes) return run->config.fps;
  return run->source ? frame_rate_FRAME_SOURCE(run->source) : 0;
}

void close_WALK_RUN(WALK_RUN *run) {
  /* The decoding thread is joined first: it may be sweeping into the
   * segmentation's averages. */
  if (run->share) end_SWEEP_SHARE(run->share, run->source);
  close_FRAME_SOURCE(run->source);
  run->source = nullptr;
  // Freed after end_SWEEP_SHARE and the closing of the source, when decoding can no longer use it.
  free_SWEEP_SHARE(run->share);
  run->share = nullptr;
  run->frame = nullptr;
  run->picture = nullptr;
  run->mask = nullptr;
  free_BGR16IMAGE(run->frame_image);
  run->frame_image = nullptr;
  free_SEGMENTATION(&run->seg);
  free_FOLLOWER(&run->follower);
}

int share_sweep_WALK_RUN(WALK_RUN *run) {
  // Asking again keeps the share there is and succeeds; once the video has ended there is no
  // picture, and a first request fails.
  if (run->share || !run->picture) return run->share ? 0 : -1; /* silhouettes: no sweep */
  run->share = start_SWEEP_SHARE(&run->seg, &run->config.segment, run->picture, run->source);
  return run->share ? 0 : -1;
}

void fix_share_rows_WALK_RUN(WALK_RUN *run, int rows) {
  if (run->share && run->picture) fix_rows_SWEEP_SHARE(run->share, rows, run->picture->h);
}

// Clearing the results does not free their signatures, so an outcome used before must go through
// free_WALK_OUTCOME first.
void run_WALK(const char *source, const CONFIG *c, const VIDEO_OPTIONS *video, int first,
              void (*frames_done)(void *ctx, long frames), void *ctx, WALK_OUTCOME *out) {
  out->opened = 0;
  out->results.clear();
  out->people = 0;
  out->frames = 0;
  out->end = VIDEO_END_NONE;
  out->damaged.clear();
  WALK_RUN run;
  if (open_WALK_RUN(&run, source, c, nullptr, video) < 0) return;
  out->opened = 1;
  long reported = 0;
  for (bool done = false; !done;) {
    WALK_STEP step = step_WALK_RUN(&run);
    // A video of 60 frames is reported as 25, 25 and, after the loop, 10; one of 50 ends with a
    // report of 0.
    if (frames_done && run.frames - reported >= 25) {
      frames_done(ctx, run.frames - reported);
      reported = run.frames;
    }
    // Setting done does not skip the loop below, so with first set all results of that last step
    // are still kept.
    done = step.status != WALK_FRAME || (first && step.results > 0);
    for (int i = 0; i < step.results; i++) {
      out->results.push_back(step.result[i]);
      // The copy in out shares the image pointer; without this, free_WALK_STEP would release an
      // image that out still refers to.
      step.result[i].signature.image = nullptr; /* the caller's now */
    }
    free_WALK_STEP(&step);
  }
  // The follower's count and the source's damage are read before close_WALK_RUN releases both.
  out->people = run.follower.people;
  out->frames = run.frames;
  out->end = run.end;
  if (run.end == VIDEO_END_DAMAGED && !c->keep_damaged)
    out->damaged = std::string("damaged: ") + damage_FRAME_SOURCE(run.source);
  if (frames_done) frames_done(ctx, run.frames - reported);
  close_WALK_RUN(&run);
}

// Damage is checked before the results, since run_WALK leaves in out those gathered before it was
// found. *why is set only when NULL is returned, and may point into out, so it must not outlive
// it.
const SIGNATURE *first_signature_WALK_OUTCOME(const WALK_OUTCOME *out, const char **why) {
  if (!out->opened) {
    *why = "could not open";
    return nullptr;
  }
  if (!out->damaged.empty()) {
    *why = out->damaged.c_str();
    return nullptr;
  }
  if (out->results.empty()) {
    *why = "no gait cycle";
    return nullptr;
  }
  const WALK_RESULT &r = out->results[0];
  if (!r.signature.image) {
    *why = r.why_not ? r.why_not : "no signature";
    return nullptr;
  }
  return &r.signature;
}

void free_WALK_OUTCOME(WALK_OUTCOME *out) {
  for (WALK_RESULT &r : out->results) free_SIGNATURE(&r.signature);
  out->results.clear();
}
