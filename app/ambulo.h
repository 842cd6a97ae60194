/* ambulo — the application driver: command line, settings, the main loop,
 * the per-frame segmentation pipeline, the gait-cycle detector with its
 * signature capture, and the views.
 *
 * All working state sits in one DRIVER_STATE held as a local of SDL_main;
 * the per-frame steps are plain functions over it, so tests can run them on
 * frames without a window.
 */
#ifndef AMBULO_AMBULO_H
#define AMBULO_AMBULO_H

#include <cstdio>
#include <SDL.h>

#include "bgr16.h"
#include "bit32.h"
#include "cca.h"
#include "gs16.h"
#include "sdl-font.h"

enum { MODE_NONE = 0, MODE_ADD = 1, MODE_CLASSIFY = 2 };

typedef struct _DRIVER_STATE {
  int mode;         /* MODE_ADD or MODE_CLASSIFY */
  char *sourcefile; /* the video; also the enrolled signature's name */
  int subjectID;
  Sint8 chroma;  /* exactly 1: key out the backdrop colour */
  Sint8 mradius; /* radius of the closing and opening */
  Sint8 dimg;    /* selected view, 0..11 */
  int done;

  /* gait-cycle detector */
  Sint8 gait_cycle_state;
  Sint16 old_width, min_width, max_width;
  Sint16 compos_x, compos_y; /* anchor point of the signature */

  /* working images, all of the first frame's size unless noted */
  BGR16IMAGE *srcimg, *meanimg, *diffimg, *mdiffimg, *outimg, *rgbimg;
  BIT32IMAGE *thrimg, *keyimg, *minimg, *dleimg, *eroimg, *eroimg2, *dleimg2;
  GS16IMAGE *gsimg;            /* label image, replaced every frame */
  GS16IMAGE *sillimg, *sigimg; /* silhouette and signature, from the first capture frame */
  GS16IMAGE *csigimg, *nsigimg;
  CCAOBJS *ccares;
  int largest; /* index of the largest component, this frame */

  SDL_Surface *screen;
  FONT *fnt;
} DRIVER_STATE;

/* Start-up pieces. */
void init_DRIVER_STATE(DRIVER_STATE *st);
[[noreturn]] void display_helpmsg(void);
/* Parses argv into st (mode, subjectID, sourcefile); 0 when the command line
 * is not one of the two accepted forms. */
int parse_command_line(DRIVER_STATE *st, int argc, char **argv);
/* Reads key/value pairs from f into mradius and chroma, echoing each pair. */
void scan_settings(FILE *f, Sint8 *mradius, Sint8 *chroma);
/* Opens "settings.txt" (if there is one) and scans it. */
void read_settings(DRIVER_STATE *st);
/* Creates the working images and the component table for w x h frames;
 * 0 when any creation failed (the creation functions have said why). */
int create_working_images(DRIVER_STATE *st, Uint16 w, Uint16 h);
void free_working_images(DRIVER_STATE *st);

/* Per frame: segmentation of st->srcimg, then the gait step. */
void run_pipeline(DRIVER_STATE *st);
/* The colour part of the segmentation: background, differences, motion mask
 * and key colour. Leaves meanimg, mdiffimg, thrimg and minimg as the
 * separate image operations would; diffimg, outimg and rgbimg, which only
 * views show, are made by make_view_image when their view is drawn, and
 * keyimg, which nothing shows, is not written. (Where a working image is
 * missing it falls back to the separate operations, which write them all.) */
void segment_colour(DRIVER_STATE *st);
/* Makes the image view st->dimg shows if the colour sweep leaves it out:
 * diffimg for view 2, diffimg and outimg for view 4, rgbimg for view 6
 * (only when keying is on; otherwise it stays black). */
void make_view_image(DRIVER_STATE *st);
/* Its per-sample part on n samples: the background, difference, mean
 * difference and squared excess of iir_BGR16IMAGE (254, 2, 8),
 * abssub_BGR16IMAGE, iir_BGR16IMAGE (254, 3, 8), sub_BGR16IMAGE and
 * sqr_BGR16IMAGE in turn. difference_samples uses the vector unit where
 * there is one; difference_samples_scalar is the plain loop, with the same
 * results. */
void difference_samples(const Sint16 *src, Sint16 *mean, Sint16 *diff, Sint16 *mdiff, Sint16 *out,
                        size_t n);
void difference_samples_scalar(const Sint16 *src, Sint16 *mean, Sint16 *diff, Sint16 *mdiff,
                               Sint16 *out, size_t n);
/* The vector paths one by one, so tests can check each: eight samples at a
 * time (SSE2), sixteen (AVX2, where the processor has it; otherwise the
 * eight-sample path). */
void difference_samples_sse2(const Sint16 *src, Sint16 *mean, Sint16 *diff, Sint16 *mdiff,
                             Sint16 *out, size_t n);
void difference_samples_avx2(const Sint16 *src, Sint16 *mean, Sint16 *diff, Sint16 *mdiff,
                             Sint16 *out, size_t n);
int largest_component(const CCAOBJS *cco);
void gait_step(DRIVER_STATE *st);

/* The gait-cycle state machine, pure: one processed frame's width in, the
 * new state and what to do out. */
enum GAIT_ACTION { GAIT_NONE = 0, GAIT_CAPTURE = 1, GAIT_END_CYCLE = 2 };
typedef struct _GAIT_TRACK {
  Sint8 state;
  Sint16 old_width, min_width, max_width;
} GAIT_TRACK;
typedef struct _GAIT_STEP {
  GAIT_TRACK track;
  GAIT_ACTION action; /* GAIT_CAPTURE in every positive state */
} GAIT_STEP;
GAIT_STEP gait_transition(GAIT_TRACK track, Sint16 new_width);

/* Views and events. */
void draw_view(DRIVER_STATE *st);
void handle_event(DRIVER_STATE *st, const SDL_Event *event);
void drain_events(DRIVER_STATE *st);

int SDL_main(int argc, char **argv);

#endif
