/* videowrapper — a video source as a sequence of BGR16IMAGEs in the 14-bit
 * scale (8-bit sample v stored as v << 6), decoded from the source's first
 * video stream in the order the decoder completes them, turned upright when
 * the stream carries a rotation.
 *
 * Two ways to take frames:
 *   take_picture  the picture as packed RGB24 bytes, before the 14-bit
 *                 conversion, in a buffer the handle owns, valid until the
 *                 next call of either or destroy_video_input; no
 *                 allocation per frame. picture_to_BGR16IMAGE converts it
 *                 whole, or a caller converts rows as it needs them;
 *   next_frame    a new image per call; the caller frees it.
 * With VIDEO_OPTIONS.queue > 0 a decoding thread fills a bounded queue of
 * reused pictures ahead of the caller. Both give the same pictures, bit for
 * bit, in the same order.
 */
#ifndef AMBULO_VIDEOWRAPPER_H
#define AMBULO_VIDEOWRAPPER_H

#include <csignal>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include "bgr16.h"
#include "video_source.h"
#include "video_types.h"

struct VIDEO_READER; /* the reading state behind a handle (interrupts, thread, frame pool) */

typedef struct sVIDEO_HANDLE {
  AVFormatContext *pFormatCtx;
  int videoStream;           /* -1 while none is found */
  AVCodecContext *pCodecCtx; /* owned: allocated for the selected stream */
  const AVCodec *pCodec;
  AVFrame *pFrame;        /* decoded picture, stream's own pixel format */
  AVFrame *pFrameRGB;     /* packed RGB24 picture at the stored size; planes point into buffer */
  AVPacket *packet;       /* the packet most recently read */
  uint8_t *buffer;        /* packed RGB24, 3*width bytes a row, no padding (owned by pFrameRGB) */
  int width, height;      /* delivered (upright) size: every delivered image has it */
  struct SwsContext *sws; /* conversion to RGB24, remade only if a picture differs */
  int draining;           /* end of input reached: the decoder is being flushed */
  int finished;           /* no further picture: next_frame and take_picture return NULL */
  int rotation;           /* 0, 90, 180 or 270: clockwise turn that makes a picture upright */
  int live;               /* the source delivers at its own pace (device, network, pipe) */
  VIDEO_END end;          /* why frames ended, once next_frame or take_picture returned NULL */
  int waited;             /* 1: the last take_picture had to wait for the decoding thread */
  struct VIDEO_READER *reader;
} VIDEO_HANDLE;

/* Opens source (a file, "-", a URL or a device, see video_source.h) and fills
 * vid. Returns 0, or a negative number after writing one line naming the
 * source and the reason to standard error; the handle is then zeroed
 * (videoStream -1) except for end, which says why (VIDEO_END_TIMEOUT,
 * VIDEO_END_STOP or VIDEO_END_ERROR). opts NULL: default_VIDEO_OPTIONS.
 * The handle must stay at one address while open. */
int open_video_source(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts);

/* open_video_source with default_VIDEO_OPTIONS. */
int open_video_input(VIDEO_HANDLE *vid, const char *filename);

/* As open_video_input, but a failure ends the process with status -1. */
void init_video_input(VIDEO_HANDLE *vid, const char *filename);

/* A new image holding the next picture, or NULL at the end (and after it);
 * vid->end then says why. */
BGR16IMAGE *next_frame(VIDEO_HANDLE *vid);

/* The next picture as packed RGB24, in a buffer the handle owns, valid until
 * the next call of take_picture or next_frame or destroy_video_input; NULL
 * at the end (and after it), vid->end then saying why. A set stop flag ends
 * at once. */
const VIDEO_PICTURE *take_picture(VIDEO_HANDLE *vid);

/* Has the decoding thread run fn(ctx, picture) on every picture it converts
 * from now on (fn NULL: none); pictures already converted keep work 0.
 * Without a decoding thread nothing runs. A function that waits for the
 * caller must stop waiting before destroy_video_input, which joins the
 * thread. */
void set_picture_work(VIDEO_HANDLE *vid, PICTURE_WORK fn, void *ctx);


/* Packed RGB24 in pFrame's first plane into image (created when NULL). */
BGR16IMAGE *frame_convert(AVFrame *pFrame, int width, int height, BGR16IMAGE *image);

/* Rows y0 .. y0+n-1 of a stored picture of sw x sh pixels, packed RGB24 rows
 * linesize bytes apart starting at rgb (the picture's row 0), copied into
 * pic turned clockwise by rotation (0, 90, 180, 270). pic has the upright
 * size: sw x sh, or sh x sw for 90 and 270; otherwise nothing is written. */
void rgb24_rows_to_picture(VIDEO_PICTURE *pic, const uint8_t *rgb, int linesize, int sw, int sh,
                           int y0, int n, int rotation);

/* The clockwise turn in degrees (0, 90, 180, 270) that shows a picture of a
 * stream upright, from its display matrix (side data); 0 without one. */
int stream_rotation(const AVStream *st);

/* What is damaged in the source, in words ("frame 95 could not be decoded
 * whole"), once its frames have ended with VIDEO_END_DAMAGED; "" otherwise. */
const char *video_damage(const VIDEO_HANDLE *vid);

/* Changes the timeout of an open source (seconds, 0: none) for the reads
 * that follow; for settings read after the source was opened. */
void set_video_timeout(VIDEO_HANDLE *vid, int seconds);

/* Releases everything open_video_source took, ending a decoding thread
 * first (within a fraction of a second even if it is blocked in a read);
 * safe on a zeroed handle and when called twice. */
void destroy_video_input(VIDEO_HANDLE *vid);

#endif
