/* frame_array — a walk file (a pickled numpy array, .pkl, or a .npy file:
 * array_input.h) as a source of masks.
 *
 * Opening reads and checks the whole file, so that a file that is no such
 * array is refused before anything is run: one line "ambulo: cannot open
 * walk file ..." names the file and the reason. The frames are then
 * thresholded one at a time, as they are asked for, into one mask the
 * source keeps. Like a folder of frames it is not live: it never waits,
 * has no decoding thread and no timeout. A set stop flag
 * (VIDEO_OPTIONS.stop) ends the opening or the frames (VIDEO_END_STOP).
 */
#ifndef AMBULO_FRAME_ARRAY_H
#define AMBULO_FRAME_ARRAY_H

#include "bit32.h"
#include "video_types.h"

struct FRAME_ARRAY_SOURCE;

/* Opens the walk file at path (opts NULL: no stop flag). NULL after the
 * one-line message on standard error, *why (may be NULL) saying
 * VIDEO_END_ERROR, or VIDEO_END_STOP when the stop flag was set. */
FRAME_ARRAY_SOURCE *open_frame_array(const char *path, const VIDEO_OPTIONS *opts, VIDEO_END *why);

/* The next frame's mask, owned by the source and valid until the next call
 * or close, with *number its number (1, 2, ...); NULL at the end (and after
 * it), when end_frame_array says why. */
const BIT32IMAGE *next_frame_array(FRAME_ARRAY_SOURCE *src, long *number);

/* VIDEO_END_NONE while frames go on, VIDEO_END_STREAM after the last,
 * VIDEO_END_STOP. */
VIDEO_END end_frame_array(const FRAME_ARRAY_SOURCE *src);

/* Releases everything (NULL: nothing). */
void close_frame_array(FRAME_ARRAY_SOURCE *src);

#endif
