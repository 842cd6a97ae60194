/* ambulo — command line, start-up, the main loop and shutdown.
 *
 * SDL_main reads like the program's life: check the command line, start SDL,
 * open the video and decode its first frame, open a window of that size,
 * load the font, read the settings, create the working images, then show a
 * view, decode the next frame, segment it, follow the gait and read the
 * keyboard until the video ends or the user quits; release everything.
 */
#include "ambulo.h"

#include <cstdlib>
#include <cstring>

#include "videowrapper.h"

void init_DRIVER_STATE(DRIVER_STATE *st) {
  memset(st, 0, sizeof *st);
  st->mode = MODE_NONE;
  st->chroma = 1;
  st->mradius = 4;
  st->dimg = 0;
  st->gait_cycle_state = 0;
  st->old_width = -1;
  st->min_width = 10000;
  st->max_width = -1;
}

void display_helpmsg(void) {
  puts("ambulo");
  puts("ambulo add subjectID filename");
  puts("ambulo classify filename");
  exit(0);
}

int parse_command_line(DRIVER_STATE *st, int argc, char **argv) {
  if (argc <= 1) return 0;
  if (strcmp(argv[1], "add") == 0) {
    st->mode = MODE_ADD;
    if (argc != 4 || sscanf(argv[2], "%d", &st->subjectID) != 1) return 0;
    st->sourcefile = argv[3];
    return 1;
  }
  if (strcmp(argv[1], "classify") == 0) {
    st->mode = MODE_CLASSIFY;
    if (argc != 3) return 0;
    st->sourcefile = argv[2];
    return 1;
  }
  return 0;
}

/* The morphology is defined for radii 0..31 only. */
static Sint8 clamp_radius(Sint8 r) {
  Sint8 c = r < 0 ? 0 : (r > 31 ? 31 : r);
  if (c != r)
    fprintf(stderr, "settings.txt: morphradius %d is outside 0..31, using %d\n", (int)r, (int)c);
  return c;
}

void scan_settings(FILE *f, Sint8 *mradius, Sint8 *chroma) {
  char outfile[32];
  int px;
  for (;;) {
    int n = fscanf(f, "%20s %d", outfile, &px);
    if (n == EOF || ferror(f)) break;
    if (n != 2) continue; /* a key without a number: the next token is the next key */
    fprintf(stderr, "%20s %d\n", outfile, px);
    if (strcmp(outfile, "morphradius") == 0) *mradius = clamp_radius((Sint8)px);
    if (strcmp(outfile, "chromakeying") == 0) *chroma = (Sint8)px;
  }
}

void read_settings(DRIVER_STATE *st) {
  FILE *f = fopen("settings.txt", "r");
  if (!f) {
    perror("could not open settings.txt");
    return;
  }
  fprintf(stderr, "opening settings\n");
  scan_settings(f, &st->mradius, &st->chroma);
  fclose(f);
}

int create_working_images(DRIVER_STATE *st, Uint16 w, Uint16 h) {
  st->meanimg = create_BGR16IMAGE(w, h);
  st->diffimg = create_BGR16IMAGE(w, h);
  st->mdiffimg = create_BGR16IMAGE(w, h);
  st->outimg = create_BGR16IMAGE(w, h);
  st->thrimg = create_BIT32IMAGE(w, h);
  st->eroimg = create_BIT32IMAGE(w, h);
  st->dleimg = create_BIT32IMAGE(w, h);
  st->eroimg2 = create_BIT32IMAGE(w, h);
  st->dleimg2 = create_BIT32IMAGE(w, h);
  st->rgbimg = create_BGR16IMAGE(w, h);
  st->minimg = create_BIT32IMAGE(w, h);
  st->keyimg = create_BIT32IMAGE(w, h);
  st->ccares = create_CCAOBJS(100);
  return st->meanimg && st->diffimg && st->mdiffimg && st->outimg && st->thrimg && st->eroimg &&
         st->dleimg && st->eroimg2 && st->dleimg2 && st->rgbimg && st->minimg && st->keyimg &&
         st->ccares;
}

void free_working_images(DRIVER_STATE *st) {
  free_BGR16IMAGE(st->srcimg);
  free_BGR16IMAGE(st->meanimg);
  free_BGR16IMAGE(st->diffimg);
  free_BGR16IMAGE(st->mdiffimg);
  free_BGR16IMAGE(st->outimg);
  free_BGR16IMAGE(st->rgbimg);
  free_BIT32IMAGE(st->thrimg);
  free_BIT32IMAGE(st->keyimg);
  free_BIT32IMAGE(st->minimg);
  free_BIT32IMAGE(st->eroimg);
  free_BIT32IMAGE(st->dleimg);
  free_BIT32IMAGE(st->eroimg2);
  free_BIT32IMAGE(st->dleimg2);
  free_GS16IMAGE(st->gsimg);
  free_GS16IMAGE(st->sillimg);
  free_GS16IMAGE(st->sigimg);
  free_GS16IMAGE(st->csigimg);
  free_GS16IMAGE(st->nsigimg);
  /* The component table would otherwise live to process end; releasing it
   * here keeps leak checks meaningful. */
  free_CCAOBJS(st->ccares);
  st->srcimg = st->meanimg = st->diffimg = st->mdiffimg = st->outimg = st->rgbimg = nullptr;
  st->thrimg = st->keyimg = st->minimg = st->eroimg = st->dleimg = st->eroimg2 = st->dleimg2 =
      nullptr;
  st->gsimg = st->sillimg = st->sigimg = st->csigimg = st->nsigimg = nullptr;
  st->ccares = nullptr;
}

static void free_font(FONT *fnt) {
  SDL_FreeSurface(fnt->bitmap);
  free(fnt);
}

int SDL_main(int argc, char **argv) {
  DRIVER_STATE st;
  init_DRIVER_STATE(&st);
  if (!parse_command_line(&st, argc, argv)) display_helpmsg();

  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    fprintf(stderr, "init_display: Unable to init SDL: %s\n", SDL_GetError());
    exit(1);
  }
  atexit(SDL_Quit);

  VIDEO_HANDLE vid;
  init_video_input(&vid, st.sourcefile);
  st.srcimg = next_frame(&vid);
  if (!st.srcimg) {
    fprintf(stderr, "ambulo: no picture could be decoded from \"%s\"\n", st.sourcefile);
    destroy_video_input(&vid);
    exit(-1);
  }
  const Uint16 w = st.srcimg->w, h = st.srcimg->h;

  /* 32 bits a pixel: every drawing operation and the font need 4-byte pixels. */
  st.screen = SDL_SetVideoMode(w, h, 32, SDL_HWSURFACE);
  if (!st.screen) {
    fprintf(stderr, "main: Unable to init display: %s\n", SDL_GetError());
    exit(1);
  }
  SDL_WM_SetCaption("Pedana", "Vantaro Demo");

  st.fnt = load_font("font1.bmp");
  if (!st.fnt) {
    fprintf(stderr, "Could not load font1.bmp\n");
    /* The first frame and the video would otherwise be lost on return. */
    free_BGR16IMAGE(st.srcimg);
    destroy_video_input(&vid);
    return -1;
  }

  read_settings(&st);

  if (!create_working_images(&st, w, h)) {
    fprintf(stderr, "main: could not create the working images\n");
    free_working_images(&st);
    free_font(st.fnt);
    destroy_video_input(&vid);
    return -1;
  }
  memcpy(st.meanimg->bgr, st.srcimg->bgr, (size_t)w * h * 3 * sizeof(Sint16));

  fprintf(stderr, "main: main loop entry\n");
  st.done = 0;
  while (!st.done) {
    draw_view(&st);
    SDL_Flip(st.screen);
    SDL_Delay(5);

    free_BGR16IMAGE(st.srcimg);
    st.srcimg = next_frame(&vid);
    if (!st.srcimg) {
      st.done = 1;
    } else {
      run_pipeline(&st);
      gait_step(&st);
    }
    drain_events(&st);
  }

  free_working_images(&st);
  free_font(st.fnt);
  destroy_video_input(&vid);
  return 0;
}
