/* sweep_share — a frame's colour sweep shared with the decoding thread.
 *
 * Rows of the running averages do not depend on each other. The decoding
 * thread sweeps the top rows of each frame it decodes, right after
 * converting it, into masks of that picture's own buffer; the run copies
 * those mask rows and sweeps the rest. A row must see the frames in order:
 * when the thread takes rows the run swept in the frame before, it first
 * waits until the run has finished that frame's sweep. The share adapts:
 * when the run had to wait for a frame the thread takes a sixty-fourth of
 * the height fewer rows from then on, otherwise as many more. The results
 * are the same, bit for bit, as one sweep of every row.
 *
 *   SWEEP_SHARE *sh = start_SWEEP_SHARE(&seg, &config.segment, picture, source);
 *   per frame: sweep_SWEEP_SHARE(sh, picture, &config.segment, waited_FRAME_SOURCE(source));
 *              then segment_masks(&seg, &config.segment);
 *   end_SWEEP_SHARE(sh, source);   // before the source is closed
 *   free_SWEEP_SHARE(sh);          // after
 *
 * For a run whose configuration is final and whose running averages nobody
 * reads between frames (no window shows them).
 */
#ifndef AMBULO_SWEEP_SHARE_H
#define AMBULO_SWEEP_SHARE_H

#include "segmentation.h"
#include "frame_source.h"

struct SWEEP_SHARE;

/* Starts sharing the sweeps of the frames after current (the frame in
 * hand, already swept) with the source's decoding thread. NULL when the share
 * cannot be made (the run then sweeps alone). */
SWEEP_SHARE *start_SWEEP_SHARE(SEGMENTATION *seg, const SEGMENT_CONFIG *s, const VIDEO_PICTURE *current,
                               FRAME_SOURCE *source);

/* The run's part of picture pic's sweep: the rows the thread swept copied
 * from its masks, the rest swept here, and the walker's reflection taken
 * out of the foreground (take_out_reflections_rgb24, which reads the whole
 * background estimate: with "reflections" on the thread sweeps the next
 * frame only after this); then the thread may go on. waited: the run had to
 * wait for this picture. */
void sweep_SWEEP_SHARE(SWEEP_SHARE *sh, const VIDEO_PICTURE *pic, const SEGMENT_CONFIG *s, int waited);

/* The rows the decoding thread takes after a frame: a sixty-fourth of the
 * height fewer when the run had to wait for that frame (waited 1), as many
 * more otherwise; within 0 .. h-1. */
int next_share_rows(int rows, int h, int waited);

/* From the next frame the thread decodes on, it sweeps rows rows of each
 * (0 .. h, the height; none adapted): for tests and measurements. */
void fix_rows_SWEEP_SHARE(SWEEP_SHARE *sh, int rows, int h);

/* Ends the sharing: the thread no longer waits for the run, nor sweeps. */
void end_SWEEP_SHARE(SWEEP_SHARE *sh, FRAME_SOURCE *source);

/* Releases the share (NULL: nothing), once the decoding thread is joined. */
void free_SWEEP_SHARE(SWEEP_SHARE *sh);

#endif
