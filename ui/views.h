/* views — the window's twelve views of the processing, and its keyboard.
 *
 * One view is drawn per frame straight into the locked window surface.
 * Keys 1-9, 0, minus and equals choose the view; "q" or closing the window
 * ends the run.
 */
#ifndef AMBULO_VIEWS_H
#define AMBULO_VIEWS_H

#include <SDL.h>

#include "sdl-font.h"
#include "walk_run.h"

enum { MAX_WALKER_NAMES = 32 };

/* The window program's own state. */
typedef struct _DISPLAY {
  SDL_Surface *screen;
  FONT *fnt;
  int view;          /* VIEW */
  int done;          /* set by "q" or the close request */
  int overlay;       /* 1: the overlay is drawn over the view ("o" toggles it) */
} DISPLAY;

/* Draws the view on the locked surface. */
void draw_view(SDL_Surface *screen, int view, WALK_RUN *run);

/* A view's key and name, e.g. "- labels". */
const char *view_name(int view);

/* What the detector is doing, in words. */
const char *gait_state_name(const WALK_RUN *run);

/* The overlay: a band across the top with the view's name, the frame number,
 * the detector's state and the last result, and, when every walker is
 * followed, each walker's box with its number and, once known, what it was
 * found to be (names[walker % MAX_WALKER_NAMES]); drawn on the locked
 * surface over the view. */
void draw_overlay(SDL_Surface *screen, const FONT *fnt, int view, const WALK_RUN *run,
                  const char *result, char (*names)[48]);

/* The view a key chooses, or -1. */
int view_for_key(SDLKey sym);

/* One window event: view keys, "o" (the overlay), "q" and the close request. */
void handle_event(DISPLAY *d, const SDL_Event *event);

/* Takes every pending event. */
void drain_events(DISPLAY *d);

#endif
