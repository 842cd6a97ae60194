/* videowrapper — a video file as a sequence of BGR16IMAGEs in the 14-bit
 * scale (8-bit sample v stored as v << 6), decoded from the file's first
 * video stream in the order the decoder completes them. */
#ifndef AMBULO_VIDEOWRAPPER_H
#define AMBULO_VIDEOWRAPPER_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include "bgr16.h"

typedef struct sVIDEO_HANDLE {
  AVFormatContext *pFormatCtx;
  int videoStream;            /* -1 while none is found */
  AVCodecContext *pCodecCtx;  /* owned: allocated for the selected stream */
  const AVCodec *pCodec;
  AVFrame *pFrame;            /* decoded picture, stream's own pixel format */
  AVFrame *pFrameRGB;         /* packed RGB24 picture; planes point into buffer */
  AVPacket *packet;           /* the packet most recently read */
  uint8_t *buffer;            /* packed RGB24, 3*width bytes a row, no padding */
  int width, height;          /* picture size at opening: every delivered image has it */
  struct SwsContext *sws;     /* conversion to RGB24, remade only if a picture differs */
  int draining;               /* end of file reached: the decoder is being flushed */
  int finished;               /* no further picture: next_frame returns NULL */
} VIDEO_HANDLE;

/* Opens filename and fills vid. Returns 0, or a negative number after writing
 * one line naming the file and the reason to standard error. */
int open_video_input(VIDEO_HANDLE *vid, const char *filename);

/* As open_video_input, but a failure ends the process with status -1. */
void init_video_input(VIDEO_HANDLE *vid, const char *filename);

/* A new image holding the next picture, or NULL at the end (and after it). */
BGR16IMAGE *next_frame(VIDEO_HANDLE *vid);

/* Packed RGB24 in pFrame's first plane into image (created when NULL). */
BGR16IMAGE *frame_convert(AVFrame *pFrame, int width, int height, BGR16IMAGE *image);

/* Releases everything open_video_input took; safe on a zeroed handle. */
void destroy_video_input(VIDEO_HANDLE *vid);

#endif
