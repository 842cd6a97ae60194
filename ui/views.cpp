/* views — what each view draws, and the keyboard. */
#include "views.h"

#include <cstdio>

#include "image_draw.h"
#include "sdl-2dgfx.h"

/* The label image with the tracked person's box (green while capturing, red
 * otherwise) and a cyan cross on its centre of mass. */
static void draw_label_view(SDL_Surface *s, const WALK_RUN *run) {
  // The label image is drawn even when nothing is tracked; a negative largest must return before
  // it is used as an index into comps.
  const SEGMENTATION *seg = &run->seg;
  draw_lbl_GS16IMAGE(seg->labels, s);
  if (seg->largest < 0) return;
  const CONCOM *c = &seg->components->comps[seg->largest];
  if (capturing_FOLLOWER(&run->follower, seg))
    rectangle_draw(s, c->left, c->top, c->right, c->bottom, 0, 255, 0);
  else
    rectangle_draw(s, c->left, c->top, c->right, c->bottom, 255, 0, 0);
  // The casts drop the fraction: a centre at 120.8, 64.3 puts the cross at column 120, row 64,
  // with arms from 117 to 123 and from 61 to 67.
  const int cx = (int)c->com_x, cy = (int)c->com_y;
  hline_draw(s, cx - 3, cx + 3, cy, 0, 255, 255);
  vline_draw(s, cx, cy - 3, cy + 3, 0, 255, 255);
}

/* The current silhouette at the top-left corner, framed in yellow, on black. */
static void draw_silhouette_view(SDL_Surface *s, const GS16IMAGE *silhouette) {
  // The silhouette covers only its own width and height, so the whole surface is cleared first;
  // otherwise the last picture would show around it, or in its place when silhouette is null.
  solid_rectangle_draw(s, 0, 0, s->w - 1, s->h - 1, 0, 0, 0);
  if (!silhouette) return;
  draw_GS16IMAGE(silhouette, s, 0);
  rectangle_draw(s, 0, 0, silhouette->w - 1, silhouette->h - 1, 255, 255, 0);
}

// Without a current frame the surface is neither locked nor changed. Past lock_surface there must
// be no early return: the cases leave by break, an unknown view included, so that unlock_surface
// is reached.
void draw_view(SDL_Surface *s, int view, WALK_RUN *run) {
  SEGMENTATION *seg = &run->seg;
  const BGR16IMAGE *frame = current_frame(run);
  if (!frame) return;
  // Must come before the switch, which reads the images held in seg; it is told the view so that
  // it can serve the one about to be drawn.
  make_view_image(seg, frame, view, &run->config.segment);
  lock_surface(s);
  switch (view) {
    case VIEW_FRAME:
      draw_BGR16IMAGE(frame, s, 6);
      break;
    case VIEW_BACKGROUND:
      draw_BGR16IMAGE(seg->background, s, 6);
      break;
    case VIEW_DIFFERENCE:
      draw_BGR16IMAGE(seg->difference, s, 6);
      break;
    case VIEW_MEAN_DIFFERENCE:
      draw_BGR16IMAGE(seg->mean_difference, s, 6);
      break;
    case VIEW_EXCESS:
      draw_BGR16IMAGE(seg->excess, s, 6);
      break;
    case VIEW_MOTION:
      draw_BIT32IMAGE(seg->motion_mask, s);
      break;
    case VIEW_KEYED:
      draw_BGR16IMAGE(seg->keyed, s, 6);
      break;
    case VIEW_FOREGROUND:
      draw_BIT32IMAGE(seg->foreground_mask, s);
      break;
    case VIEW_CLOSED:
      draw_BIT32IMAGE(seg->closed_mask, s);
      break;
    case VIEW_FINAL:
      draw_BIT32IMAGE(seg->final_mask, s);
      break;
    case VIEW_LABELS:
      draw_label_view(s, run);
      break;
    case VIEW_SILHOUETTE:
      draw_silhouette_view(s, silhouette_FOLLOWER(&run->follower));
      break;
    default:
      break;
  }
  unlock_surface(s);
}

const char *view_name(int view) {
  // Indexed by view, so the order must be that of VIEW. If VIEW_COUNT grows without a name here,
  // the new entry is a null pointer that the range check below lets through.
  static const char *const kNames[VIEW_COUNT] = {
      "1 frame",          "2 background", "3 difference",  "4 mean difference",
      "5 squared excess", "6 motion",     "7 keyed frame", "8 foreground",
      "9 closed",         "0 final mask", "- labels",      "= silhouette"};
  return view >= 0 && view < VIEW_COUNT ? kNames[view] : "?";
}

const char *gait_state_name(const WALK_RUN *run) { return state_FOLLOWER(&run->follower, &run->seg); }

/* Each walker's box, its number and what it was found to be. */
static void draw_walkers(SDL_Surface *s, const FONT *fnt, const WALK_RUN *run, char (*names)[48]) {
  SHOWN_WALKER shown[MAX_TRACKS];
  const int n = shown_FOLLOWER(&run->follower, shown, MAX_TRACKS);
  for (int i = 0; i < n; i++) {
    const CONCOM &b = shown[i].box;
    if (shown[i].capturing)
      rectangle_draw(s, b.left, b.top, b.right, b.bottom, 255, 220, 60);
    else
      rectangle_draw(s, b.left, b.top, b.right, b.bottom, 255, 255, 255);
    char label[64];
    // Walkers share a name slot when their numbers differ by MAX_WALKER_NAMES: 1 and 33 both read
    // names[1]. Whoever fills names must use the same remainder.
    const char *name = names ? names[shown[i].id % MAX_WALKER_NAMES] : "";
    snprintf(label, sizeof label, "%d %s", shown[i].id, name);
    // The label sits above the box where a line fits, else it starts at the box's top row. With
    // font rows 0 to 11, a box top of 40 gives y = 26, while a top of 15 or less keeps y at the
    // top itself.
    const int y = b.top > fnt->bottom - fnt->top + 4 ? b.top - (fnt->bottom - fnt->top + 3) : b.top;
    draw_string(s, fnt, label, b.left, y, 0, 0, 255, 255, 255);
  }
}

void draw_overlay(SDL_Surface *s, const FONT *fnt, int view, const WALK_RUN *run,
                  const char *result, char (*names)[48]) {
  if (!fnt) return;
  // Drawn before the band, which then covers boxes and labels reaching into the top rows and keeps
  // the status text readable.
  draw_walkers(s, fnt, run, names);
  char text[256];
  snprintf(text, sizeof text, "%s   frame %ld   %s%s%s", view_name(view), run->frames,
           gait_state_name(run), result && *result ? "   " : "", result ? result : "");
  // The font rows are inclusive, hence the + 1: rows 0 to 11 make a height of 12 and a band down
  // to row 17, with the text starting at row 3.
  const int height = fnt->bottom - fnt->top + 1;
  solid_rectangle_draw(s, 0, 0, s->w - 1, height + 5, 0, 0, 0);
  if (capturing_FOLLOWER(&run->follower, &run->seg))
    draw_string(s, fnt, text, 4, 3, 0, 0, 255, 220, 60);
  else
    draw_string(s, fnt, text, 4, 3, 0, 0, 255, 255, 255);
}

int view_for_key(SDLKey sym) {
  // SDLK_3 gives VIEW_FRAME + 2, so the nine views from VIEW_FRAME must stay consecutive and in
  // key order.
  if (sym >= SDLK_1 && sym <= SDLK_9) return VIEW_FRAME + (sym - SDLK_1);
  switch (sym) {
    case SDLK_0:
      return VIEW_FINAL;
    case SDLK_MINUS:
      return VIEW_LABELS;
    case SDLK_EQUALS:
      return VIEW_SILHOUETTE;
    default:
      return -1;
  }
}

void handle_event(DISPLAY *d, const SDL_Event *event) {
  if (event->type == SDL_QUIT) {
    d->done = 1;
    return;
  }
  // Only presses count; acting on the release too would toggle the overlay straight back.
  if (event->type != SDL_KEYDOWN) return;
  const SDLKey sym = event->key.keysym.sym;
  const int view = view_for_key(sym);
  if (view >= 0)
    d->view = view;
  else if (sym == SDLK_o)
    d->overlay = !d->overlay;
  else if (sym == SDLK_q)
    d->done = 1;
}

// Polls without waiting, and goes on until the queue is empty even once done is set.
void drain_events(DISPLAY *d) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle_event(d, &event);
}
