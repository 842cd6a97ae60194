/* The twelve views of the window and the keyboard. One view is drawn per
 * main-loop iteration straight into the locked window surface. */
#include "ambulo.h"
#include "sdl-2dgfx.h"

/* The label image with the tracked person's box (green while capturing, red
 * otherwise) and a cyan cross on its centre of mass. */
static void draw_label_view(DRIVER_STATE *st) {
  SDL_Surface *s = st->screen;
  draw_lbl_GS16IMAGE(st->gsimg, s);
  if (!st->ccares || st->ccares->count == 0) return;
  const CONCOM *c = &st->ccares->comps[st->largest]; /* chosen by the pipeline this frame */
  if (st->gait_cycle_state > 0)
    rectangle_draw(s, c->left, c->top, c->right, c->bottom, 0, 255, 0);
  else
    rectangle_draw(s, c->left, c->top, c->right, c->bottom, 255, 0, 0);
  const int cx = (int)c->com_x, cy = (int)c->com_y;
  hline_draw(s, cx - 3, cx + 3, cy, 0, 255, 255);
  vline_draw(s, cx, cy - 3, cy + 3, 0, 255, 255);
}

/* The current silhouette at the top-left corner, framed in yellow, on black. */
static void draw_silhouette_view(DRIVER_STATE *st) {
  SDL_Surface *s = st->screen;
  solid_rectangle_draw(s, 0, 0, s->w - 1, s->h - 1, 0, 0, 0);
  if (!st->sillimg) return;
  draw_GS16IMAGE(st->sillimg, s, 0);
  rectangle_draw(s, 0, 0, st->sillimg->w - 1, st->sillimg->h - 1, 255, 255, 0);
}

void draw_view(DRIVER_STATE *st) {
  SDL_Surface *s = st->screen;
  make_view_image(st);
  lock_surface(s);
  switch (st->dimg) {
    case 0:
      draw_BGR16IMAGE(st->srcimg, s, 6);
      break;
    case 1:
      draw_BGR16IMAGE(st->meanimg, s, 6);
      break;
    case 2:
      draw_BGR16IMAGE(st->diffimg, s, 6);
      break;
    case 3:
      draw_BGR16IMAGE(st->mdiffimg, s, 6);
      break;
    case 4:
      draw_BGR16IMAGE(st->outimg, s, 6);
      break;
    case 5:
      draw_BIT32IMAGE(st->thrimg, s);
      break;
    case 6:
      draw_BGR16IMAGE(st->rgbimg, s, 6);
      break;
    case 7:
      draw_BIT32IMAGE(st->minimg, s);
      break;
    case 8:
      draw_BIT32IMAGE(st->eroimg, s);
      break;
    case 9:
      draw_BIT32IMAGE(st->dleimg2, s);
      break;
    case 10:
      draw_label_view(st);
      break;
    case 11:
      draw_silhouette_view(st);
      break;
    default:
      break;
  }
  unlock_surface(s);
}

void handle_event(DRIVER_STATE *st, const SDL_Event *event) {
  if (event->type == SDL_QUIT) {
    st->done = 1;
    return;
  }
  if (event->type != SDL_KEYDOWN) return;
  const SDLKey sym = event->key.keysym.sym;
  if (sym >= SDLK_1 && sym <= SDLK_9)
    st->dimg = (Sint8)(sym - SDLK_1);
  else if (sym == SDLK_0)
    st->dimg = 9;
  else if (sym == SDLK_MINUS)
    st->dimg = 10;
  else if (sym == SDLK_EQUALS)
    st->dimg = 11;
  else if (sym == SDLK_q)
    st->done = 1;
}

void drain_events(DRIVER_STATE *st) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle_event(st, &event);
}
