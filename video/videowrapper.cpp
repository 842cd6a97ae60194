/* videowrapper — a video source as a sequence of BGR16IMAGEs: the handle,
 * opened step by step, frames taken from it, released.
 *
 * Opening (open_video_source) takes four steps, each in its own unit:
 *   the input        the source name into an open container (video_input.cpp)
 *   the decoder      the first video stream's decoder (video_decoder.cpp)
 *   the conversion   rotation, sizes, RGB24 picture, swscale (video_picture.cpp)
 *   the thread       the decoding thread, when asked for (video_thread.cpp)
 * A failing step writes one line naming the source and the reason to
 * standard error; everything taken so far is released and the handle left
 * zeroed (videoStream -1) but for the reason in end. The library's own description of the input
 * (av_dump_format) also goes to standard error.
 *
 * Pictures. take_picture hands out pictures the handle keeps: without a
 * decoding thread one picture reused for every frame, with one the pictures
 * of its pool in order. next_frame converts the taken picture into a new
 * image each call. A timeout writes one line when the caller meets the end.
 */
#include "videowrapper.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video_internal.h"

void open_failure(const char *source, const char *fmt, ...) {
  char reason[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(reason, sizeof reason, fmt, ap);
  va_end(ap);
  fprintf(stderr, "ambulo: cannot open video \"%s\": %s\n", source, reason);
}

const char *error_text(int err, char *buf, size_t size) {
  av_strerror(err, buf, size);
  return buf;
}

void default_VIDEO_OPTIONS(VIDEO_OPTIONS *opts) {
  memset(opts, 0, sizeof *opts);
  opts->timeout_s = VIDEO_TIMEOUT_DEFAULT;
}

/* ---- opening ---------------------------------------------------------- */

int open_video_source(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts) {
  VIDEO_OPTIONS defaults;
  if (!opts) {
    default_VIDEO_OPTIONS(&defaults);
    opts = &defaults;
  }
  memset(vid, 0, sizeof *vid);
  vid->videoStream = -1;
  if (!source) source = "";

  VIDEO_END why = open_source_input(vid, source, opts);
  if (why == VIDEO_END_NONE) why = open_source_decoder(vid, source, opts);
  if (why == VIDEO_END_NONE) why = open_source_conversion(vid, source, opts);
  if (why == VIDEO_END_NONE) why = start_decoding_thread(vid, source, opts);
  if (why == VIDEO_END_NONE) return 0;
  /* A step failed after saying why: release what the steps took. */
  destroy_video_input(vid);
  vid->end = why;
  return -1;
}

int open_video_input(VIDEO_HANDLE *vid, const char *filename) {
  return open_video_source(vid, filename, nullptr);
}

void init_video_input(VIDEO_HANDLE *vid, const char *filename) {
  if (open_video_input(vid, filename) < 0) exit(-1);
}

/* ---- taking frames ---------------------------------------------------- */

/* The caller meets the end: remember why, say so for a timeout. */
static void finish(VIDEO_HANDLE *vid, VIDEO_END why) {
  if (!vid->finished && why == VIDEO_END_TIMEOUT && vid->reader)
    fprintf(stderr, "ambulo: no data from \"%s\" for %d s\n", vid->reader->source.c_str(),
            vid->reader->timeout_s.load());
  vid->finished = 1;
  vid->end = why;
}

static bool usable(const VIDEO_HANDLE *vid) {
  return vid && vid->reader && !vid->finished && vid->pCodecCtx && vid->pFrame && vid->packet;
}

/* Without a decoding thread: the next picture decoded and converted into
 * the one picture the handle keeps, or NULL, *why saying why. */
static const VIDEO_PICTURE *take_decoded_picture(VIDEO_HANDLE *vid, VIDEO_END *why) {
  VIDEO_READER *r = vid->reader;
  while (decode_next_picture(vid, why)) {
    if (!r->own) r->own = create_picture(vid);
    if (!r->own) { /* create_picture has said why */
      av_frame_unref(vid->pFrame);
      *why = VIDEO_END_ERROR;
      return nullptr;
    }
    if (convert_picture(vid, r->own)) return r->own;
    /* a picture swscale cannot read: skip it */
  }
  return nullptr;
}

const VIDEO_PICTURE *take_picture(VIDEO_HANDLE *vid) {
  if (!usable(vid)) return nullptr;
  VIDEO_READER *r = vid->reader;
  VIDEO_END why = VIDEO_END_STOP;
  const VIDEO_PICTURE *pic = nullptr;
  if (!stop_requested(r))
    pic = r->queue > 0 ? take_queued_picture(vid, &why) : take_decoded_picture(vid, &why);
  if (!pic) finish(vid, why);
  return pic;
}

BGR16IMAGE *next_frame(VIDEO_HANDLE *vid) {
  if (!usable(vid)) return nullptr;
  const VIDEO_PICTURE *pic = take_picture(vid);
  if (!pic) return nullptr;
  BGR16IMAGE *image = create_frame_image(vid);
  if (!image) { /* create_image has said why */
    finish(vid, VIDEO_END_ERROR);
    return nullptr;
  }
  picture_to_BGR16IMAGE(pic, image);
  return image;
}

const char *video_damage(const VIDEO_HANDLE *vid) {
  return vid && vid->reader && vid->end == VIDEO_END_DAMAGED ? vid->reader->damage.c_str() : "";
}

void set_video_timeout(VIDEO_HANDLE *vid, int seconds) {
  if (!vid || !vid->reader) return;
  const int t = std::max(0, seconds);
  vid->reader->timeout_s = t;
  vid->reader->timeout_us = (int64_t)t * 1000000;
}

/* ---- releasing -------------------------------------------------------- */

void destroy_video_input(VIDEO_HANDLE *vid) {
  if (!vid) return;
  VIDEO_READER *r = vid->reader;
  if (r) end_decoding_thread(r);
  av_frame_free(&vid->pFrameRGB); /* releases buffer */
  vid->buffer = nullptr;
  av_frame_free(&vid->pFrame);
  av_packet_free(&vid->packet);
  sws_freeContext(vid->sws);
  avcodec_free_context(&vid->pCodecCtx);
  avformat_close_input(&vid->pFormatCtx);
  if (r) {
    close_stdin_reader(r);
    for (VIDEO_PICTURE *pic : r->pool) free_picture(pic);
    free_picture(r->own);
    delete r;
  }
  memset(vid, 0, sizeof *vid);
  vid->videoStream = -1;
}
