/* Our per-frame segmentation beside the same job done with OpenCV, stage by
 * stage and as a whole, on the same frames of a synthetic walk with the
 * walker in view, at three frame sizes.
 *
 * Benchmark names are SIDE/STAGE/WxH:
 *   ours    our pipeline (segment_frame) and the library calls of each stage;
 *   opencv  the same job with OpenCV's primitives: float running averages
 *           (accumulateWeighted), absdiff, subtract, multiply, a channel-sum
 *           threshold (transform + compare), cvtColor to HSV + inRange,
 *           bitwise_and, morphologyEx close and open with the 9x9 ellipse,
 *           connectedComponentsWithStats with 4-connectivity;
 *   mog2    what users reach for instead: createBackgroundSubtractorMOG2,
 *           then the same morphology and labelling.
 * OpenCV runs on one thread (cv::setNumThreads(1)), as our pipeline does.
 * OpenCV gets each frame as 8-bit BGR (the decoder's own samples), we get
 * the same frame in our 14-bit scale; the stages that start from a mask get
 * the very mask our pipeline made for that frame.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include "pipeline_constants.h"
#include "segmentation.h"
#include "settings.h"
#include "videowrapper.h"

namespace {

constexpr int kRadius = 4;           /* the application's default morphology radius */
constexpr size_t kFrames = 8;        /* frames in view that every benchmark cycles through */
constexpr int kMinAreaPermille = 10; /* the walker covers at least 1% of the frame */

/* OpenCV's counterparts of our constants, in its 8-bit scales: the squared
 * excess is d8 * d8 = 4 * (our (d * d) >> 14), hue runs to 180 and
 * saturation and value to 255. */
constexpr double kCvMotionThreshold = 4 * 200;
const cv::Scalar kCvKeyLow(55, 102, 26), kCvKeyHigh(90, 255, 255);

cv::Mat to_mat8(const BGR16IMAGE *img) {
  cv::Mat m(img->h, img->w, CV_8UC3);
  const size_t n = (size_t)img->w * img->h * 3;
  for (size_t i = 0; i < n; i++) m.data[i] = (uchar)(img->bgr[i] >> 6);
  return m;
}

/* Our squared excess in OpenCV's float scale. */
cv::Mat to_matf(const BGR16IMAGE *img, float scale) {
  cv::Mat m(img->h, img->w, CV_32FC3);
  float *p = m.ptr<float>();
  const size_t n = (size_t)img->w * img->h * 3;
  for (size_t i = 0; i < n; i++) p[i] = img->bgr[i] * scale;
  return m;
}

cv::Mat mask_to_mat8(const BIT32IMAGE *mask) {
  cv::Mat m(mask->h, mask->w, CV_8U);
  for (int y = 0; y < mask->h; y++) {
    for (int x = 0; x < mask->w; x++) {
      m.at<uchar>(y, x) = (mask->bits[(size_t)y * mask->l + (x >> 5)] >> (x & 31)) & 1 ? 255 : 0;
    }
  }
  return m;
}

BGR16IMAGE *copy_of(const BGR16IMAGE *img) {
  BGR16IMAGE *c = create_BGR16IMAGE(img->w, img->h);
  memcpy(c->bgr, img->bgr, sizeof(int16_t) * 3 * img->w * img->h);
  return c;
}

BIT32IMAGE *copy_of(const BIT32IMAGE *img) {
  BIT32IMAGE *c = create_BIT32IMAGE(img->w, img->h);
  memcpy(c->bits, img->bits, sizeof(uint32_t) * img->l * img->h);
  return c;
}

/* kFrames consecutive frames of one walk with the walker in view, with what
 * our pipeline made of each, and the running state just before the first. */
struct Walk {
  int w = 0, h = 0;
  std::vector<BGR16IMAGE *> frames;
  std::vector<cv::Mat> frames8;
  std::vector<BGR16IMAGE *> excess; /* the squared excess */
  std::vector<cv::Mat> excessf, motion8;
  std::vector<BIT32IMAGE *> masks;  /* the foreground mask, before the morphology */
  std::vector<BIT32IMAGE *> finals; /* the final mask, after it */
  std::vector<GS16IMAGE *> labels;  /* 255 on the final mask */
  std::vector<cv::Mat> masks8, finals8;
  BGR16IMAGE *mean = nullptr, *mdiff = nullptr;
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog2; /* trained on the frames before */
};

Walk *load_walk(const std::string &size) {
  static std::map<std::string, std::unique_ptr<Walk>> cache;
  auto &slot = cache[size];
  if (slot) return slot.get();
  const std::string path = std::string(WALK_DIR) + "/walk_" + size + ".mp4";
  VIDEO_HANDLE vid;
  if (open_video_input(&vid, path.c_str()) < 0) exit(1);
  CONFIG config = default_CONFIG();
  config.segment.motion_threshold = pipeline::kMotionThreshold; /* as OpenCV's stages are set */
  SEGMENTATION seg;
  BGR16IMAGE *first = next_frame(&vid);
  if (!first || create_SEGMENTATION(&seg, first->w, first->h) < 0) exit(1);
  start_SEGMENTATION(&seg, first);

  auto walk = std::make_unique<Walk>();
  walk->w = first->w;
  walk->h = first->h;
  walk->mog2 = cv::createBackgroundSubtractorMOG2(500, 16, false);
  cv::Mat fg;
  walk->mog2->apply(to_mat8(first), fg);
  free_BGR16IMAGE(first);
  BGR16IMAGE *mean = create_BGR16IMAGE(walk->w, walk->h);
  BGR16IMAGE *mdiff = create_BGR16IMAGE(walk->w, walk->h);
  while (walk->frames.size() < kFrames) {
    BGR16IMAGE *frame = next_frame(&vid);
    if (!frame) {
      fprintf(stderr, "%s: the walker is in view in only %zu frames\n", path.c_str(),
              walk->frames.size());
      exit(1);
    }
    memcpy(mean->bgr, seg.background->bgr, sizeof(int16_t) * 3 * walk->w * walk->h);
    memcpy(mdiff->bgr, seg.mean_difference->bgr, sizeof(int16_t) * 3 * walk->w * walk->h);
    if (segment_frame(&seg, frame, &config.segment) < 0) exit(1);
    make_view_image(&seg, frame, VIEW_EXCESS, &config.segment); /* as its view would show it */
    const uint32_t area = seg.largest >= 0 ? seg.components->comps[seg.largest].area : 0;
    if (area * 1000 < (uint32_t)kMinAreaPermille * walk->w * walk->h) {
      if (walk->frames.empty()) walk->mog2->apply(to_mat8(frame), fg);
      free_BGR16IMAGE(frame);
      continue;
    }
    if (walk->frames.empty()) {
      walk->mean = copy_of(mean);
      walk->mdiff = copy_of(mdiff);
    }
    walk->frames.push_back(copy_of(frame));
    walk->frames8.push_back(to_mat8(frame));
    free_BGR16IMAGE(frame);
    walk->excess.push_back(copy_of(seg.excess));
    walk->excessf.push_back(to_matf(seg.excess, 4.0f));
    walk->motion8.push_back(mask_to_mat8(seg.motion_mask));
    walk->masks.push_back(copy_of(seg.foreground_mask));
    walk->finals.push_back(copy_of(seg.final_mask));
    walk->labels.push_back(BIT32IMAGE_to_GS16IMAGE(seg.final_mask));
    walk->masks8.push_back(mask_to_mat8(seg.foreground_mask));
    walk->finals8.push_back(mask_to_mat8(seg.final_mask));
  }
  free_BGR16IMAGE(mean);
  free_BGR16IMAGE(mdiff);
  free_SEGMENTATION(&seg);
  destroy_video_input(&vid);
  slot = std::move(walk);
  return slot.get();
}

/* ---- ours ---------------------------------------------------------------- */

/* A segmentation as the run has it when the first frame in view arrives,
 * with the working masks each stage writes into. */
struct OurState {
  SEGMENTATION seg;
  SEGMENT_CONFIG config;
  BIT32IMAGE *not_key;
  explicit OurState(const Walk *walk) {
    config = default_CONFIG().segment;
    config.morph_radius_px = kRadius;
    config.chroma_key = true;
    config.motion_threshold = pipeline::kMotionThreshold;
    if (create_SEGMENTATION(&seg, walk->w, walk->h) < 0) exit(1);
    memcpy(seg.background->bgr, walk->mean->bgr, sizeof(int16_t) * 3 * walk->w * walk->h);
    memcpy(seg.mean_difference->bgr, walk->mdiff->bgr, sizeof(int16_t) * 3 * walk->w * walk->h);
    not_key = create_BIT32IMAGE(walk->w, walk->h);
  }
  ~OurState() {
    free_SEGMENTATION(&seg);
    free_BIT32IMAGE(not_key);
  }
};

/* Runs body(state, frame index) once an iteration over the walk's frames. */
template <typename Body>
void cycle(benchmark::State &state, const Walk *walk, Body body) {
  size_t i = 0;
  for (auto _ : state) {
    body(i);
    i = (i + 1) % walk->frames.size();
    benchmark::ClobberMemory();
  }
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void ours_pipeline(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  OurState o(walk);
  cycle(state, walk, [&](size_t i) {
    segment_frame(&o.seg, walk->frames[i], &o.config);
    benchmark::DoNotOptimize(o.seg.largest);
  });
}

void ours_colour(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  OurState o(walk);
  cycle(state, walk, [&](size_t i) { segment_colour(&o.seg, walk->frames[i], &o.config); });
}

void ours_background(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  OurState o(walk);
  cycle(state, walk, [&](size_t i) {
    iir_BGR16IMAGE(o.seg.background, walk->frames[i], pipeline::kBackgroundKeep,
                   pipeline::kBackgroundTake, pipeline::kAverageShift);
  });
}

void ours_difference(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  OurState o(walk);
  cycle(state, walk, [&](size_t i) {
    abssub_BGR16IMAGE(o.seg.difference, walk->frames[i], o.seg.background);
    iir_BGR16IMAGE(o.seg.mean_difference, o.seg.difference, pipeline::kDifferenceKeep,
                   pipeline::kDifferenceTake, pipeline::kAverageShift);
    sub_BGR16IMAGE(o.seg.excess, o.seg.difference, o.seg.mean_difference);
    sqr_BGR16IMAGE(o.seg.excess, o.seg.excess);
  });
}

void ours_motion(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  OurState o(walk);
  cycle(state, walk, [&](size_t i) {
    threshold_BGR16IMAGE2BITS(o.seg.motion_mask, walk->excess[i], pipeline::kMotionThreshold);
  });
}

void ours_chroma(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  OurState o(walk);
  cycle(state, walk, [&](size_t i) {
    using namespace pipeline;
    chroma_key_BGR16IMAGE(o.seg.keyed, walk->frames[i], kKeyHueStart, kKeyHueEnd, kKeySatStart,
                          kKeySatEnd, kKeyValStart, kKeyValEnd);
    threshold_BGR16IMAGE2BITS(o.not_key, o.seg.keyed, pipeline::kKeyThreshold);
    and_BIT32IMAGE(o.seg.foreground_mask, o.not_key, o.seg.motion_mask);
  });
}

void ours_morphology(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  OurState o(walk);
  cycle(state, walk, [&](size_t i) {
    dilate_BIT32IMAGE(o.seg.dilated_mask, walk->masks[i], kRadius);
    erode_BIT32IMAGE(o.seg.closed_mask, o.seg.dilated_mask, kRadius);
    erode_BIT32IMAGE(o.seg.eroded_mask, o.seg.closed_mask, kRadius);
    dilate_BIT32IMAGE(o.seg.final_mask, o.seg.eroded_mask, kRadius);
  });
}

/* The labelling of a label image: labels are non-zero exactly where the
 * mask was set, so relabelling gives the same labels and statistics every
 * time and the image needs no restoring between iterations. */
void ours_labelling(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  OurState o(walk);
  cycle(state, walk, [&](size_t i) {
    cca_GS16IMAGE(walk->labels[i], o.seg.components);
    benchmark::DoNotOptimize(largest_component(o.seg.components));
  });
}

/* From the final mask: the label image, then the labelling. */
void ours_mask_to_labels(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  OurState o(walk);
  cycle(state, walk, [&](size_t i) {
    GS16IMAGE *gs = BIT32IMAGE_to_GS16IMAGE(walk->finals[i]);
    cca_GS16IMAGE(gs, o.seg.components);
    benchmark::DoNotOptimize(largest_component(o.seg.components));
    free_GS16IMAGE(gs);
  });
}

/* ---- OpenCV -------------------------------------------------------------- */

int cv_largest(const cv::Mat &stats, int n) {
  int best = 0, best_area = 0;
  for (int i = 1; i < n; i++) { /* label 0 is the background */
    const int area = stats.at<int>(i, cv::CC_STAT_AREA);
    if (area > best_area) best = i, best_area = area;
  }
  return best;
}

struct CvState {
  cv::Mat mean, mdiff, frame, diff, excess, sum, motion, hsv, keyed, mask, closed, opened, labels,
      stats, centroids;
  cv::Mat element =
      cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * kRadius + 1, 2 * kRadius + 1));
  explicit CvState(const Walk *walk) {
    mean = to_matf(walk->mean, 1.0f / 64);
    mdiff = to_matf(walk->mdiff, 1.0f / 64);
  }
  void background(const cv::Mat &frame8) { cv::accumulateWeighted(frame8, mean, 2.0 / 256); }
  void difference(const cv::Mat &frame8) {
    frame8.convertTo(frame, CV_32F);
    cv::absdiff(frame, mean, diff);
    cv::accumulateWeighted(diff, mdiff, 3.0 / 256);
    cv::subtract(diff, mdiff, excess);
    cv::multiply(excess, excess, excess);
  }
  void motion_mask(const cv::Mat &squared) {
    cv::transform(squared, sum, cv::Matx13f(1, 1, 1));
    cv::compare(sum, kCvMotionThreshold, motion, cv::CMP_GE);
  }
  void chroma(const cv::Mat &frame8, const cv::Mat &moving) {
    cv::cvtColor(frame8, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, kCvKeyLow, kCvKeyHigh, keyed);
    cv::bitwise_not(keyed, keyed);
    cv::bitwise_and(keyed, moving, mask);
  }
  void morphology(const cv::Mat &in) {
    cv::morphologyEx(in, closed, cv::MORPH_CLOSE, element);
    cv::morphologyEx(closed, opened, cv::MORPH_OPEN, element);
  }
  /* The colour part: background, difference, motion mask and keying. */
  void colour(const cv::Mat &frame8) {
    background(frame8);
    difference(frame8);
    motion_mask(excess);
    chroma(frame8, motion);
  }
  int labelling(const cv::Mat &in) {
    const int n = cv::connectedComponentsWithStats(in, labels, stats, centroids, 4, CV_32S);
    return cv_largest(stats, n);
  }
};

void opencv_pipeline(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  CvState c(walk);
  cycle(state, walk, [&](size_t i) {
    c.colour(walk->frames8[i]);
    c.morphology(c.mask);
    benchmark::DoNotOptimize(c.labelling(c.opened));
  });
}

void opencv_colour(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  CvState c(walk);
  cycle(state, walk, [&](size_t i) { c.colour(walk->frames8[i]); });
}

void opencv_background(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  CvState c(walk);
  cycle(state, walk, [&](size_t i) { c.background(walk->frames8[i]); });
}

void opencv_difference(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  CvState c(walk);
  cycle(state, walk, [&](size_t i) { c.difference(walk->frames8[i]); });
}

void opencv_motion(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  CvState c(walk);
  cycle(state, walk, [&](size_t i) { c.motion_mask(walk->excessf[i]); });
}

void opencv_chroma(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  CvState c(walk);
  cycle(state, walk, [&](size_t i) { c.chroma(walk->frames8[i], walk->motion8[i]); });
}

void opencv_morphology(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  CvState c(walk);
  cycle(state, walk, [&](size_t i) { c.morphology(walk->masks8[i]); });
}

void opencv_labelling(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  CvState c(walk);
  cycle(state, walk, [&](size_t i) { benchmark::DoNotOptimize(c.labelling(walk->finals8[i])); });
}

/* ---- MOG2 ---------------------------------------------------------------- */

void mog2_background(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  cv::Mat fg;
  cycle(state, walk, [&](size_t i) { walk->mog2->apply(walk->frames8[i], fg); });
}

void mog2_pipeline(benchmark::State &state, const std::string &size) {
  Walk *walk = load_walk(size);
  CvState c(walk);
  cv::Mat fg;
  cycle(state, walk, [&](size_t i) {
    walk->mog2->apply(walk->frames8[i], fg);
    c.morphology(fg);
    benchmark::DoNotOptimize(c.labelling(c.opened));
  });
}

void register_all() {
  using Fn = void (*)(benchmark::State &, const std::string &);
  const struct {
    const char *name;
    Fn fn;
  } benches[] = {
      {"ours/pipeline", ours_pipeline},
      {"opencv/pipeline", opencv_pipeline},
      {"mog2/pipeline", mog2_pipeline},
      {"ours/colour passes", ours_colour},
      {"opencv/colour passes", opencv_colour},
      {"ours/background", ours_background},
      {"opencv/background", opencv_background},
      {"mog2/background", mog2_background},
      {"ours/difference", ours_difference},
      {"opencv/difference", opencv_difference},
      {"ours/motion threshold", ours_motion},
      {"opencv/motion threshold", opencv_motion},
      {"ours/chroma key", ours_chroma},
      {"opencv/chroma key", opencv_chroma},
      {"ours/morphology", ours_morphology},
      {"opencv/morphology", opencv_morphology},
      {"ours/labelling", ours_labelling},
      {"opencv/labelling", opencv_labelling},
      {"ours/mask to labels", ours_mask_to_labels},
  };
  for (const char *size : {"320x240", "640x480", "1280x720"}) {
    for (const auto &b : benches) {
      benchmark::RegisterBenchmark((std::string(b.name) + "/" + size).c_str(), b.fn,
                                   std::string(size))
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  cv::setNumThreads(1); /* single-threaded, like our pipeline */
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("opencv", cv::getVersionString() + ", 1 thread");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
