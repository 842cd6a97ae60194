/* Video input over arbitrary bytes as a file: open it, decode every picture
 * until the end, close it. Every delivered image has the size the file was
 * opened with (upright, after any rotation the bytes declare), the end stays
 * the end and says why it came.
 *
 * The first byte picks how frames are taken: next_frame, or take_picture
 * converted into one image as the pipeline does, without or with a decoding
 * thread; the decoder runs on one thread, so a run depends on its bytes
 * alone. */
#include <cstdint>

#include "fuzz_input.h"
#include "videowrapper.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  av_log_set_level(AV_LOG_QUIET);
  enter_scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t mode = size > 0 ? data[0] : 0;
  write_bytes("video", data, size);
  VIDEO_OPTIONS opts;
  default_VIDEO_OPTIONS(&opts);
  opts.threads = 1;
  opts.queue = (mode & 2) ? 2 : 0;
  const bool take = mode & 1;
  VIDEO_HANDLE vid;
  if (open_video_source(&vid, "video", &opts) == 0) {
    if (vid.rotation % 90 != 0 || vid.rotation < 0 || vid.rotation > 270)
      mismatch("rotation", vid.rotation, 0, 0);
    BGR16IMAGE *kept = nullptr; /* take_picture's pictures converted, as the pipeline does */
    long n = 0;
    for (;; ++n) {
      if (take) {
        const VIDEO_PICTURE *pic = take_picture(&vid);
        if (!pic) break;
        if (pic->w != vid.width || pic->h != vid.height || !pic->rgb)
          mismatch("picture size", pic->w, vid.width, n);
        if (!kept) kept = create_BGR16IMAGE(pic->w, pic->h);
        picture_to_BGR16IMAGE(pic, kept); /* reads the whole picture */
        continue;
      }
      BGR16IMAGE *img = next_frame(&vid);
      if (!img) break;
      if (img->w != vid.width || img->h != vid.height || !img->bgr)
        mismatch("picture size", img->w, vid.width, n);
      free_BGR16IMAGE(img);
    }
    free_BGR16IMAGE(kept);
    if (vid.end == VIDEO_END_NONE || vid.end == VIDEO_END_STOP || vid.end == VIDEO_END_TIMEOUT)
      mismatch("reason for the end", vid.end, VIDEO_END_STREAM, n);
    if (take_picture(&vid)) mismatch("picture after the end", 1, 0, n);
    if (BGR16IMAGE *img = next_frame(&vid)) {
      free_BGR16IMAGE(img);
      mismatch("picture after the end", 1, 0, n);
    }
  }
  destroy_video_input(&vid);
  return 0;
}
