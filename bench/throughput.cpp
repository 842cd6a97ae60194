/* throughput — frames a second of the whole per-frame work without a window:
 *
 *   throughput VIDEO [ROUNDS]
 *
 * Decodes VIDEO with take_picture alone (decoding and swscale's RGB24),
 * then decodes it again running the segmentation pipeline and the gait step
 * on every frame (as the main loop does, minus the drawing and the
 * display's fixed delay), on one thread and as the program runs headless
 * (with its decoding thread), ROUNDS times each (default 5), alternating.
 * Prints the median frames a second of each and the ratios of their times a
 * frame. The gait step enrols the signature it captures, so the tool works
 * in a fresh folder under /tmp.
 *
 * A third run decodes and only moves the memory the pipeline must move
 * every frame, with one operation a sample: it reads the frame, reads and
 * writes the background and the mean difference, and writes a new label
 * image and reads it once. Any pipeline that keeps those averages exactly
 * and labels a new label image each frame moves at least that much, so this
 * is the floor of its time.
 *
 * A fourth measure moves the same memory without decoding, a frame's worth
 * at a time, on one thread and split in halves over two. When two threads
 * take as long as one, the memory, not the processor, sets that floor, and
 * a second core cannot lower it.
 */
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "settings.h"
#include "walk_run.h"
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
  while (take_picture(&vid)) run.frames++; /* into the handle's own buffers, as the run does */
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  destroy_video_input(&vid);
  return run;
}

/* The per-video run the program makes: decoding, segmentation, the gait
 * detector and the capture; the signature is shaped and dropped. On one
 * thread, or as the program runs it headless: a decoding thread one frame
 * ahead that sweeps its share of each frame's rows. */
Run decode_and_process(const char *path, bool threaded) {
  const CONFIG config = default_CONFIG();
  VIDEO_OPTIONS video;
  default_VIDEO_OPTIONS(&video);
  video.queue = threaded ? 1 : 0;
  Run run;
  const auto t0 = Clock::now();
  WALK_RUN walk;
  if (open_WALK_RUN(&walk, path, &config, nullptr, &video) < 0) exit(1);
  if (threaded && share_sweep_WALK_RUN(&walk) < 0) exit(1);
  for (;;) {
    WALK_STEP step = step_WALK_RUN(&walk);
    if (step.status != WALK_FRAME) break;
    free_WALK_STEP(&step);
  }
  run.frames = (int)walk.frames;
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  close_WALK_RUN(&walk);
  return run;
}

/* The running averages' memory traffic and nothing else. */
__attribute__((noinline)) void stream_averages(const uint8_t *__restrict src,
                                               int16_t *__restrict mean, int16_t *__restrict mdiff,
                                               size_t n) {
  for (size_t i = 0; i < n; i++) {
    const int16_t m = (int16_t)(mean[i] ^ src[i]); /* one operation a sample */
    mean[i] = m;
    mdiff[i] = (int16_t)(mdiff[i] ^ m);
  }
}

/* The label image's traffic: a new image written in full, then read once
 * as the labelling must read it. Separate calls, and the reading's result
 * stored in an atomic (two threads may store it), so that the compiler can neither drop the reading
 * nor know what it reads. */
__attribute__((noinline)) void write_label_image(int16_t *gs, size_t n) {
  memset(gs, 0, sizeof(int16_t) * n);
}

__attribute__((noinline)) int16_t read_label_image(const int16_t *gs, size_t n) {
  int16_t any = 0;
  for (size_t i = 0; i < n; i++) any = (int16_t)(any | gs[i]);
  return any;
}

std::atomic<int16_t> label_image_read;

/* One frame's traffic of the floor run over samples [a, b) of the averages
 * and pixels [p, q) of the label image. */
void move_frame_part(const uint8_t *src, int16_t *mean, int16_t *mdiff, int16_t *gs, size_t a,
                     size_t b, size_t p, size_t q) {
  stream_averages(src + a, mean + a, mdiff + a, b - a);
  write_label_image(gs + p, q - p);
  label_image_read.store(read_label_image(gs + p, q - p), std::memory_order_relaxed);
}

Run decode_and_move_memory(const char *path) {
  VIDEO_HANDLE vid;
  if (open_video_input(&vid, path) < 0) exit(1);
  BGR16IMAGE *mean = nullptr, *mdiff = nullptr;
  Run run;
  const auto t0 = Clock::now();
  for (const VIDEO_PICTURE *img; (img = take_picture(&vid)); run.frames++) {
    if (!mean) {
      mean = create_BGR16IMAGE((uint16_t)img->w, (uint16_t)img->h);
      mdiff = create_BGR16IMAGE((uint16_t)img->w, (uint16_t)img->h);
      if (!mean || !mdiff) exit(1);
    }
    const size_t pixels = (size_t)img->w * img->h;
    int16_t *gs = static_cast<int16_t *>(malloc(sizeof(int16_t) * pixels));
    if (!gs) exit(1);
    move_frame_part(img->rgb, mean->bgr, mdiff->bgr, gs, 0, 3 * pixels, 0, pixels);
    free(gs);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  free_BGR16IMAGE(mean);
  free_BGR16IMAGE(mdiff);
  destroy_video_input(&vid);
  return run;
}

/* The floor run's traffic for a w x h frame without the decoding, on
 * `threads` threads, each taking an equal share of every frame and waiting
 * for the others at the frame's start and end: median seconds a frame over
 * `frames` frames. */
double memory_traffic_only(int w, int h, int threads, int frames) {
  const size_t samples = (size_t)3 * w * h, pixels = (size_t)w * h;
  std::vector<uint8_t> src(samples, 1);
  std::vector<int16_t> mean(samples), mdiff(samples);
  std::vector<double> times;
  std::barrier sync(threads);
  int16_t *gs = nullptr; /* each frame's new label image, set before the frame starts */
  auto share = [&](int k) {
    for (int f = 0; f < frames; f++) {
      sync.arrive_and_wait();
      move_frame_part(src.data(), mean.data(), mdiff.data(), gs, samples * k / threads,
                      samples * (k + 1) / threads, pixels * k / threads,
                      pixels * (k + 1) / threads);
      sync.arrive_and_wait();
    }
  };
  std::vector<std::thread> helpers;
  for (int k = 1; k < threads; k++) helpers.emplace_back(share, k);
  for (int f = 0; f < frames; f++) {
    const auto t0 = Clock::now();
    gs = static_cast<int16_t *>(malloc(sizeof(int16_t) * pixels));
    if (!gs) exit(1);
    sync.arrive_and_wait();
    move_frame_part(src.data(), mean.data(), mdiff.data(), gs, 0, samples / threads, 0,
                    pixels / threads);
    sync.arrive_and_wait();
    free(gs);
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  for (std::thread &t : helpers) t.join();
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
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

  std::vector<double> decode, whole, threaded, floor;
  int frames = 0, w = 0, h = 0;
  for (int i = 0; i < rounds; i++) {
    const Run d = decode_only(path);
    const Run w = decode_and_process(path, false);
    const Run t = decode_and_process(path, true);
    const Run f = decode_and_move_memory(path);
    if (d.frames != w.frames || d.frames != t.frames || d.frames != f.frames || d.frames == 0) {
      fprintf(stderr, "throughput: %d frames decoded, %d processed, %d in the floor run\n",
              d.frames, w.frames, f.frames);
      return 1;
    }
    frames = d.frames;
    decode.push_back(d.frames / d.seconds);
    whole.push_back(w.frames / w.seconds);
    threaded.push_back(t.frames / t.seconds);
    floor.push_back(f.frames / f.seconds);
  }
  const double fd = median(decode), fw = median(whole), ft = median(threaded), ff = median(floor);
  {
    VIDEO_HANDLE vid; /* the frame size, for the traffic without decoding */
    if (open_video_input(&vid, path) < 0) return 1;
    if (const VIDEO_PICTURE *img = take_picture(&vid)) w = img->w, h = img->h;
    destroy_video_input(&vid);
  }
  const double one = memory_traffic_only(w, h, 1, frames),
               two = memory_traffic_only(w, h, 2, frames);
  printf("%s: %d frames, median of %d rounds\n", path, frames, rounds);
  printf("decode alone:                   %8.1f frames/s  %6.3f ms a frame\n", fd, 1000 / fd);
  printf("decode + pipeline + gait step:  %8.1f frames/s  %6.3f ms a frame\n", fw, 1000 / fw);
  printf("the same, as the program runs:   %8.1f frames/s  %6.3f ms a frame\n", ft, 1000 / ft);
  printf("decode + memory traffic alone:  %8.1f frames/s  %6.3f ms a frame\n", ff, 1000 / ff);
  printf("memory traffic alone, 1 thread:             %6.3f ms a frame\n", 1000 * one);
  printf("memory traffic alone, 2 threads:            %6.3f ms a frame\n", 1000 * two);
  printf("time ratio (whole / decode):    %8.3f\n", fd / fw);
  printf("  as the program runs:          %8.3f\n", fd / ft);
  printf("floor ratio (traffic / decode): %8.3f\n", fd / ff);
  printf("  traffic alone on 2 threads:   %8.3f\n", fd * two);
  /* Two cores share the decoding (at least its one-thread time in all) and
   * the traffic (at least its one-thread time: a thread alone has all of the
   * memory's bandwidth), so no run of the pipeline on them beats half the
   * sum, before any of its arithmetic. */
  printf("  two-core bound, (decode + traffic) / 2: %6.3f\n", fd * (1 / fd + one) / 2);

  unlink("avdb.bin");
  if (chdir("/") != 0 || rmdir(dir) != 0) perror("throughput: removing the scratch folder");
  free(path);
  return 0;
}
