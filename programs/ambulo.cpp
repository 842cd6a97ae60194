/* ambulo — command line, start-up, the main loop and shutdown.
 *
 * SDL_main reads like the program's life: read the settings, check the
 * command line, start SDL, open the source and decode its first frame, open
 * a window of that size, load the font; then, frame by frame, show the
 * chosen view, take the next frame through the segmentation and the
 * follower, enrol or classify each walker's signature as it comes, and read
 * the keyboard, until the source ends or the user quits; release everything.
 *
 * The settings are read first, so that the run's rules are settled before
 * anything is opened; what the original program wrote while reading them
 * ("opening settings", every pair) is written where it wrote it, after the
 * font, and only with "verbose 1" (which "original 1" gives).
 */
#include "ambulo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line.h"
#include "config.h"
#include "gallery_commands.h"
#include "help.h"
#include "sdl-2dgfx.h"
#include "sdl-font.h"
#include "settings.h"
#include "frame_source.h"
#include "views.h"
#include "walk_run.h"
#include "walker_results.h"

static void free_font(FONT *fnt) {
  if (!fnt) return;
  SDL_FreeSurface(fnt->bitmap);
  free(fnt);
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

/* Whether path is a regular file that can be read. */
static bool readable_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

/* The folder the running program is in; "" when it cannot be told. */
static std::string program_folder(void) {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  std::string path = buf;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

/* Where the font is: the working folder's font1.bmp when it has one
 * (whatever it is: a broken one is reported, not passed over); else (not
 * under "original 1", which looked in the working folder only) the one
 * beside the program, else the one in the installed data folder
 * (share/ambulo beside the program's bin). The working folder's name when
 * none is there, with the places looked in, in words, in *looked. */
static std::string font_path(const CONFIG *c, std::string *looked) {
  const std::string here = "font1.bmp";
  struct stat st;
  if (lstat(here.c_str(), &st) == 0 || errno != ENOENT || c->original) return here;
  const std::string folder = program_folder();
  if (folder.empty()) return here;
  const std::string beside = folder + "/font1.bmp";
  const std::string installed = folder + "/../share/ambulo/font1.bmp";
  for (const std::string &p : {beside, installed})
    if (readable_file(p)) return p;
  *looked = "the working folder, " + folder + " and " + folder + "/../share/ambulo";
  return here;
}

/* Opens the window at the first frame's size, titled, and loads the font.
 * Returns 0; -1 when the font cannot be loaded; ends the process with
 * status 1 when the window cannot be opened. */
static int open_window(DISPLAY *display, WALK_RUN *run, const CONFIG *c) {
  /* 32 bits a pixel: every drawing operation and the font need 4-byte pixels. */
  display->screen = SDL_SetVideoMode(run->w, run->h, 32, SDL_HWSURFACE);
  if (!display->screen) {
    fprintf(stderr, "main: Unable to init display: %s\n", SDL_GetError());
    close_WALK_RUN(run);
    exit(1);
  }
  SDL_WM_SetCaption("Pedana", "Vantaro Demo");
  std::string looked;
  const std::string font = font_path(c, &looked);
  display->fnt = load_font(font.c_str());
  if (!display->fnt) {
    fprintf(stderr, "Could not load font1.bmp\n");
    if (!looked.empty()) fprintf(stderr, "ambulo: font1.bmp is in none of %s\n", looked.c_str());
    close_WALK_RUN(run);
    return -1;
  }
  return 0;
}

/* The current view and the overlay, shown. */
static void show(DISPLAY *display, WALK_RUN *run, WALKER_RESULTS *results) {
  draw_view(display->screen, display->view, run);
  if (display->overlay) {
    lock_surface(display->screen);
    draw_overlay(display->screen, display->fnt, display->view, run, results->last,
                 results->names);
    unlock_surface(display->screen);
  }
  SDL_Flip(display->screen);
}

/* The line that ends a damaged file's run: nothing stored, or nobody (more)
 * classified; classified walkers' answers, printed as they left before the
 * damage was found, stand as printed. */
static void say_damaged(const COMMAND_LINE *command, int classified) {
  char done[96] = "nobody classified";
  if (command->mode == MODE_ADD)
    snprintf(done, sizeof done, "nothing stored");
  else if (classified > 0)
    snprintf(done, sizeof done, "nobody classified after the %d answer%s above", classified,
             classified == 1 ? "" : "s");
  fprintf(stderr, "ambulo: \"%s\" is damaged; %s (\"keepdamaged 1\" keeps what could be read)\n",
          command->sourcefile, done);
}

/* The main loop, frame by frame, until the source ends, a key or a signal
 * stops it, or the database fails. Returns 0, or -1 when the run failed. */
static int play(DISPLAY *display, WALK_RUN *run, WALKER_RESULTS *results, const CONFIG *c) {
  /* A file is shown at a steady pace in a window; a live source comes at its
   * own, and without a window nothing is drawn and nothing waits. */
  const bool shown = window_shown(), paced = shown && !run->live;
  /* Without a window nobody looks at the running averages between frames,
   * so the decoding thread may sweep its share of the next frame's rows. */
  if (!shown) share_sweep_WALK_RUN(run);
  if (c->verbose) fprintf(stderr, "main: main loop entry\n");
  int status = 0;
  while (!display->done) {
    if (shown) show(display, run, results); /* the dummy driver would show nobody */
    /* Silhouettes are shown at their frame rate ("fps"); a video as it always was. */
    if (paced) SDL_Delay(run->silhouettes ? 1000 / run->config.fps : 5);
    WALK_STEP step = step_WALK_RUN(run);
    if (step.status == WALK_FAILED) status = -1;
    if (step.status == WALK_ENDED && run->end == VIDEO_END_TIMEOUT) status = -1;
    /* A damaged file or folder stores nothing, classifies nobody still in
     * view, and fails the run, unless what could be read is to be kept. */
    if (step.status == WALK_ENDED && run->end == VIDEO_END_DAMAGED && !run->config.keep_damaged) {
      say_damaged(results->command, results->done);
      status = -1;
    }
    if (step.status != WALK_FRAME || stop_requested || results->stopped_walker) display->done = 1;
    for (int i = 0; i < step.results && status == 0; i++) {
      if (results->take(&step.result[i]) < 0) {
        status = -1; /* the database failed: the run ends here */
        display->done = 1;
      }
    }
    free_WALK_STEP(&step);
    drain_events(display);
  }
  return status;
}

/* The command line judged: the original program's forms under "original 1",
 * this program's otherwise; --help and --version answered here. Returns
 * -1 to go on, else the status to end with. */
static int judge_command_line(COMMAND_LINE *command, int argc, char **argv, CONFIG *config,
                              SETTINGS_READING *settings) {
  if (settings->original) {
    if (asks_for_settings(argc, argv)) {
      command->mode = MODE_SETTINGS;
      return -1;
    }
    if (!parse_command_line(command, argc, argv)) display_helpmsg();
    return -1;
  }
  if (!parse_arguments(command, argc, argv)) {
    fprintf(stderr, "ambulo: %s\n", command->error);
    write_usage(&AMBULO_HELP, stderr);
    return 2;
  }
  if (command->mode == MODE_HELP) {
    write_help(&AMBULO_HELP, stdout);
    return 0;
  }
  if (command->mode == MODE_VERSION) {
    write_version(&AMBULO_HELP, stdout);
    return 0;
  }
  if (command->verbose) give_setting(config, settings, "verbose", 1, SETTING_FROM::COMMAND_LINE);
  return -1;
}

int SDL_main(int argc, char **argv) {
  /* The settings first: they decide how the command line is judged, and
   * every rule of the run is settled before its source is opened. */
  CONFIG config;
  SETTINGS_READING settings;
  read_settings(&config, &settings);
  COMMAND_LINE command;
  const int judged = judge_command_line(&command, argc, argv, &config, &settings);
  if (judged >= 0) return judged;
  /* The database's own commands need no video, window or settings. */
  if (command.mode == MODE_LIST || command.mode == MODE_REMOVE || command.mode == MODE_REPAIR)
    return run_gallery_command(&command);
  fputs(settings.problems.c_str(), stderr);
  if (command.mode == MODE_SETTINGS) {
    fputs(describe_settings(&settings).c_str(), stdout);
    return settings.refused ? -1 : 0;
  }
  if (settings.refused) {
    fprintf(stderr, "ambulo: settings.txt refused; nothing run\n");
    return -1;
  }
  if (!config.verbose) quiet_FRAME_SOURCES(); /* no description of the source */

  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    fprintf(stderr, "init_display: Unable to init SDL: %s\n", SDL_GetError());
    exit(1);
  }
  atexit(SDL_Quit);
  catch_stop_signals();

  /* Signatures are compared through projection.bin when there is one, and
   * shaped as it was learned on, when enrolled too. */
  PROJECTION *projection = nullptr;
  std::string why;
  if (load_match_PROJECTION(&config.match, &projection, &why) < 0) {
    fprintf(stderr, "ambulo: %s\n", why.c_str());
    return -1;
  }
  config.follow.projected = projection != nullptr;

  /* The decoding of the next frame overlaps the work on this one. */
  VIDEO_OPTIONS video;
  default_VIDEO_OPTIONS(&video);
  video.timeout_s = config.timeout_s;
  video.queue = 1;
  video.stop = &stop_requested;
  WALK_RUN run;
  if (open_WALK_RUN(&run, command.sourcefile, &config, config.verbose ? stderr : nullptr, &video) <
      0) {
    free_PROJECTION(projection);
    exit(run.end == VIDEO_END_STOP ? 0 : -1);
  }
  DISPLAY display = {};
  if (open_window(&display, &run, &config) < 0) {
    free_PROJECTION(projection);
    return -1;
  }
  if (config.verbose) fputs(settings.said.c_str(), stderr); /* where the original read them */
  display.overlay = config.overlay;
  config.match.silhouettes = run.silhouettes != 0;

  /* A file enrolled with every walker followed: the number of people seen
   * decides at the end. Any other file's enrolments wait for its end too,
   * unless a damaged file is to give what could be read: a damage found on
   * the way stores nothing. (Classifications are printed as walkers leave.) */
  WALKER_RESULTS results(&config, &command,
                         command.mode == MODE_ADD &&
                             config.follow.follow == FOLLOW::EVERY_WALKER && !run.live);
  results.held = command.mode == MODE_ADD && !results.deferred && !run.live && !config.keep_damaged;
  results.projection = projection;
  results.fps = frame_rate_WALK_RUN(&run);
  if (projection) {
    const PROJECTION_INFO *i = info_PROJECTION(projection);
    fprintf(stderr, "ambulo: comparing through %s (%d bands x %d dimensions, learned on %d people)\n",
            PROJECTION_FILE, i->bands, i->dims, i->people);
  }
  results.stop = &stop_requested;
  int status = play(&display, &run, &results, &config);
  if (status == 0 && results.finish(run.follower.people) < 0) status = -1;
  if (results.stopped_walker && results.done > 0 && config.empty_status != 0)
    fprintf(stderr, "ambulo: stopped while walker %d was being classified; it was not classified\n",
            results.stopped_walker);
  /* A run that stored or classified nobody says so, in its status too. */
  if (status == 0 && results.done == 0 && config.empty_status != 0) {
    results.say_why_none(run.follower.people);
    status = config.empty_status;
  }
  close_WALK_RUN(&run);
  free_font(display.fnt);
  free_PROJECTION(projection);
  return status;
}
