/* frame_source — where a run's frames come from, behind one opaque handle.
 *
 * A source is a video: a file, standard input ("-"), a network stream or
 * a capture device, decoded by videowrapper (see video_source.h for what a
 * name stands for); a frame is then a picture, upright, as packed RGB24.
 * A name that would be opened as a file and is an existing folder is a
 * folder of silhouette frames instead (frame_folder.h), and one that ends
 * in .pkl or .npy a walk file, an array of silhouettes (frame_array.h):
 * their frames are masks, and the run then starts at the mask.
 *
 *   VIDEO_END why;
 *   FRAME_SOURCE *src = open_FRAME_SOURCE(name, &options, &why);
 *   if (!src) ... why says why (the message is written);
 *   SOURCE_FRAME f;
 *   while (next_FRAME_SOURCE(src, &f)) ... f.picture or f.mask ...;
 *   end_FRAME_SOURCE(src) says why the frames ended;
 *   close_FRAME_SOURCE(src);
 *
 * Nothing of FFmpeg's shows through: the run and the programs above it
 * need no decoder's headers.
 */
#ifndef AMBULO_FRAME_SOURCE_H
#define AMBULO_FRAME_SOURCE_H

#include "bit32.h"
#include "video_types.h"

struct FRAME_SOURCE;

/* One frame: exactly one of picture and mask is set. */
typedef struct _SOURCE_FRAME {
  int w, h;                     /* every frame of a source has the first one's size */
  long number;                  /* 1, 2, ... in order */
  const VIDEO_PICTURE *picture; /* a video's frame; owned by the source, valid until the
                                   next call of next_FRAME_SOURCE or close */
  const BIT32IMAGE *mask;       /* a silhouette's pixels, where a source gives those;
                                   owned by the source, valid as long */
} SOURCE_FRAME;

/* Opens the source called name (opts NULL: default_VIDEO_OPTIONS). NULL
 * after a one-line message naming the source when it cannot be opened;
 * *why (may be NULL) then says why (VIDEO_END_TIMEOUT, VIDEO_END_STOP or
 * VIDEO_END_ERROR). */
FRAME_SOURCE *open_FRAME_SOURCE(const char *name, const VIDEO_OPTIONS *opts, VIDEO_END *why);

/* 1 when open_FRAME_SOURCE opens name as silhouettes (a folder of frames
 * or a walk file), 0 when as a video (a file, a device, a stream, "-"). */
int names_silhouettes_FRAME_SOURCE(const char *name);

/* The next frame into f: 1, or 0 at the end (and after it), when
 * end_FRAME_SOURCE says why. */
int next_FRAME_SOURCE(FRAME_SOURCE *src, SOURCE_FRAME *f);

/* Why the frames ended; VIDEO_END_NONE while they go on. VIDEO_END_DAMAGED:
 * a file or folder whose frames could not all be read (a line said which
 * when it was found); a live source that breaks off has ended
 * (VIDEO_END_STREAM or VIDEO_END_ERROR), never been damaged. */
VIDEO_END end_FRAME_SOURCE(const FRAME_SOURCE *src);

/* After VIDEO_END_DAMAGED, what is damaged in words ("frame 90 of 180
 * cannot be read: ..."); "" otherwise. */
const char *damage_FRAME_SOURCE(const FRAME_SOURCE *src);

/* 1 when the source delivers at its own pace (a device, a stream, a pipe). */
int live_FRAME_SOURCE(const FRAME_SOURCE *src);

/* Frames a second as the video's stream gives them; 0 for silhouettes (a
 * folder of frames or a walk file, which have no rate of their own) or a
 * stream that does not say. */
double frame_rate_FRAME_SOURCE(const FRAME_SOURCE *src);

/* 1 when the last frame had to be waited for (a decoding thread was behind). */
int waited_FRAME_SOURCE(const FRAME_SOURCE *src);

/* Changes how long a live source may send nothing (seconds, 0: no limit),
 * for the reads that follow. */
void set_timeout_FRAME_SOURCE(FRAME_SOURCE *src, int seconds);

/* Work the decoding thread does on each picture it converts from now on
 * (fn NULL: none); see PICTURE_WORK. A source without a decoding thread
 * does none. */
void set_work_FRAME_SOURCE(FRAME_SOURCE *src, PICTURE_WORK fn, void *ctx);

/* Releases everything, a decoding thread first (NULL: nothing). */
void close_FRAME_SOURCE(FRAME_SOURCE *src);

/* From now on the decoding library reports only errors on standard error,
 * not the description of every source it opens (for a tool that opens
 * many). */
void quiet_FRAME_SOURCES(void);

#endif
