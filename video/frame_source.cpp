/* frame_source — a video behind the source handle. */
#include "frame_source.h"

#include "videowrapper.h"

struct FRAME_SOURCE {
  VIDEO_HANDLE video; /* must stay at one address while open */
};

FRAME_SOURCE *open_FRAME_SOURCE(const char *name, const VIDEO_OPTIONS *opts, VIDEO_END *why) {
  FRAME_SOURCE *src = new FRAME_SOURCE;
  const int opened = open_video_source(&src->video, name, opts);
  // Copied before the delete below, since the reason lives inside the handle; it is written on
  // success too.
  if (why) *why = src->video.end;
  if (opened < 0) {
    delete src;
    return nullptr;
  }
  return src;
}

int next_FRAME_SOURCE(FRAME_SOURCE *src, SOURCE_FRAME *f) {
  const VIDEO_PICTURE *pic = take_picture(&src->video);
  // At the end f is left as it was, so its old picture pointer must not be used.
  if (!pic) return 0;
  f->w = pic->w;
  f->h = pic->h;
  f->number = pic->number;
  f->picture = pic;
  f->mask = nullptr;
  return 1;
}

VIDEO_END end_FRAME_SOURCE(const FRAME_SOURCE *src) { return src->video.end; }

int live_FRAME_SOURCE(const FRAME_SOURCE *src) { return src->video.live; }

int waited_FRAME_SOURCE(const FRAME_SOURCE *src) { return src->video.waited; }

void set_timeout_FRAME_SOURCE(FRAME_SOURCE *src, int seconds) {
  set_video_timeout(&src->video, seconds);
}

void set_work_FRAME_SOURCE(FRAME_SOURCE *src, PICTURE_WORK fn, void *ctx) {
  set_picture_work(&src->video, fn, ctx);
}

void close_FRAME_SOURCE(FRAME_SOURCE *src) {
  if (!src) return;
  // Goes before the delete because a decoding thread may still be using the handle inside src.
  destroy_video_input(&src->video);
  delete src;
}

// The log level belongs to the whole process, so this affects sources already open as well.
void quiet_FRAME_SOURCES(void) { av_log_set_level(AV_LOG_ERROR); }
