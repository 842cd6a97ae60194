/* frame_source — a video or a folder of frames behind the source handle. */
#include "frame_source.h"

#include "array_input.h"
#include "frame_array.h"
#include "frame_folder.h"
#include "videowrapper.h"

struct FRAME_SOURCE {
  VIDEO_HANDLE video;             /* must stay at one address while open */
  FRAME_FOLDER *folder = nullptr; /* set: the frames are a folder's, video is unused */
  FRAME_ARRAY_SOURCE *array = nullptr; /* set: the frames are a walk file's, video is unused */
};

namespace {

/* What a name that opens silhouettes opens. */
enum class Silhouettes { NONE, FOLDER, ARRAY };

/* A folder is a name that would be opened as a file and is an existing
 * folder, a walk file one that would be opened as a file and ends in .pkl
 * or .npy (and is no folder); every other name stays a video ("-" is
 * standard input even where a folder of that name exists). */
Silhouettes silhouettes_named(const char *name) {
  const bool folder = is_frame_folder(name);
  if (!folder && !names_ARRAY_FILE(name)) return Silhouettes::NONE;
  VIDEO_SOURCE kind;
  parse_video_source(name, &kind);
  if (kind.kind != VIDEO_SOURCE_FILE) return Silhouettes::NONE;
  return folder ? Silhouettes::FOLDER : Silhouettes::ARRAY;
}

}  // namespace

int names_silhouettes_FRAME_SOURCE(const char *name) {
  return silhouettes_named(name) != Silhouettes::NONE;
}

FRAME_SOURCE *open_FRAME_SOURCE(const char *name, const VIDEO_OPTIONS *opts, VIDEO_END *why) {
  const Silhouettes named = silhouettes_named(name);
  if (named == Silhouettes::ARRAY) {
    FRAME_ARRAY_SOURCE *array = open_frame_array(name, opts, why);
    if (!array) return nullptr;
    FRAME_SOURCE *src = new FRAME_SOURCE{};
    src->array = array;
    return src;
  }
  if (named == Silhouettes::FOLDER) {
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
  if (src->folder || src->array) {
    long number = 0;
    const BIT32IMAGE *mask = src->folder ? next_frame_folder(src->folder, &number)
                                         : next_frame_array(src->array, &number);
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
  if (src->array) return end_frame_array(src->array);
  return src->folder ? end_frame_folder(src->folder) : src->video.end;
}

const char *damage_FRAME_SOURCE(const FRAME_SOURCE *src) {
  if (!src || src->array) return ""; /* a walk file is checked whole when opened */
  return src->folder ? damage_frame_folder(src->folder) : video_damage(&src->video);
}

int live_FRAME_SOURCE(const FRAME_SOURCE *src) {
  return src->folder || src->array ? 0 : src->video.live;
}

double frame_rate_FRAME_SOURCE(const FRAME_SOURCE *src) {
  const VIDEO_HANDLE &v = src->video;
  if (src->folder || src->array || !v.pFormatCtx || v.videoStream < 0) return 0;
  AVStream *st = v.pFormatCtx->streams[v.videoStream];
  const AVRational r = av_guess_frame_rate(v.pFormatCtx, st, nullptr);
  return r.num > 0 && r.den > 0 ? av_q2d(r) : 0;
}

int waited_FRAME_SOURCE(const FRAME_SOURCE *src) {
  return src->folder || src->array ? 0 : src->video.waited;
}

void set_timeout_FRAME_SOURCE(FRAME_SOURCE *src, int seconds) {
  if (src->folder || src->array) return; /* silhouettes never wait */
  set_video_timeout(&src->video, seconds);
}

void set_work_FRAME_SOURCE(FRAME_SOURCE *src, PICTURE_WORK fn, void *ctx) {
  if (src->folder || src->array) return; /* no decoding thread */
  set_picture_work(&src->video, fn, ctx);
}

void close_FRAME_SOURCE(FRAME_SOURCE *src) {
  if (!src) return;
  if (src->array)
    close_frame_array(src->array);
  else if (src->folder)
    close_frame_folder(src->folder);
  else
    destroy_video_input(&src->video);
  delete src;
}

// The log level belongs to the whole process, so this affects sources already open as well.
void quiet_FRAME_SOURCES(void) { av_log_set_level(AV_LOG_ERROR); }
