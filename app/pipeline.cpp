/* The per-frame segmentation: a running background, the running mean of the
 * frame-to-background difference, the squared excess over that mean as the
 * motion mask, the backdrop's key colour removed, a closing and an opening,
 * then the label image and its largest component. */
#include "ambulo.h"

/* Key-colour windows: hue from just short of pure green up to cyan,
 * saturated, not too dark. */
static const int KEY_HUE_START = 10012, KEY_HUE_END = 16383;
static const int KEY_SAT_START = 13106, KEY_SAT_END = 32767;
static const int KEY_VAL_START = 1638, KEY_VAL_END = 26214;

void run_pipeline(DRIVER_STATE *st) {
  const int r = st->mradius;

  iir_BGR16IMAGE(st->meanimg, st->srcimg, 254, 2, 8); /* background, new frame weighs 1/128 */
  abssub_BGR16IMAGE(st->diffimg, st->srcimg, st->meanimg);
  iir_BGR16IMAGE(st->mdiffimg, st->diffimg, 254, 3, 8); /* settles at 1.5 x a steady difference */
  sub_BGR16IMAGE(st->outimg, st->diffimg, st->mdiffimg);
  sqr_BGR16IMAGE(st->outimg, st->outimg);
  threshold_BGR16IMAGE2BITS(st->thrimg, st->outimg, 200);

  if (st->chroma == 1) {
    chroma_key_BGR16IMAGE(st->rgbimg, st->srcimg, KEY_HUE_START, KEY_HUE_END, KEY_SAT_START,
                          KEY_SAT_END, KEY_VAL_START, KEY_VAL_END);
    threshold_BGR16IMAGE2BITS(st->keyimg, st->rgbimg, 10);
    and_BIT32IMAGE(st->minimg, st->keyimg, st->thrimg);
  } else {
    and_BIT32IMAGE(st->minimg, st->thrimg, st->thrimg);
  }

  dilate_BIT32IMAGE(st->dleimg, st->minimg, r); /* closing */
  erode_BIT32IMAGE(st->eroimg, st->dleimg, r);
  erode_BIT32IMAGE(st->eroimg2, st->eroimg, r); /* opening */
  dilate_BIT32IMAGE(st->dleimg2, st->eroimg2, r);

  free_GS16IMAGE(st->gsimg);
  st->gsimg = BIT32IMAGE_to_GS16IMAGE(st->dleimg2);
  if (!st->gsimg) st->ccares->count = 0; /* no label image: nothing to follow this frame */
  cca_GS16IMAGE(st->gsimg, st->ccares);
  st->largest = largest_component(st->ccares);
}

int largest_component(const CCAOBJS *cco) {
  int best = 0;
  Uint32 best_area = 0;
  for (int i = 0; i < cco->count; i++) {
    if (cco->comps[i].area > best_area) {
      best = i;
      best_area = cco->comps[i].area;
    }
  }
  return best;
}
