/* ambulo — command line, start-up, the main loop and shutdown.
 *
 * SDL_main reads like the program's life: check the command line, start SDL,
 * open the video and decode its first frame, open a window of that size,
 * load the font, read the settings; then, frame by frame, show the chosen
 * view, take the next frame through the segmentation and the gait detector,
 * enrol or classify the signature when a cycle ends, and read the keyboard,
 * until the video ends or the user quits; release everything.
 */
#include "ambulo.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avdb.h"
#include "sdl-2dgfx.h"
#include "sdl-font.h"
#include "settings.h"
#include "views.h"
#include "walk_run.h"

static void free_font(FONT *fnt) {
  if (!fnt) return;
  SDL_FreeSurface(fnt->bitmap);
  free(fnt);
}

/* The votes the answer got among the nearest entries. */
static int winner_votes(const AVDB_VERDICT *v) {
  for (int i = 0; i < v->kept; i++)
    if (v->nearest[i].subject_ID == v->subject) return v->nearest[i].kcnt;
  return 0;
}

/* Enrols or classifies the signature a cycle ended with, or reports why
 * there is none; the outcome in words goes to result, for the overlay.
 * Returns -1 when the database failed (its message written). */
static int deliver_signature(const SETTINGS *s, WALK_STEP *step, char *result, size_t size) {
  SIGNATURE *sig = &step->signature;
  if (!sig->image) {
    fprintf(stderr, "ambulo: %s; nothing stored or classified\n", step->why_not);
    snprintf(result, size, "%s", step->why_not);
    return 0;
  }
  int status;
  if (s->mode == MODE_ADD) {
    status = add_AVDB_ITEM(sig->image, sig->anchor_x, sig->anchor_y, s->sourcefile, s->subjectID);
    if (status == 0) snprintf(result, size, "enrolled as %d", s->subjectID);
  } else {
    const AVDB_OPTIONS options = {s->mirror, s->reject};
    AVDB_VERDICT v;
    status = classify_AVDB_ITEM_at(nullptr, sig->image, sig->anchor_x, sig->anchor_y, &options,
                                   stdout, &v);
    if (status == 0 && v.subject < 0)
      snprintf(result, size, "nobody enrolled");
    else if (status == 0 && v.unknown)
      snprintf(result, size, "unknown (nearest: subject %d)", v.nearest[0].subject_ID);
    else if (status == 0)
      snprintf(result, size, "subject %d, %d of %d votes", v.subject, winner_votes(&v), v.kept);
  }
  free_SIGNATURE(sig);
  return status;
}

/* Set by SIGINT and SIGTERM: the run ends as at the end of the video, also
 * while a read of a live source is waiting. */
static volatile sig_atomic_t stop_requested = 0;

static void request_stop(int) { stop_requested = 1; }

/* Our own handlers in place of the window library's, which only queue a
 * quit event that a loop blocked in a read would never see. */
static void catch_stop_signals(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = request_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

/* Whether the window is really shown: SDL's dummy driver shows nothing,
 * and then the run does not wait for the display. */
static bool window_shown(void) {
  char driver[32] = "";
  return SDL_VideoDriverName(driver, sizeof driver) && strcmp(driver, "dummy") != 0;
}

int SDL_main(int argc, char **argv) {
  SETTINGS settings;
  init_SETTINGS(&settings);
  if (!parse_command_line(&settings, argc, argv)) display_helpmsg();

  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    fprintf(stderr, "init_display: Unable to init SDL: %s\n", SDL_GetError());
    exit(1);
  }
  atexit(SDL_Quit);
  catch_stop_signals();

  /* The decoding of the next frame overlaps the work on this one. */
  VIDEO_OPTIONS video;
  default_VIDEO_OPTIONS(&video);
  video.timeout_s = settings.timeout;
  video.queue = 1;
  video.stop = &stop_requested;
  WALK_RUN run;
  if (open_WALK_RUN(&run, settings.sourcefile, &settings, stderr, &video) < 0)
    exit(run.video.end == VIDEO_END_STOP ? 0 : -1);

  DISPLAY display = {};
  /* 32 bits a pixel: every drawing operation and the font need 4-byte pixels. */
  display.screen = SDL_SetVideoMode(run.frame->w, run.frame->h, 32, SDL_HWSURFACE);
  if (!display.screen) {
    fprintf(stderr, "main: Unable to init display: %s\n", SDL_GetError());
    close_WALK_RUN(&run);
    exit(1);
  }
  SDL_WM_SetCaption("Pedana", "Vantaro Demo");

  display.fnt = load_font("font1.bmp");
  if (!display.fnt) {
    fprintf(stderr, "Could not load font1.bmp\n");
    close_WALK_RUN(&run);
    return -1;
  }

  read_settings(&settings);
  set_video_timeout(&run.video, settings.timeout);
  display.overlay = settings.overlay == 1;
  /* A file is shown at a steady pace in a window; a live source comes at its
   * own, and without a window nothing waits. */
  const bool paced = window_shown() && !run.video.live;

  fprintf(stderr, "main: main loop entry\n");
  int status = 0;
  while (!display.done) {
    draw_view(display.screen, display.view, &run);
    if (display.overlay) {
      lock_surface(display.screen);
      draw_overlay(display.screen, display.fnt, display.view, &run, display.result);
      unlock_surface(display.screen);
    }
    SDL_Flip(display.screen);
    if (paced) SDL_Delay(5);

    WALK_STEP step = step_WALK_RUN(&run);
    if (step.status == WALK_FAILED) status = -1;
    if (step.status == WALK_ENDED && run.video.end == VIDEO_END_TIMEOUT) status = -1;
    if (step.status != WALK_FRAME || stop_requested) display.done = 1;
    if (step.cycle_ended &&
        deliver_signature(&settings, &step, display.result, sizeof display.result) < 0) {
      status = -1; /* the database failed: the run ends here */
      display.done = 1;
    }
    drain_events(&display);
  }

  close_WALK_RUN(&run);
  free_font(display.fnt);
  return status;
}
