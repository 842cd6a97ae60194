/* frame_source — a video or a folder of frames behind the source handle. */
#include "frame_source.h"

#include "frame_folder.h"
#include "videowrapper.h"

struct FRAME_SOURCE {
  VIDEO_HANDLE video;             /* must stay at one address while open */
  FRAME_FOLDER *folder = nullptr; /* set: the frames are a folder's, video is unused */
};

/* A folder is a name that would be opened as a file and is an existing
 * folder; every other name stays a video ("-" is standard input even where
 * a folder of that name exists). */
int names_folder_FRAME_SOURCE(const char *name) {
  if (!is_frame_folder(name)) return 0;
  VIDEO_SOURCE kind;
  parse_video_source(name, &kind);
  return kind.kind == VIDEO_SOURCE_FILE;
}

FRAME_SOURCE *open_FRAME_SOURCE(const char *name, const VIDEO_OPTIONS *opts, VIDEO_END *why) {
  if (names_folder_FRAME_SOURCE(name)) {
    FRAME_FOLDER *folder = open_frame_folder(name, opts, why);
    if (!folder) return nullptr;
    FRAME_SOURCE *src = new FRAME_SOURCE{};
    src->folder = folder;
    return src;
  }
  FRAME_SOURCE *src = new FRAME_SOURCE;
  const int opened = open_video_source(&src->video, name, opts);
  if (why) *why = src->video.end;
  if (opened < 0) {
    delete src;
    return nullptr;
  }
  return src;
}

int next_FRAME_SOURCE(FRAME_SOURCE *src, SOURCE_FRAME *f) {
  if (src->folder) {
    long number = 0;
    const BIT32IMAGE *mask = next_frame_folder(src->folder, &number);
    if (!mask) return 0;
    f->w = mask->w;
    f->h = mask->h;
    f->number = number;
    f->picture = nullptr;
    f->mask = mask;
    return 1;
  }
  const VIDEO_PICTURE *pic = take_picture(&src->video);
  if (!pic) return 0;
  f->w = pic->w;
  f->h = pic->h;
  f->number = pic->number;
  f->picture = pic;
  f->mask = nullptr;
  return 1;
}

VIDEO_END end_FRAME_SOURCE(const FRAME_SOURCE *src) {
  return src->folder ? end_frame_folder(src->folder) : src->video.end;
}

int live_FRAME_SOURCE(const FRAME_SOURCE *src) { return src->folder ? 0 : src->video.live; }

int waited_FRAME_SOURCE(const FRAME_SOURCE *src) { return src->folder ? 0 : src->video.waited; }

void set_timeout_FRAME_SOURCE(FRAME_SOURCE *src, int seconds) {
  if (src->folder) return; /* a folder never waits */
  set_video_timeout(&src->video, seconds);
}

void set_work_FRAME_SOURCE(FRAME_SOURCE *src, PICTURE_WORK fn, void *ctx) {
  if (src->folder) return; /* no decoding thread */
  set_picture_work(&src->video, fn, ctx);
}

void close_FRAME_SOURCE(FRAME_SOURCE *src) {
  if (!src) return;
  if (src->folder)
    close_frame_folder(src->folder);
  else
    destroy_video_input(&src->video);
  delete src;
}

void quiet_FRAME_SOURCES(void) { av_log_set_level(AV_LOG_ERROR); }
