/* sweep_share — the colour sweep shared with the decoding thread. */
#include "sweep_share.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

/* The colour sweep shared with the decoding thread. The thread sweeps rows
 * 0 .. rows-1 of each frame it decodes, into masks of the frame's own
 * buffer; the run copies those rows of the masks and sweeps the rest. A row
 * of the running averages must see the frames in order: when the thread
 * takes rows the run swept in the frame before, it first waits until the
 * run has finished that frame's sweep. When the run had to wait for a frame
 * the thread takes fewer rows from then on, otherwise more. */
struct SWEEP_SHARE {
  SEGMENTATION *seg;
  SEGMENT_CONFIG config;    /* as it was when the sharing began */
  int16_t *row;             /* the thread's row buffer */
  std::atomic<int> rows{0}; /* rows the thread sweeps from the next frame on */
  bool fixed = false;       /* rows set by the caller, not adapted (the run's own) */
  long last_number = 0;     /* the last frame the thread swept (the thread's own) */
  int last_rows = 0;        /* and how many rows of it */
  std::mutex m;
  std::condition_variable cv;
  /* The masks of each picture buffer of the video's pool, as the thread
   * meets them; a deque, so that adding some keeps those in use in place. */
  std::deque<std::pair<const uint8_t *, SWEEP_MASKS>> masks;
  long swept = 0;       /* the last frame whose sweep the run has finished */
  bool abandon = false; /* the run is ending: stop waiting */
};

namespace {

void free_masks(SWEEP_MASKS *m) {
  free_BIT32IMAGE(m->motion);
  free_BIT32IMAGE(m->foreground);
  free_BIT32IMAGE(m->shadow);
}

/* The masks of a picture's buffer, made when the thread first meets it;
 * NULL when they cannot be made or (for the run) were never made. */
const SWEEP_MASKS *masks_of(SWEEP_SHARE *sh, const VIDEO_PICTURE *pic, bool make) {
  std::lock_guard<std::mutex> lock(sh->m);
  for (const auto &[buffer, masks] : sh->masks)
    if (buffer == pic->rgb) return &masks;
  if (!make) return nullptr;
  SWEEP_MASKS m;
  m.motion = create_BIT32IMAGE((uint16_t)pic->w, (uint16_t)pic->h);
  m.foreground = create_BIT32IMAGE((uint16_t)pic->w, (uint16_t)pic->h);
  m.shadow = create_BIT32IMAGE((uint16_t)pic->w, (uint16_t)pic->h);
  if (!m.motion || !m.foreground || !m.shadow) {
    free_masks(&m);
    return nullptr;
  }
  sh->masks.emplace_back(pic->rgb, m);
  return &sh->masks.back().second;
}

/* The thread's part: runs on the decoding thread. */
void sweep_ahead(void *ctx, VIDEO_PICTURE *pic) {
  SWEEP_SHARE *sh = static_cast<SWEEP_SHARE *>(ctx);
  const int rows = sh->rows.load(std::memory_order_relaxed);
  const bool own_rows = pic->number == sh->last_number + 1 && rows <= sh->last_rows;
  sh->last_number = pic->number;
  sh->last_rows = 0;
  if (rows <= 0) return;
  /* Rows the run swept last time, or rows the run's reflection rule may
   * read the background of until it is done with the frame before. */
  if (!own_rows || sh->config.reflection_percent > 0) {
    std::unique_lock<std::mutex> lock(sh->m);
    sh->cv.wait(lock, [&] { return sh->abandon || sh->swept >= pic->number - 1; });
    if (sh->abandon) return;
  }
  const SWEEP_MASKS *masks = masks_of(sh, pic, true);
  if (!masks) return;
  sweep_rgb24_rows(sh->seg, pic->rgb, 0, rows, masks, sh->row, &sh->config);
  pic->work = rows;
  sh->last_rows = rows;
}

}  // namespace

void free_SWEEP_SHARE(SWEEP_SHARE *sh) {
  if (!sh) return;
  for (auto &[buffer, masks] : sh->masks) free_masks(&masks);
  free(sh->row);
  delete sh;
}

SWEEP_SHARE *start_SWEEP_SHARE(SEGMENTATION *seg, const SEGMENT_CONFIG *s, const VIDEO_PICTURE *current,
                               FRAME_SOURCE *source) {
  SWEEP_SHARE *sh = new SWEEP_SHARE;
  sh->seg = seg;
  sh->config = *s;
  sh->row = (int16_t *)malloc(sizeof(int16_t) * 3 * (size_t)current->w);
  if (!sh->row) {
    free_SWEEP_SHARE(sh);
    return nullptr;
  }
  sh->rows = current->h / 2;
  sh->swept = current->number; /* the frame in hand is done with */
  set_work_FRAME_SOURCE(source, sweep_ahead, sh);
  return sh;
}

int next_share_rows(int rows, int h, int waited) {
  const int step = std::max(1, h / 64);
  return std::clamp(rows + (waited ? -step : step), 0, std::max(0, h - 1));
}

void fix_rows_SWEEP_SHARE(SWEEP_SHARE *sh, int rows, int h) {
  sh->fixed = true;
  sh->rows.store(std::clamp(rows, 0, h), std::memory_order_relaxed);
}

void end_SWEEP_SHARE(SWEEP_SHARE *sh, FRAME_SOURCE *source) {
  if (!sh) return;
  {
    std::lock_guard<std::mutex> lock(sh->m);
    sh->abandon = true;
  }
  sh->cv.notify_all();
  set_work_FRAME_SOURCE(source, nullptr, nullptr);
}

void sweep_SWEEP_SHARE(SWEEP_SHARE *sh, const VIDEO_PICTURE *pic, const SEGMENT_CONFIG *s, int waited) {
  SEGMENTATION *seg = sh->seg;
  const SWEEP_MASKS *masks = pic->work > 0 ? masks_of(sh, pic, false) : nullptr;
  const int done = masks ? std::min(pic->work, pic->h) : 0;
  if (done > 0) {
    const size_t words = (size_t)seg->motion_mask->l * done;
    memcpy(seg->motion_mask->bits, masks->motion->bits, sizeof(uint32_t) * words);
    memcpy(seg->foreground_mask->bits, masks->foreground->bits, sizeof(uint32_t) * words);
    memcpy(seg->shadow_mask->bits, masks->shadow->bits, sizeof(uint32_t) * words);
  }
  sweep_rgb24_rows(seg, pic->rgb, done, pic->h, nullptr, seg->row_samples, s);
  take_out_reflections_rgb24(seg, pic->rgb, s);
  {
    std::lock_guard<std::mutex> lock(sh->m);
    sh->swept = pic->number;
  }
  sh->cv.notify_all();
  if (!sh->fixed) {
    const int rows = sh->rows.load(std::memory_order_relaxed);
    sh->rows.store(next_share_rows(rows, pic->h, waited), std::memory_order_relaxed);
  }
}
