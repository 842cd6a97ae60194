/* video_types — the plain records a video source hands out and is opened
 * with: pictures, why a source ended, the options of a source. Nothing of
 * FFmpeg's: a caller that holds a source through frame_source.h sees only
 * these.
 */
#ifndef AMBULO_VIDEO_TYPES_H
#define AMBULO_VIDEO_TYPES_H

#include <csignal>
#include <cstdint>

#include "bgr16.h"

/* A decoded picture, upright, as packed RGB24: 3 * w bytes a row, no
 * padding, red first; w and h are the delivered size. */
typedef struct _VIDEO_PICTURE {
  int w, h;
  uint8_t *rgb;
  long number; /* 1, 2, ... in the order pictures are handed out */
  int work;    /* what the picture work left (set_picture_work); 0 when none ran */
} VIDEO_PICTURE;

/* Work the decoding thread does on each picture after converting it and
 * before handing it over, so that a caller can share its per-frame work
 * with that thread: fn(ctx, picture) may read the picture and set its
 * work field. It runs on the decoding thread only. */
typedef void (*PICTURE_WORK)(void *ctx, VIDEO_PICTURE *pic);

/* Why a source delivers no more frames. */
typedef enum _VIDEO_END {
  VIDEO_END_NONE = 0, /* it still delivers */
  VIDEO_END_STREAM,   /* the end of the stream */
  VIDEO_END_TIMEOUT,  /* nothing arrived for timeout_s seconds (a message says so) */
  VIDEO_END_STOP,     /* the stop flag was set */
  VIDEO_END_ERROR,    /* a read error, or no memory for a frame */
  VIDEO_END_DAMAGED   /* a file or folder (never a live source) whose data is damaged:
                         a frame could not be read or decoded whole, reading failed, or
                         the file ends before the frames its header declares; a line
                         named the frame when it was found */
} VIDEO_END;

/* How a source is read. All zero: no timeout, decoder threads from the
 * cores, no decoding thread, rotation applied, no stop flag. */
typedef struct _VIDEO_OPTIONS {
  int timeout_s; /* a source that sends nothing this long ends (VIDEO_END_TIMEOUT); 0: none */
  int threads;   /* the decoder's own threads; 0: from the cores (one fewer than the cores
                    with a decoding thread, which leaves one to the caller); 1: none */
  int queue;     /* pictures a decoding thread converts ahead of the caller; 0: no
                    thread. Each costs w*h*3 bytes. */
  int as_stored; /* 1: deliver pictures as stored, ignoring a rotation flag */
  volatile sig_atomic_t *stop; /* when it turns nonzero (a signal handler sets it) reading
                                  ends within a fraction of a second, also while opening
                                  or blocked in a read; may be NULL */
} VIDEO_OPTIONS;

/* The value of the "timeout" setting when none is given, in seconds. */
#define VIDEO_TIMEOUT_DEFAULT 10

/* The options open_video_input uses: timeout VIDEO_TIMEOUT_DEFAULT, the rest zero. */
void default_VIDEO_OPTIONS(VIDEO_OPTIONS *opts);

/* A picture into an image of its size in the 14-bit scale; an image of
 * another size, or a missing one, is left alone. */
void picture_to_BGR16IMAGE(const VIDEO_PICTURE *pic, BGR16IMAGE *image);

#endif
