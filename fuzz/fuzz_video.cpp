/* Video input over arbitrary bytes as a file: open it, decode every picture
 * until the end, close it. Every delivered image has the size the file was
 * opened with, and the end stays the end. */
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
  write_bytes("video", data, size);
  VIDEO_HANDLE vid;
  if (open_video_input(&vid, "video") == 0) {
    long n = 0;
    while (BGR16IMAGE *img = next_frame(&vid)) {
      if (img->w != vid.width || img->h != vid.height || !img->bgr)
        mismatch("picture size", img->w, vid.width, n);
      free_BGR16IMAGE(img);
      ++n;
    }
    if (BGR16IMAGE *img = next_frame(&vid)) mismatch("picture after the end", 1, 0, n);
  }
  destroy_video_input(&vid);
  return 0;
}
