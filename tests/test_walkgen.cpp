/* Tests of walkgen, the synthetic walking-video maker: its command line, the
 * shape of the video it writes, byte-for-byte determinism, and what the
 * frames show once decoded again.
 *
 * The frames are read back with libavformat/libavcodec and converted to RGB
 * with libswscale, the way ambulo reads videos. A pixel counts as backdrop
 * when it falls inside ambulo's key window (hsv_reference.h); everything else
 * is taken to be the walker. The checks are the properties ambulo relies on:
 * an empty backdrop before the person enters, a person of plausible size,
 * no part of the person in the key colour, and a silhouette width that
 * swings widely enough, often enough, for a gait cycle to be found. */
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "../tools/hsv_reference.h"
#include "testutil.h"

namespace {

using walkgen::hsv_of;
using walkgen::is_key_colour;

/* One decoded frame, packed RGB. */
struct Frame {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t *at(int x, int y) const { return &rgb[(size_t(y) * w + x) * 3]; }
  bool key(int x, int y) const {
    const uint8_t *p = at(x, y);
    return is_key_colour(p[0], p[1], p[2]);
  }
};

struct VideoInfo {
  std::string container, codec;
  int width = 0, height = 0, frames = 0;
  AVRational rate{0, 1};
};

/* Decodes the first video stream of `path`, handing every frame to `each`.
 * Returns an empty string, or what went wrong. */
std::string decode_video(const std::string &path, VideoInfo *info,
                         const std::function<void(const Frame &)> &each = {}) {
  struct Handles {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *codec = nullptr;
    AVFrame *pic = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    SwsContext *sws = nullptr;
    ~Handles() {
      sws_freeContext(sws);
      av_packet_free(&pkt);
      av_frame_free(&pic);
      avcodec_free_context(&codec);
      avformat_close_input(&fmt);
    }
  } h;
  if (avformat_open_input(&h.fmt, path.c_str(), nullptr, nullptr) < 0) return "cannot open " + path;
  if (avformat_find_stream_info(h.fmt, nullptr) < 0) return "no stream information";
  const AVCodec *dec = nullptr;
  int index = av_find_best_stream(h.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
  if (index < 0 || !dec) return "no video stream";
  AVStream *st = h.fmt->streams[index];
  h.codec = avcodec_alloc_context3(dec);
  if (avcodec_parameters_to_context(h.codec, st->codecpar) < 0 ||
      avcodec_open2(h.codec, dec, nullptr) < 0)
    return "cannot open the decoder";
  info->container = h.fmt->iformat->name;
  info->codec = dec->name;
  info->width = h.codec->width;
  info->height = h.codec->height;
  info->rate = st->avg_frame_rate;
  info->frames = 0;

  Frame f;
  auto drain = [&]() {
    while (avcodec_receive_frame(h.codec, h.pic) == 0) {
      ++info->frames;
      if (!each) continue;
      f.w = h.pic->width;
      f.h = h.pic->height;
      f.rgb.resize(size_t(f.w) * f.h * 3);
      h.sws = sws_getCachedContext(h.sws, f.w, f.h, AVPixelFormat(h.pic->format), f.w, f.h,
                                   AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
      uint8_t *dst[1] = {f.rgb.data()};
      int stride[1] = {3 * f.w};
      sws_scale(h.sws, h.pic->data, h.pic->linesize, 0, f.h, dst, stride);
      each(f);
    }
  };
  while (av_read_frame(h.fmt, h.pkt) >= 0) {
    if (h.pkt->stream_index == index) avcodec_send_packet(h.codec, h.pkt);
    av_packet_unref(h.pkt);
    drain();
  }
  avcodec_send_packet(h.codec, nullptr);
  drain();
  return "";
}

RunResult walkgen(const std::vector<std::string> &args) {
  std::vector<std::string> argv{WALKGEN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

/* The box around a frame's non-backdrop pixels. */
struct Box {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  long pixels = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

Box person_box(const Frame &f) {
  Box b;
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x)
      if (!f.key(x, y)) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        ++b.pixels;
      }
  return b;
}

/* Generates a video and returns the person box of every frame. */
std::vector<Box> crossing_boxes(const std::string &path, const std::vector<std::string> &args) {
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  RunResult r = walkgen(all);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Box> boxes;
  VideoInfo info;
  std::string err =
      decode_video(path, &info, [&](const Frame &f) { boxes.push_back(person_box(f)); });
  EXPECT_EQ(err, "");
  return boxes;
}

TEST(WalkgenKey, ComputesTheProgramsHueSaturationValue) {
  struct Case {
    int r, g, b;
    walkgen::Hsv want;
  } cases[] = {
      {2000, 12000, 3000, {11468, 27305, 12000}}, /* backdrop green */
      {10000, 0, 1, {32767, 32767, 10000}},       /* red, blue just above green */
      {8000, 8000, 2000, {5461, 24575, 8000}},    /* red equal to green: yellow */
      {8000, 2000, 8000, {27306, 24575, 8000}},   /* red equal to blue: magenta */
      {3000, 5000, 5000, {0, 0, 5000}},           /* green equal to blue: no hue */
      {7000, 7000, 7000, {0, 0, 7000}},           /* grey */
  };
  for (const Case &c : cases) {
    walkgen::Hsv got = hsv_of(c.r, c.g, c.b);
    EXPECT_EQ(got.h, c.want.h) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(got.s, c.want.s) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(got.v, c.want.v) << c.r << " " << c.g << " " << c.b;
  }
}

TEST(WalkgenKey, WindowHoldsSaturatedGreensOnly) {
  struct Case {
    int r, g, b;
    bool key;
  } cases[] = {
      {30, 190, 40, true},    /* the backdrop */
      {0, 255, 0, true},      /* pure green */
      {0, 200, 180, true},    /* cyan-green */
      {60, 140, 30, false},   /* yellow-green: hue below the window */
      {120, 132, 120, false}, /* greyish green: too little saturation */
      {10, 24, 10, false},    /* green, but too dark */
      {0, 180, 200, false},   /* blue beyond cyan */
      {185, 45, 45, false},   /* red */
      {224, 178, 140, false}, /* skin */
  };
  for (const Case &c : cases)
    EXPECT_EQ(is_key_colour(c.r, c.g, c.b), c.key) << c.r << " " << c.g << " " << c.b;
}

TEST(WalkgenCli, HelpPrintsUsage) {
  RunResult r = walkgen({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: walkgen OUTPUT SUBJECT WALK"), std::string::npos) << r.out;
}

TEST(WalkgenCli, RejectsBadArguments) {
  TempDir dir;
  const std::string out = dir / "bad.mp4";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {out},
      {out, "1"},
      {out, "1", "2", "3"},
      {out, "x", "1"},
      {out, "1", "2x"},
      {out, "-1", "1"},
      {out, "1", "1", "--size"},
      {out, "1", "1", "--size", "640"},
      {out, "1", "1", "--size", "641x480"},
      {out, "1", "1", "--size", "32x32"},
      {out, "1", "1", "--size", "640x480x2"},
      {out, "1", "1", "--fps", "0"},
      {out, "1", "1", "--fps", "25.5"},
      {out, "1", "1", "--frames", "0"},
      {out, "1", "1", "--frames", "-5"},
      {out, "1", "1", "--frames"},
      {out, "1", "1", "--colour", "red"},
  };
  for (const auto &args : cases) {
    std::string shown;
    for (const auto &a : args) shown += " " + a;
    RunResult r = walkgen(args);
    EXPECT_NE(r.status, 0) << shown;
    EXPECT_NE(r.err.find("usage: walkgen"), std::string::npos) << shown << "\n" << r.err;
    EXPECT_FALSE(file_exists(out)) << shown;
  }
}

TEST(WalkgenCli, UnwritableOutputFails) {
  RunResult r = walkgen({"/nonexistent-dir/walk.mp4", "1", "1", "--frames", "2"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("walkgen:"), std::string::npos) << r.err;
}

TEST(WalkgenVideo, HasRequestedShapeInEachContainer) {
  struct Case {
    std::string file, container;
    std::vector<std::string> options;
    int width, height, fps, frames;
  } cases[] = {
      {"a.mp4", "mp4", {"--size", "320x240", "--frames", "30"}, 320, 240, 25, 30},
      {"b.avi", "avi", {"--size", "160x120", "--frames", "7", "--fps", "10"}, 160, 120, 10, 7},
      {"c.mkv", "matroska", {"--frames", "12", "--size", "352x288"}, 352, 288, 25, 12},
  };
  TempDir dir;
  for (const Case &c : cases) {
    std::vector<std::string> args{dir / c.file, "3", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = walkgen(args);
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    VideoInfo info;
    ASSERT_EQ(decode_video(dir / c.file, &info), "") << c.file;
    EXPECT_NE(info.container.find(c.container), std::string::npos) << info.container;
    EXPECT_EQ(info.codec, "mpeg4") << c.file;
    EXPECT_EQ(info.width, c.width) << c.file;
    EXPECT_EQ(info.height, c.height) << c.file;
    EXPECT_EQ(info.frames, c.frames) << c.file;
    EXPECT_EQ(av_cmp_q(info.rate, AVRational{c.fps, 1}), 0)
        << c.file << ": " << info.rate.num << "/" << info.rate.den;
  }
}

TEST(WalkgenVideo, SameArgumentsWriteSameBytes) {
  TempDir dir;
  auto make = [&](const std::string &name, const std::string &subject, const std::string &walk) {
    RunResult r = walkgen({dir / name, subject, walk, "--size", "320x240", "--frames", "60"});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir / name);
  };
  std::string first = make("a.mkv", "6", "2");
  ASSERT_GT(first.size(), 10000u);
  EXPECT_TRUE(first == make("b.mkv", "6", "2"));
  EXPECT_FALSE(first == make("c.mkv", "7", "2"));
  EXPECT_FALSE(first == make("d.mkv", "6", "3"));
}

/* FNV-1a, 64 bits: a fingerprint of a byte string. */
uint64_t fnv1a(const std::string &bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

TEST(WalkgenVideo, FingerprintSeesEveryByte) {
  EXPECT_EQ(fnv1a(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_NE(fnv1a("ab"), fnv1a("ba"));
  EXPECT_NE(fnv1a(std::string(1, '\0')), fnv1a(std::string(2, '\0')));
}

/* The videos the program's own tests and the demo were built on: these
 * command lines must keep writing exactly these files. The fingerprints
 * were taken with Debian 12's libavcodec 59.37.100, libavformat 59.27.100
 * and libswscale 6.7.100; other library versions may encode the same frames
 * into other bytes, so there the comparison is skipped. */
TEST(WalkgenVideo, EarlierCommandLinesWriteTheirOldBytes) {
  if (avcodec_version() != AV_VERSION_INT(59, 37, 100) ||
      avformat_version() != AV_VERSION_INT(59, 27, 100) ||
      swscale_version() != AV_VERSION_INT(6, 7, 100))
    GTEST_SKIP() << "the fingerprints belong to other FFmpeg library versions";
  struct Case {
    std::vector<std::string> args;
    uint64_t fingerprint;
  } cases[] = {
      {{"a.mp4", "7", "2", "--size", "160x120"}, 0xca01a277aa2cb226ull},
      {{"b.mkv", "22", "3", "--size", "320x240", "--frames", "50", "--fps", "30"},
       0xd18d319582ad4488ull},
      {{"c.avi", "1", "1", "--size", "96x64", "--frames", "20"}, 0x580e460ef53bcfabull},
  };
  TempDir dir;
  for (Case &c : cases) {
    const std::string path = dir / c.args[0];
    c.args[0] = path;
    RunResult r = walkgen(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fnv1a(read_file(path)), c.fingerprint) << path;
  }
}

/* One whole crossing at 320x240, generated once for the tests below. */
class WalkgenCrossing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    boxes_ = crossing_boxes(*dir_ / "walk.mp4", {"7", "2", "--size", "320x240"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static inline TempDir *dir_ = nullptr;
  static inline std::vector<Box> boxes_;
  static constexpr int kW = 320, kH = 240;
};

TEST_F(WalkgenCrossing, StartsAndEndsWithEmptyBackdrop) {
  ASSERT_GT(boxes_.size(), 75u); /* over three seconds */
  /* At least the first second is backdrop only, every pixel in the key window. */
  for (size_t n = 0; n < 25; ++n) EXPECT_EQ(boxes_[n].pixels, 0) << "frame " << n;
  EXPECT_EQ(boxes_.back().pixels, 0);
  EXPECT_EQ(boxes_[boxes_.size() - 2].pixels, 0);
}

TEST_F(WalkgenCrossing, PersonWalksLeftToRightFullyAcross) {
  std::vector<size_t> inside; /* frames with the whole person in view */
  for (size_t n = 0; n < boxes_.size(); ++n)
    if (boxes_[n].pixels && boxes_[n].left > 0 && boxes_[n].right < kW - 1) inside.push_back(n);
  ASSERT_GE(inside.size(), 40u);
  const Box &mid = boxes_[inside[inside.size() / 2]];
  EXPECT_GE(mid.height(), kH * 55 / 100);
  EXPECT_LE(mid.height(), kH * 75 / 100);
  EXPECT_GE(mid.width(), kH * 8 / 100);
  EXPECT_LE(mid.width(), kH * 50 / 100);
  EXPECT_GT(mid.bottom, kH * 80 / 100); /* standing on the floor */
  EXPECT_GT(mid.pixels, long(mid.width()) * mid.height() / 8);
  /* Enters at the left edge, leaves at the right one. */
  const Box &first = boxes_[inside.front() - 1], &last = boxes_[inside.back() + 1];
  EXPECT_EQ(first.left, 0);
  EXPECT_EQ(last.right, kW - 1);
  EXPECT_LT(boxes_[inside.front()].left, boxes_[inside.back()].left);
}

/* Counts the clear minima of a width series with the conditions of ambulo's
 * gait detector: once the width has fallen from a maximum (to above one and
 * a half times the smallest width so far), the next rising width below two
 * thirds of the largest width so far marks a minimum; then again a fall from
 * a maximum, and so on. */
int clear_minima(const std::vector<int> &widths) {
  int minima = 0, largest = -1, smallest = INT_MAX, old = -1;
  bool want_minimum = false;
  for (int w : widths) {
    largest = std::max(largest, w);
    smallest = std::min(smallest, w);
    if (old >= 0 && want_minimum && old < w && 3 * w < 2 * largest) {
      ++minima;
      want_minimum = false;
    } else if (old >= 0 && !want_minimum && old > w && 2 * w > 3 * smallest) {
      want_minimum = true;
    }
    old = w;
  }
  return minima;
}

TEST(WalkgenGait, ClearMinimaCountsOnlyDeepSwings) {
  std::vector<int> walk;
  for (int i = 0; i < 4; ++i) walk.insert(walk.end(), {10, 20, 30, 40, 30, 20});
  EXPECT_EQ(clear_minima(walk), 3);
  EXPECT_EQ(clear_minima({20, 30, 40, 30, 20, 30, 40, 30, 20, 30}), 0);
  EXPECT_EQ(clear_minima({50, 50, 50, 50}), 0);
}

/* At 640x480 the silhouette must swing between legs apart and legs together
 * deeply enough, and often enough, for ambulo to find a gait cycle (three
 * clear minima after a maximum) with a step to spare, and the swings must go
 * on while the whole body is in view. Subject 22 is a tall, long-striding
 * walker, the hardest case for fitting steps into the frame. */
TEST(WalkgenGait, WidthSwingsDeeplyAndOften) {
  TempDir dir;
  std::vector<Box> boxes = crossing_boxes(dir / "walk.avi", {"22", "2"});
  std::vector<int> widths, inside;
  for (const Box &b : boxes)
    if (b.pixels) {
      widths.push_back(b.width());
      if (b.left > 0 && b.right < 639) inside.push_back(b.width());
    }
  EXPECT_GE(clear_minima(widths), 4);
  EXPECT_GE(clear_minima(inside), 3);
  /* Legs together is well under legs apart. */
  ASSERT_FALSE(inside.empty());
  auto [lo, hi] = std::minmax_element(inside.begin(), inside.end());
  EXPECT_LT(*lo * 2, *hi);
}

/* Shrinks a mask by r pixels: a pixel stays set when the whole square of
 * side 2r + 1 around it is set (rows first, then columns). */
std::vector<char> erode(const std::vector<char> &mask, int w, int h, int r) {
  std::vector<char> rows(mask.size(), 0), out(mask.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = r; x < w - r; ++x) {
      bool all = true;
      for (int d = -r; d <= r && all; ++d) all = mask[size_t(y) * w + x + d];
      rows[size_t(y) * w + x] = all;
    }
  for (int y = r; y < h - r; ++y)
    for (int x = 0; x < w; ++x) {
      bool all = true;
      for (int d = -r; d <= r && all; ++d) all = rows[size_t(y + d) * w + x];
      out[size_t(y) * w + x] = all;
    }
  return out;
}

TEST(WalkgenColours, ErodeKeepsOnlyTheCore) {
  /* A 5x5 block in a 9x7 mask: eroding by 1 leaves its inner 3x3, by 2 its centre. */
  std::vector<char> mask(9 * 7, 0);
  for (int y = 1; y < 6; ++y)
    for (int x = 2; x < 7; ++x) mask[y * 9 + x] = 1;
  auto count = [](const std::vector<char> &m) { return std::count(m.begin(), m.end(), 1); };
  EXPECT_EQ(count(erode(mask, 9, 7, 1)), 9);
  std::vector<char> centre = erode(mask, 9, 7, 2);
  EXPECT_EQ(count(centre), 1);
  EXPECT_EQ(centre[3 * 9 + 4], 1);
}

/* Pixels well inside the person (two pixels away from its outline, where
 * compression blends it with the backdrop) stay out of the key window. The
 * person is found by its difference from the empty first frame, which noise
 * and compression alone never bring above 40, so a green garment shows up
 * as person too. A few key-coloured pixels remain legitimately, below half
 * a percent: backdrop seen through gaps of a pixel or two, say between a
 * hand and a thigh. Skin, shoes or clothes in the key colour would make up
 * several percent. */
TEST(WalkgenColours, PersonStaysOutOfKeyWindow) {
  TempDir dir;
  for (int subject = 1; subject <= 6; ++subject) {
    const std::string path = dir / ("s" + std::to_string(subject) + ".mp4");
    RunResult r = walkgen({path, std::to_string(subject), "1", "--size", "320x240"});
    ASSERT_EQ(r.status, 0) << r.err;
    Frame empty;
    long inner = 0, keyed = 0;
    VideoInfo info;
    std::string err = decode_video(path, &info, [&](const Frame &f) {
      if (empty.rgb.empty()) empty = f;
      /* The person: pixels clearly unlike the empty backdrop. */
      std::vector<char> person(size_t(f.w) * f.h);
      for (size_t i = 0; i < person.size(); ++i) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d += std::abs(f.rgb[3 * i + c] - empty.rgb[3 * i + c]);
        person[i] = d > 40;
      }
      std::vector<char> core = erode(person, f.w, f.h, 2);
      for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
          if (core[size_t(y) * f.w + x]) {
            ++inner;
            keyed += f.key(x, y);
          }
    });
    ASSERT_EQ(err, "");
    EXPECT_GT(inner, 20000) << "subject " << subject;
    EXPECT_LE(keyed * 100, inner) << "subject " << subject << ": " << keyed << " of " << inner;
  }
}

}  // namespace
