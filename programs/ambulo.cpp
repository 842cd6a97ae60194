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
#include <vector>

#include "avdb.h"
#include "sdl-2dgfx.h"
#include "sdl-font.h"
#include "settings.h"
#include "views.h"
#include "enrolment.h"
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

/* Classifies one walker's signature, printing the lines; its outcome in
 * words goes to text. Returns 1 when it was classified (named or found
 * unknown), 0 when nobody is enrolled, -1 when the database failed. */
static int classify_result(const SETTINGS *s, const SIGNATURE *sig, char *text, size_t size) {
  AVDB_OPTIONS options = reject_options_AVDB(s->mirror, s->reject, s->rejectsteps, s->rejectratio,
                                             s->clearfrom, sig->step_distance);
  options.row_slack = s->rowslack;
  AVDB_VERDICT v;
  const int status = classify_AVDB_ITEM_at(nullptr, sig->image, sig->anchor_x, sig->anchor_y,
                                           &options, stdout, &v);
  if (status < 0) return status;
  if (v.subject < 0)
    snprintf(text, size, "nobody enrolled");
  else if (v.unknown)
    snprintf(text, size, "unknown");
  else
    snprintf(text, size, "subject %d, %d of %d votes", v.subject, winner_votes(&v), v.kept);
  return v.subject >= 0;
}

/* Enrols one walker's signature under subject. Returns -1 when the database
 * failed. */
static int enrol_result(const SETTINGS *s, const SIGNATURE *sig, int subject, char *text,
                        size_t size) {
  const int status =
      add_AVDB_ITEM(sig->image, sig->anchor_x, sig->anchor_y, s->sourcefile, subject);
  if (status == 0) snprintf(text, size, "enrolled as %d", subject);
  return status;
}

/* The results of a run: enrolled or classified as they come, or, when a
 * file is enrolled with every walker followed, kept until the end, when the
 * number of people seen decides (the subject number belongs to one). */
struct Results {
  const SETTINGS *s;
  bool deferred = false;
  std::vector<WALK_RESULT> pending;
  char names[MAX_WALKER_NAMES][48] = {}; /* what each walker was found to be, by number */
  char *last;                            /* the last outcome, for the overlay */
  size_t last_size;
  int done = 0;                  /* walkers stored or classified */
  const char *why_not = nullptr; /* the last walker's reason for giving no signature */
  bool nobody_enrolled = false;  /* a classification found the database empty */

  char *name_of(int walker) { return names[walker % MAX_WALKER_NAMES]; }

  /* Returns -1 when the database failed. */
  int take(WALK_RESULT *r) {
    if (deferred) {
      pending.push_back(*r);
      r->signature.image = nullptr; /* kept until the end */
      if (pending.back().signature.image)
        snprintf(name_of(r->walker), sizeof names[0], "measured");
      else if (s->emptystatus == 0) /* the end gives the reason otherwise */
        fprintf(stderr, "ambulo: %s; nothing stored or classified\n", r->why_not);
      return 0;
    }
    if (!r->signature.image) {
      fprintf(stderr, "ambulo: %s; nothing stored or classified\n", r->why_not);
      snprintf(last, last_size, "%s", r->why_not);
      why_not = r->why_not;
      return 0;
    }
    int status;
    if (s->mode == MODE_ADD) {
      status = enrol_result(s, &r->signature, s->subjectID, last, last_size);
      done += status == 0;
    } else {
      status = classify_result(s, &r->signature, last, last_size);
      done += status > 0;
      nobody_enrolled |= status == 0;
    }
    snprintf(name_of(r->walker), sizeof names[0], "%s", last);
    return status < 0 ? status : 0;
  }

  /* At the end of a deferred run: decide_ENROLMENT decides. Returns -1 when
   * the database failed. */
  int finish(int people) {
    if (!deferred) return 0;
    ENROLMENT e;
    decide_ENROLMENT(pending.data(), (int)pending.size(), people, s->subjectID, s, &e);
    int status = 0;
    if (e.stores == 0 && (s->emptystatus != 0 || people > 1))
      fprintf(stderr, "ambulo: %s\n", e.why_not);
    for (int i = 0; i < e.stores && status == 0; i++) {
      const WALK_RESULT &r = pending[e.result[i]];
      if (e.stores > 1)
        fprintf(stderr, "ambulo: walker %d enrolled as subject %d\n", r.walker, e.subject[i]);
      status = enrol_result(s, &r.signature, e.subject[i], last, last_size);
      done += status == 0;
    }
    for (WALK_RESULT &r : pending) free_SIGNATURE(&r.signature);
    pending.clear();
    return status;
  }

  /* After a run that stored or classified nobody (with "emptystatus" not 0):
   * the one line that says why. A deferred enrolment has said it already. */
  void say_why_none(int people) {
    if (deferred || done > 0 || s->emptystatus == 0) return;
    const char *why = nobody_enrolled ? "nobody is enrolled in avdb.bin"
                      : why_not       ? why_not
                      : people == 0   ? "nobody walked in view"
                                      : "no gait cycle";
    fprintf(stderr, "ambulo: %s; %s\n", why,
            s->mode == MODE_ADD ? "nothing stored" : "nobody classified");
  }
};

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
  display.screen = SDL_SetVideoMode(run.picture->w, run.picture->h, 32, SDL_HWSURFACE);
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
   * own, and without a window nothing is drawn and nothing waits. */
  const bool shown = window_shown(), paced = shown && !run.video.live;
  /* Without a window nobody looks at the running averages between frames,
   * so the decoding thread may sweep its share of the next frame's rows. */
  if (!shown) share_sweep_WALK_RUN(&run);

  Results results;
  results.s = &settings;
  results.last = display.result;
  results.last_size = sizeof display.result;
  display.names = results.names;
  /* A file enrolled with every walker followed: the number of people seen
   * decides at the end. */
  results.deferred = settings.mode == MODE_ADD && settings.tracks == 1 && !run.video.live;

  fprintf(stderr, "main: main loop entry\n");
  int status = 0;
  while (!display.done) {
    if (shown) { /* nobody would see a view drawn for the dummy driver */
      draw_view(display.screen, display.view, &run);
      if (display.overlay) {
        lock_surface(display.screen);
        draw_overlay(display.screen, display.fnt, display.view, &run, display.result,
                     display.names);
        unlock_surface(display.screen);
      }
      SDL_Flip(display.screen);
    }
    if (paced) SDL_Delay(5);

    WALK_STEP step = step_WALK_RUN(&run);
    if (step.status == WALK_FAILED) status = -1;
    if (step.status == WALK_ENDED && run.video.end == VIDEO_END_TIMEOUT) status = -1;
    if (step.status != WALK_FRAME || stop_requested) display.done = 1;
    for (int i = 0; i < step.results && status == 0; i++) {
      if (results.take(&step.result[i]) < 0) {
        status = -1; /* the database failed: the run ends here */
        display.done = 1;
      }
    }
    free_WALK_STEP(&step);
    drain_events(&display);
  }
  if (status == 0 && results.finish(run.follower.people) < 0) status = -1;
  /* A run that stored or classified nobody says so, in its status too. */
  if (status == 0 && results.done == 0 && settings.emptystatus != 0) {
    results.say_why_none(run.follower.people);
    status = settings.emptystatus;
  }

  close_WALK_RUN(&run);
  free_font(display.fnt);
  return status;
}
