/* throughput — frames a second of the whole per-frame work without a window:
 *
 *   throughput VIDEO [ROUNDS]
 *
 * Decodes VIDEO with next_frame alone, then decodes it again running the
 * segmentation pipeline and the gait step on every frame (as the main loop
 * does, minus the drawing and the display's fixed delay), ROUNDS times each
 * (default 5), alternating. Prints the median frames a second of both and
 * the ratio of their times a frame. The gait step enrols the signature it
 * captures, so the tool works in a fresh folder under /tmp.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "ambulo.h"
#include "videowrapper.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  int frames = 0;
  double seconds = 0;
};

Run decode_only(const char *path) {
  VIDEO_HANDLE vid;
  if (open_video_input(&vid, path) < 0) exit(1);
  Run run;
  const auto t0 = Clock::now();
  for (BGR16IMAGE *img; (img = next_frame(&vid)); run.frames++) free_BGR16IMAGE(img);
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  destroy_video_input(&vid);
  return run;
}

Run decode_and_process(const char *path) {
  VIDEO_HANDLE vid;
  if (open_video_input(&vid, path) < 0) exit(1);
  DRIVER_STATE st;
  init_DRIVER_STATE(&st);
  st.mode = MODE_ADD;
  st.subjectID = 1;
  st.sourcefile = const_cast<char *>(path);
  Run run;
  const auto t0 = Clock::now();
  st.srcimg = next_frame(&vid);
  if (!st.srcimg || !create_working_images(&st, st.srcimg->w, st.srcimg->h)) exit(1);
  memcpy(st.meanimg->bgr, st.srcimg->bgr, sizeof(Sint16) * 3 * st.srcimg->w * st.srcimg->h);
  for (run.frames = 1;; run.frames++) {
    free_BGR16IMAGE(st.srcimg);
    st.srcimg = next_frame(&vid);
    if (!st.srcimg) break;
    run_pipeline(&st);
    gait_step(&st);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  free_working_images(&st);
  destroy_video_input(&vid);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: throughput VIDEO [ROUNDS]\n");
    return 2;
  }
  char *path = realpath(argv[1], nullptr);
  const int rounds = argc == 3 ? atoi(argv[2]) : 5;
  if (!path || rounds < 1) {
    fprintf(stderr, "throughput: cannot use \"%s\"\n", argv[1]);
    return 2;
  }
  char dir[] = "/tmp/throughput.XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) {
    perror("throughput: scratch folder");
    return 1;
  }

  std::vector<double> decode, whole;
  int frames = 0;
  for (int i = 0; i < rounds; i++) {
    const Run d = decode_only(path);
    const Run w = decode_and_process(path);
    if (d.frames != w.frames || d.frames == 0) {
      fprintf(stderr, "throughput: %d frames decoded, %d processed\n", d.frames, w.frames);
      return 1;
    }
    frames = d.frames;
    decode.push_back(d.frames / d.seconds);
    whole.push_back(w.frames / w.seconds);
  }
  const double fd = median(decode), fw = median(whole);
  printf("%s: %d frames, median of %d rounds\n", path, frames, rounds);
  printf("decode alone:                   %8.1f frames/s  %6.3f ms a frame\n", fd, 1000 / fd);
  printf("decode + pipeline + gait step:  %8.1f frames/s  %6.3f ms a frame\n", fw, 1000 / fw);
  printf("time ratio (whole / decode):    %8.3f\n", fd / fw);

  unlink("avdb.bin");
  if (chdir("/") != 0 || rmdir(dir) != 0) perror("throughput: removing the scratch folder");
  free(path);
  return 0;
}
