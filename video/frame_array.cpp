/* frame_array — a walk file's frames, read whole when opened and
 * thresholded one at a time (see frame_array.h). */
#include "frame_array.h"

#include <cstdio>
#include <string>

#include "array_input.h"

// Opening reads the whole walk file into array and allocates a single mask, which each successful
// next_frame_array call overwrites with the next frame. Once end leaves VIDEO_END_NONE it stays as
// it is and no more frames come out. The stop flag belongs to the caller and must outlive the
// source.
struct FRAME_ARRAY_SOURCE {
  FRAME_ARRAY array;
  int next = 0;
  BIT32IMAGE *mask = nullptr;
  VIDEO_END end = VIDEO_END_NONE;
  volatile sig_atomic_t *stop = nullptr;
};

// Relaxed order is enough, as no other data is read on the strength of the flag.
static bool stopped(const volatile sig_atomic_t *stop) {
  /* The flag is set by a signal handler, possibly on another thread. */
  return stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0;
}

FRAME_ARRAY_SOURCE *open_frame_array(const char *path, const VIDEO_OPTIONS *opts, VIDEO_END *why) {
  volatile sig_atomic_t *stop = opts ? opts->stop : nullptr;
  FRAME_ARRAY_SOURCE *src = new FRAME_ARRAY_SOURCE;
  src->stop = stop;
  std::string message;
  if (read_ARRAY_FILE(path, &src->array, &message) == 0) {
    src->mask = create_BIT32IMAGE((uint16_t)src->array.w, (uint16_t)src->array.h);
    if (!src->mask) {
      message = path;
      message.insert(message.begin(), '"');
      message += "\": no memory for a frame";
    }
  }
  if (src->mask && stopped(stop)) {
    if (why) *why = VIDEO_END_STOP;
    close_frame_array(src);
    return nullptr;
  }
  // A null mask stands for both failures, the unread file and the failed allocation; message tells
  // which.
  if (!src->mask) {
    fprintf(stderr, "ambulo: cannot open walk file %s\n", message.c_str());
    if (why) *why = VIDEO_END_ERROR;
    close_frame_array(src);
    return nullptr;
  }
  if (why) *why = VIDEO_END_NONE;
  return src;
}

const BIT32IMAGE *next_frame_array(FRAME_ARRAY_SOURCE *src, long *number) {
  if (!src || src->end != VIDEO_END_NONE) return nullptr;
  if (stopped(src->stop)) {
    src->end = VIDEO_END_STOP;
    return nullptr;
  }
  // With 3 frames, next runs 0, 1, 2 for numbers 1, 2, 3, and the fourth call ends the stream.
  if (src->next == src->array.frames) {
    src->end = VIDEO_END_STREAM;
    return nullptr;
  }
  mask_of_ARRAY_FRAME(&src->array, src->next, src->mask);
  if (number) *number = src->next + 1;
  src->next++;
  return src->mask;
}

VIDEO_END end_frame_array(const FRAME_ARRAY_SOURCE *src) { return src ? src->end : VIDEO_END_ERROR; }

void close_frame_array(FRAME_ARRAY_SOURCE *src) {
  // open_frame_array also comes here with a source whose mask was never made.
  if (!src) return;
  free_BIT32IMAGE(src->mask);
  delete src;
}
