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

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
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
    const std::string path = dir / walk_file(subject, 1);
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

/* ---- The options beyond the first sample walks ---------------------------- */

/* The frames of a --raw file: packed RGB, w * h * 3 bytes each. */
std::vector<Frame> read_raw(const std::string &path, int w, int h) {
  const std::string bytes = read_file(path);
  const size_t size = size_t(w) * h * 3;
  EXPECT_EQ(bytes.size() % size, 0u) << path;
  std::vector<Frame> frames(bytes.size() / size);
  for (size_t n = 0; n < frames.size(); ++n) {
    frames[n].w = w;
    frames[n].h = h;
    frames[n].rgb.assign(bytes.begin() + n * size, bytes.begin() + (n + 1) * size);
  }
  return frames;
}

/* Renders OUTPUT SUBJECT WALK ARGS... --raw --size WxH into `dir` and reads the frames back. */
std::vector<Frame> raw_walk(const TempDir &dir, const std::string &name,
                            std::vector<std::string> args, int w, int h) {
  args.insert(args.begin(), dir / name);
  args.insert(args.end(), {"--raw", "--size", std::to_string(w) + "x" + std::to_string(h)});
  RunResult r = walkgen(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_raw(dir / name, w, h);
}

struct Sighting {
  int frame, person;
  unsigned subject;
  int left, top, right, bottom;
  bool overlap;
};

/* Reads a --truth file; the header goes to `header`. */
std::vector<Sighting> read_truth(const std::string &path, std::string *header) {
  std::vector<Sighting> lines;
  std::string text = read_file(path), line;
  size_t from = 0;
  header->clear();
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    line = text.substr(from, at - from);
    if (from == 0) {
      *header = line;
      continue;
    }
    Sighting s{};
    int overlap = -1, used = 0;
    int got = std::sscanf(line.c_str(), "%d,%d,%u,%d,%d,%d,%d,%d%n", &s.frame, &s.person,
                          &s.subject, &s.left, &s.top, &s.right, &s.bottom, &overlap, &used);
    EXPECT_EQ(got, 8) << line;
    EXPECT_EQ(size_t(used), line.size()) << line;
    EXPECT_TRUE(overlap == 0 || overlap == 1) << line;
    s.overlap = overlap == 1;
    lines.push_back(s);
  }
  EXPECT_EQ(from, text.size()) << "the last line ends with a line end";
  return lines;
}

TEST(WalkgenVideo, EarlierCommandLinesRenderTheirOldFrames) {
  /* The frames themselves, before any encoding, so these fingerprints hold
   * with every FFmpeg version. */
  struct Case {
    std::vector<std::string> args;
    int w, h, frames;
    uint64_t fingerprint;
  } cases[] = {
      {{"7", "2"}, 160, 120, 168, 0xc1451522f0338560ull},
      {{"22", "3", "--frames", "50", "--fps", "30"}, 320, 240, 50, 0xa1444a9da26242f0ull},
      {{"1", "1", "--frames", "20"}, 96, 64, 20, 0x4fb8f7fcbe4d27a9ull},
  };
  TempDir dir;
  for (const Case &c : cases) {
    std::vector<std::string> args{dir / "walk.rgb"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--raw", "--size", std::to_string(c.w) + "x" + std::to_string(c.h)});
    RunResult r = walkgen(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bytes = read_file(dir / "walk.rgb");
    EXPECT_EQ(bytes.size(), size_t(c.w) * c.h * 3 * c.frames) << c.args[0];
    EXPECT_EQ(fnv1a(bytes), c.fingerprint) << c.args[0];
  }
}

TEST(WalkgenCli, RejectsBadNewOptions) {
  TempDir dir;
  const std::string out = dir / "bad.mp4";
  const std::vector<std::vector<std::string>> cases = {
      {out, "1", "1", "--direction"},
      {out, "1", "1", "--direction", "up"},
      {out, "1", "1", "--backdrop", "green"},
      {out, "1", "1", "--room", "3"}, /* a room number without a room */
      {out, "1", "1", "--backdrop", "room", "--room", "-1"},
      {out, "1", "1", "--clothes", "red"},
      {out, "1", "1", "--population", "huge"},
      {out, "1", "1", "--also", "3"},
      {out, "1", "1", "--also", "3:"},
      {out, "1", "1", "--also", ":1"},
      {out, "1", "1", "--also", "3:1:"},
      {out, "1", "1", "--also", "3:1:2"},
      {out, "1", "1", "--also", "3:1:depth=1:delay=2"},
      {out, "1", "1", "--also", "3:1:dir=up"},
      {out, "1", "1", "--also", "3:1:dir=rtl,dir=ltr"},
      {out, "1", "1", "--also", "3:1:delay="},
      {out, "1", "1", "--also", "3:1:delay=abc"},
      {out, "1", "1", "--also", "3:1:delay=1e1"},
      {out, "1", "1", "--also", "3:1:delay=60.5"},
      {out, "1", "1", "--also", "3:1:delay=1..5"},
      {out, "1", "1", "--also", "3:1:depth=0.69"},
      {out, "1", "1", "--also", "3:1:depth=1.21"},
      {out, "1", "1", "--also", "3:1:depth=1,"},
      {out, "1", "1", "--also", "3:1:size=2"},
      {out, "1", "1", "--also", "3:1", "--also", "4:1", "--also", "5:1"},
      {out, "1", "1", "--also"},
      {out, "1", "1", "--truth", ""},
      {out, "1", "1", "--raw", "extra"},
      {out, "1", "1", "--reflection"},
      {out, "1", "1", "--reflection", "101"},
      {out, "1", "1", "--reflection", "-1"},
      {out, "1", "1", "--reflection", "4x"},
      {"--describe"},
      {"--describe", "5-3"},
      {"--describe", "1-"},
      {"--describe", "0-100000"},
      {"--describe", "1", out, "1", "1"},
      {"--describe", "1", "--size", "320x240"},
  };
  for (const auto &args : cases) {
    std::string shown;
    for (const auto &a : args) shown += " " + a;
    RunResult r = walkgen(args);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find("usage: walkgen"), std::string::npos) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_FALSE(file_exists(out)) << shown;
  }
}

TEST(WalkgenCli, AcceptsEveryNewOption) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"--direction", "rtl"},
      {"--backdrop", "room"},
      {"--backdrop", "room", "--room", "0"},
      {"--room", "7", "--backdrop", "room"},
      {"--clothes", "dark"},
      {"--clothes", "light", "--population", "wide"},
      {"--clothes", "mixed"},
      {"--also", "3:1:delay=-1.5,depth=0.7,dir=rtl"},
      {"--also", "3:1:depth=1.2", "--also", "4:2:delay=60"},
      {"--also", "3:1:delay=-60,depth=1"},
      {"--also", "3:1:dir=ltr", "--truth", dir / "t.csv"},
      {"--reflection", "0"},
      {"--reflection", "100", "--backdrop", "room"},
  };
  for (const auto &options : cases) {
    std::string shown;
    for (const auto &a : options) shown += " " + a;
    const std::string out = dir / "ok.mp4";
    std::vector<std::string> args{out, "1", "1", "--size", "96x64", "--frames", "2"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = walkgen(args);
    EXPECT_EQ(r.status, 0) << shown << "\n" << r.err;
    VideoInfo info;
    EXPECT_EQ(decode_video(out, &info), "") << shown;
    EXPECT_EQ(info.frames, 2) << shown;
    std::remove(out.c_str());
  }
  std::string header;
  read_truth(dir / "t.csv", &header);
  EXPECT_EQ(header, "frame,person,subject,left,top,right,bottom,overlap");
}

/* A shiny floor mirrors the person below the feet and nowhere else: the
 * frames differ from the plain floor's only below each frame's truth box,
 * within its columns, darker there under dark clothes; "--reflection 0" is
 * the plain floor byte for byte, and the masks are the person's alone. */
TEST(WalkgenReflection, MirrorsThePersonBelowTheFeetOnly) {
  TempDir dir;
  for (const std::string backdrop : {"studio", "room"}) {
    SCOPED_TRACE(backdrop);
    const std::vector<std::string> common{"4", "1", "--backdrop", backdrop, "--clothes", "dark",
                                          "--frames", "60"};
    auto with = [&](std::vector<std::string> extra) {
      std::vector<std::string> a = common;
      a.insert(a.end(), extra.begin(), extra.end());
      return a;
    };
    const auto plain = raw_walk(dir, "plain.rgb", with({"--truth", dir / "t.csv"}), 160, 120);
    const auto zero = raw_walk(dir, "zero.rgb", with({"--reflection", "0"}), 160, 120);
    const auto shiny = raw_walk(dir, "shiny.rgb", with({"--reflection", "40"}), 160, 120);
    ASSERT_EQ(plain.size(), 60u);
    ASSERT_EQ(shiny.size(), plain.size());
    for (size_t n = 0; n < plain.size(); ++n) EXPECT_EQ(zero[n].rgb, plain[n].rgb) << n;
    std::string header;
    const std::vector<Sighting> truth = read_truth(dir / "t.csv", &header);
    ASSERT_FALSE(truth.empty());
    long below = 0, darker = 0;
    for (size_t n = 0; n < plain.size(); ++n) {
      const Sighting *s = nullptr;
      for (const Sighting &t : truth)
        if (t.frame == int(n)) s = &t;
      for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
          const size_t at = (size_t(y) * 160 + x) * 3;
          int sum_plain = 0, sum_shiny = 0;
          for (int c = 0; c < 3; ++c) sum_plain += plain[n].rgb[at + c], sum_shiny += shiny[n].rgb[at + c];
          if (sum_plain == sum_shiny && std::equal(&plain[n].rgb[at], &plain[n].rgb[at + 3], &shiny[n].rgb[at]))
            continue;
          ASSERT_TRUE(s) << "frame " << n << " changed with nobody in view";
          /* the box holds the pixels covered at least half; the edges
           * covered less reach a pixel beyond it */
          EXPECT_GE(y, s->bottom) << "frame " << n << " x " << x;
          EXPECT_TRUE(x >= s->left - 1 && x <= s->right + 1) << "frame " << n << " x " << x;
          ++below;
          darker += sum_shiny < sum_plain;
        }
    }
    EXPECT_GT(below, 500);
    EXPECT_GT(darker * 10, below * 9) << darker << " of " << below;
    /* The masks are the person's, not their reflection. */
    ASSERT_EQ(walkgen(with({"--masks", dir / "m0"})).status, 0);
    ASSERT_EQ(walkgen(with({"--masks", dir / "m40", "--reflection", "40"})).status, 0);
    for (int n = 1; n <= 60; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%04d.png", n);
      EXPECT_EQ(read_file(dir / "m0" + name), read_file(dir / "m40" + name)) << name;
    }
  }
}

/* A ground truth or a raw video that cannot be written fails the run and
 * leaves no half-made files behind (and leaves a device alone). */
TEST(WalkgenCli, UnwritableTruthOrRawOutputFails) {
  TempDir dir;
  const std::string video = dir / "walk.mp4";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{video, "1", "1", "--truth", "/nonexistent-dir/t.csv"},
       "cannot open /nonexistent-dir/t.csv"},
      {{video, "1", "1", "--truth", "/dev/full"}, "cannot write /dev/full"},
      {{"/dev/full", "1", "1", "--raw"}, "cannot write /dev/full"},
      {{dir / "no/such/walk.rgb", "1", "1", "--raw"}, "cannot open"},
  };
  for (Case &c : cases) {
    c.args.insert(c.args.end(), {"--size", "96x64", "--frames", "40"});
    RunResult r = walkgen(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[4 % c.args.size()];
    EXPECT_NE(r.err.find("walkgen: " + c.message), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(video)) << r.err;
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  /* The truth of a video that cannot be written is removed too. */
  RunResult r = walkgen({"/nonexistent-dir/walk.mp4", "1", "1", "--size", "96x64", "--frames", "2",
                         "--truth", dir / "t.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(dir / "t.csv"));
}

TEST(WalkgenVideo, NewOptionsAreDeterministic) {
  TempDir dir;
  auto make = [&](const std::string &name, const std::string &room) {
    RunResult r = walkgen({dir / name,
                           "5",
                           "2",
                           "--size",
                           "160x120",
                           "--frames",
                           "40",
                           "--raw",
                           "--backdrop",
                           "room",
                           "--room",
                           room,
                           "--population",
                           "wide",
                           "--direction",
                           "rtl",
                           "--also",
                           "9:1:delay=-0.5,depth=0.8,dir=ltr",
                           "--truth",
                           dir / (name + ".csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(dir / name) + read_file(dir / (name + ".csv"));
  };
  std::string first = make("a.rgb", "4");
  ASSERT_GT(first.size(), 160u * 120 * 3 * 40);
  EXPECT_TRUE(first == make("b.rgb", "4"));
  EXPECT_FALSE(first == make("c.rgb", "5"));
}

/* The person's pixels in a studio frame: everything outside the key window. */
std::vector<char> person_mask(const Frame &f) {
  std::vector<char> m(size_t(f.w) * f.h);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) m[size_t(y) * f.w + x] = !f.key(x, y);
  return m;
}

/* Right to left is the left-to-right walk seen in a mirror: the same
 * figure, flipped, entering at the right edge and leaving at the left,
 * its width swinging just as much. */
TEST(WalkgenDirection, RightToLeftIsTheMirrorImage) {
  constexpr int kW = 160, kH = 120;
  TempDir dir;
  std::vector<Frame> ltr = raw_walk(dir, "ltr.rgb", {"7", "2"}, kW, kH);
  std::vector<Frame> rtl = raw_walk(dir, "rtl.rgb", {"7", "2", "--direction", "rtl"}, kW, kH);
  ASSERT_GT(ltr.size(), 100u);
  ASSERT_EQ(rtl.size(), ltr.size()); /* the same crossing takes as long */
  long person = 0, differ = 0;
  std::vector<Box> boxes;
  for (size_t n = 0; n < ltr.size(); ++n) {
    std::vector<char> a = person_mask(ltr[n]), b = person_mask(rtl[n]);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        bool here = b[size_t(y) * kW + x], mirrored = a[size_t(y) * kW + (kW - 1 - x)];
        person += here;
        differ += here != mirrored;
      }
    Box l = person_box(ltr[n]), r = person_box(rtl[n]);
    boxes.push_back(r);
    if (!l.pixels) {
      EXPECT_EQ(r.pixels, 0) << "frame " << n;
      continue;
    }
    EXPECT_NEAR(r.left, kW - 1 - l.right, 1) << "frame " << n;
    EXPECT_NEAR(r.right, kW - 1 - l.left, 1) << "frame " << n;
    EXPECT_NEAR(r.top, l.top, 1) << "frame " << n;
    EXPECT_NEAR(r.bottom, l.bottom, 1) << "frame " << n;
  }
  ASSERT_GT(person, 20000);
  /* Only anti-aliased edge pixels may fall either way. */
  EXPECT_LT(differ * 50, person) << differ << " of " << person;

  std::vector<size_t> seen;
  std::vector<int> widths;
  for (size_t n = 0; n < boxes.size(); ++n)
    if (boxes[n].pixels) seen.push_back(n), widths.push_back(boxes[n].width());
  ASSERT_GT(seen.size(), 60u);
  EXPECT_EQ(boxes[seen.front()].right, kW - 1); /* enters at the right */
  EXPECT_GT(boxes[seen.front()].left, kW / 2);
  EXPECT_EQ(boxes[seen.back()].left, 0); /* leaves at the left */
  EXPECT_LT(boxes[seen.back()].right, kW / 2);
  for (size_t i = 10; i < seen.size(); i += 10) /* and keeps going left */
    EXPECT_LT(boxes[seen[i]].left + boxes[seen[i]].right,
              boxes[seen[i - 10]].left + boxes[seen[i - 10]].right)
        << "frame " << seen[i];
  EXPECT_GE(clear_minima(widths), 3);
}

/* Texture: the share of 8x8 blocks whose brightness varies by more than
 * noise and compression alone make it vary (a standard deviation of 2
 * levels; sensor noise alone gives about 1). */
double textured_share(const Frame &f) {
  int blocks = 0, textured = 0;
  for (int by = 0; by + 8 <= f.h; by += 8)
    for (int bx = 0; bx + 8 <= f.w; bx += 8) {
      double sum = 0, sum2 = 0;
      for (int y = by; y < by + 8; ++y)
        for (int x = bx; x < bx + 8; ++x) {
          const uint8_t *p = f.at(x, y);
          double l = 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
          sum += l, sum2 += l * l;
        }
      double mean = sum / 64, sd = std::sqrt(std::max(0.0, sum2 / 64 - mean * mean));
      ++blocks;
      textured += sd > 2;
    }
  return double(textured) / blocks;
}

double key_share(const Frame &f) {
  long keyed = 0;
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) keyed += f.key(x, y);
  return double(keyed) / (f.w * f.h);
}

/* The first decoded frame of a short video. */
Frame first_frame(const TempDir &dir, const std::string &name, std::vector<std::string> args) {
  args.insert(args.begin(), dir / name);
  args.insert(args.end(), {"--size", "320x240", "--frames", "2"});
  RunResult r = walkgen(args);
  EXPECT_EQ(r.status, 0) << r.err;
  Frame first;
  VideoInfo info;
  EXPECT_EQ(decode_video(dir / name, &info,
                         [&](const Frame &f) {
                           if (first.rgb.empty()) first = f;
                         }),
            "");
  return first;
}

/* A room, after encoding and decoding, keys (almost) nothing and is
 * textured all over; the studio, measured the same way, is neither. */
TEST(WalkgenRoom, KeysNothingAndIsTextured) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    bool room;
  } cases[] = {
      {{"1", "1", "--backdrop", "room"}, true},
      {{"2", "5", "--backdrop", "room"}, true},
      {{"1", "1", "--backdrop", "room", "--room", "1"}, true},
      {{"1", "1", "--backdrop", "room", "--room", "2"}, true},
      {{"1", "1", "--backdrop", "room", "--room", "3"}, true},
      {{"1", "1", "--backdrop", "room", "--room", "4"}, true},
      {{"1", "1"}, false},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const auto &a : c.args) shown += " " + a;
    Frame f = first_frame(dir, "room.mp4", c.args);
    ASSERT_FALSE(f.rgb.empty()) << shown;
    if (c.room) {
      EXPECT_LT(key_share(f), 0.0005) << shown;
      EXPECT_GT(textured_share(f), 0.6) << shown;
    } else {
      EXPECT_GT(key_share(f), 0.99) << shown;
      EXPECT_LT(textured_share(f), 0.06) << shown; /* only the floor's edge */
    }
  }
}

/* Mean absolute difference of two frames, per sample. */
double frame_difference(const Frame &a, const Frame &b) {
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(a.rgb[i] - b.rgb[i]);
  return sum / a.rgb.size();
}

/* A room number is one room, whoever walks through it; without a number
 * the room follows from the walk, so walks differ in their rooms. */
TEST(WalkgenRoom, NumberChoosesTheRoom) {
  TempDir dir;
  auto empty_room = [&](const std::string &subject, const std::string &walk,
                        std::vector<std::string> more) {
    std::vector<std::string> args{subject, walk, "--backdrop", "room", "--frames", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return raw_walk(dir, "room.rgb", args, 160, 120).at(0);
  };
  Frame a = empty_room("3", "1", {"--room", "11"}), b = empty_room("9", "2", {"--room", "11"});
  /* Only the sensor noise differs: up to 3 levels either way, per frame. */
  for (size_t i = 0; i < a.rgb.size(); ++i) ASSERT_LE(std::abs(a.rgb[i] - b.rgb[i]), 6) << i;
  EXPECT_GT(frame_difference(a, empty_room("3", "1", {"--room", "12"})), 12);
  EXPECT_GT(frame_difference(empty_room("3", "1", {}), empty_room("3", "2", {})), 12);
}

/* The table of people --describe prints, one row per subject. */
struct Described {
  unsigned subject;
  double height, legs, girth, chest, step, cadence, arm_swing, lean;
  std::string garment, sleeves, hair;
  int shirt[3], trousers[3], shoes[3];
  std::string line;
};

std::vector<Described> describe(const std::vector<std::string> &args) {
  std::vector<std::string> all{"--describe"};
  all.insert(all.end(), args.begin(), args.end());
  RunResult r = walkgen(all);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Described> people;
  size_t from = r.out.find('\n');
  EXPECT_EQ(r.out.substr(0, from),
            "subject,height,legs,girth,chest,step,cadence,arm_swing,lean,garment,sleeves,hair,"
            "shirt,trousers,shoes,skin,legs_below");
  for (size_t at;
       from != std::string::npos && (at = r.out.find('\n', from + 1)) != std::string::npos;
       from = at) {
    Described d;
    d.line = r.out.substr(from + 1, at - from - 1);
    char garment[16], sleeves[16], hair[16];
    int used = 0;
    int got = std::sscanf(d.line.c_str(),
                          "%u,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%15[a-z],%15[a-z],%15[a-z],#%2x%2x%"
                          "2x,#%2x%2x%2x,#%2x%2x%2x,%n",
                          &d.subject, &d.height, &d.legs, &d.girth, &d.chest, &d.step, &d.cadence,
                          &d.arm_swing, &d.lean, garment, sleeves, hair, &d.shirt[0], &d.shirt[1],
                          &d.shirt[2], &d.trousers[0], &d.trousers[1], &d.trousers[2], &d.shoes[0],
                          &d.shoes[1], &d.shoes[2], &used);
    EXPECT_EQ(got, 21) << d.line;
    EXPECT_GT(used, 0) << d.line;
    d.garment = garment, d.sleeves = sleeves, d.hair = hair;
    people.push_back(d);
  }
  return people;
}

TEST(WalkgenPeople, DescribeListsTheRange) {
  std::vector<Described> some = describe({"0-3"});
  ASSERT_EQ(some.size(), 4u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(some[i].subject, i);
  std::vector<Described> one = describe({"2"});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].line, some[2].line); /* a person does not depend on the company */
}

/* The wide population spreads every trait over the ranges people have;
 * the standard one stays where the first sample walks were. */
TEST(WalkgenPeople, WidePopulationSpreadsEveryTrait) {
  struct Trait {
    const char *name;
    double Described::*field;
    double lo, hi; /* every value within */
    double spread; /* at least this far from lowest to highest */
  } traits[] = {
      {"height", &Described::height, 0.50, 0.75, 0.22},
      {"cadence", &Described::cadence, 1.6, 2.1, 0.42},
      {"arm swing", &Described::arm_swing, 8, 25, 15},
      {"girth", &Described::girth, 0.75, 1.45, 0.40},
      {"chest", &Described::chest, 0.09, 0.2, 0.06},
      {"legs", &Described::legs, 0.43, 0.56, 0.08},
      {"step", &Described::step, 0.25, 0.47, 0.12},
      {"lean", &Described::lean, 0, 8, 6},
  };
  std::vector<Described> wide = describe({"1-300", "--population", "wide"});
  std::vector<Described> standard = describe({"1-300"});
  ASSERT_EQ(wide.size(), 300u);
  ASSERT_EQ(standard.size(), 300u);
  for (const Trait &t : traits) {
    double lo = 1e9, hi = -1e9, slo = 1e9, shi = -1e9;
    for (const Described &d : wide) lo = std::min(lo, d.*t.field), hi = std::max(hi, d.*t.field);
    for (const Described &d : standard)
      slo = std::min(slo, d.*t.field), shi = std::max(shi, d.*t.field);
    EXPECT_GE(lo, t.lo) << t.name;
    EXPECT_LE(hi, t.hi) << t.name;
    EXPECT_GE(hi - lo, t.spread) << t.name;
    EXPECT_GT(hi - lo, 1.3 * (shi - slo)) << t.name << ": no wider than the standard people";
  }
  int coats = 0, skirts = 0, dark = 0, light = 0;
  for (const Described &d : wide) {
    coats += d.garment == "coat";
    skirts += d.garment == "skirt";
    dark += std::max({d.shirt[0], d.shirt[1], d.shirt[2]}) < 90;
    light += std::min({d.trousers[0], d.trousers[1], d.trousers[2]}) > 140;
  }
  EXPECT_GT(coats, 15);
  EXPECT_GT(skirts, 15);
  EXPECT_GT(dark, 30);
  EXPECT_GT(light, 30);
  for (const Described &d : standard) EXPECT_EQ(d.garment, "none") << d.line;
}

/* The first six columns: everything but the clothes. */
std::string build_of(const Described &d) {
  size_t at = 0;
  for (int i = 0; i < 9; ++i) at = d.line.find(',', at) + 1;
  return d.line.substr(0, at);
}

TEST(WalkgenClothes, DarkIsDarkLightIsLightAndTheBuildStays) {
  for (const char *population : {"standard", "wide"}) {
    std::vector<Described> usual = describe({"1-200", "--population", population});
    std::vector<Described> dark =
        describe({"1-200", "--population", population, "--clothes", "dark"});
    std::vector<Described> light =
        describe({"1-200", "--population", population, "--clothes", "light"});
    ASSERT_EQ(dark.size(), usual.size());
    ASSERT_EQ(light.size(), usual.size());
    bool bluish_grey = false;
    for (size_t i = 0; i < usual.size(); ++i) {
      EXPECT_EQ(build_of(dark[i]), build_of(usual[i])) << population;
      EXPECT_EQ(build_of(light[i]), build_of(usual[i])) << population;
      for (const int *c : {dark[i].shirt, dark[i].trousers, dark[i].shoes})
        EXPECT_LE(std::max({c[0], c[1], c[2]}), 90) << dark[i].line;
      for (const int *c : {light[i].shirt, light[i].trousers, light[i].shoes})
        EXPECT_GE(std::min({c[0], c[1], c[2]}), 140) << light[i].line;
      for (const int *c : {dark[i].shirt, dark[i].trousers})
        bluish_grey |= std::abs(c[0] - 45) + std::abs(c[1] - 52) + std::abs(c[2] - 60) < 15;
    }
    EXPECT_TRUE(bluish_grey) << population << ": no dark bluish-grey clothes";
  }
  /* Everyday clothes asked for are the standard people's own. */
  std::vector<Described> any = describe({"1-50", "--clothes", "any"}), usual = describe({"1-50"});
  ASSERT_EQ(any.size(), usual.size());
  for (size_t i = 0; i < any.size(); ++i) EXPECT_EQ(any[i].line, usual[i].line);
}

/* The rendered person: in dark clothes most of their pixels are dark, in
 * light clothes most are light; found through the ground truth box. */
TEST(WalkgenClothes, RenderedClothesHaveTheirBrightness) {
  TempDir dir;
  for (const char *clothes : {"dark", "light"}) {
    for (const char *subject : {"2", "11"}) {
      std::vector<Frame> frames =
          raw_walk(dir, "walk.rgb", {subject, "1", "--clothes", clothes, "--truth", dir / "t.csv"},
                   160, 120);
      std::string header;
      std::vector<Sighting> truth = read_truth(dir / "t.csv", &header);
      std::vector<int> values;
      for (const Sighting &s : truth)
        for (int y = s.top; y <= s.bottom; ++y)
          for (int x = s.left; x <= s.right; ++x)
            if (!frames.at(s.frame).key(x, y)) {
              const uint8_t *p = frames[s.frame].at(x, y);
              values.push_back(std::max({p[0], p[1], p[2]}));
            }
      ASSERT_GT(values.size(), 20000u) << clothes << " " << subject;
      std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
      int median = values[values.size() / 2];
      if (std::string(clothes) == "dark")
        EXPECT_LT(median, 95) << "subject " << subject;
      else
        EXPECT_GT(median, 150) << "subject " << subject;
    }
  }
}

/* The same person on different walks is the same height on screen, and
 * that height is the one described. */
TEST(WalkgenPeople, WalksOfOnePersonShowTheSameBody) {
  TempDir dir;
  constexpr int kW = 160, kH = 120;
  std::vector<Described> people = describe({"7-8", "--population", "wide"});
  ASSERT_EQ(people.size(), 2u);
  auto tallest = [&](const std::string &subject, const std::string &walk) {
    /* Only the truth is needed: the frames go nowhere. */
    RunResult r =
        walkgen({"/dev/null", subject, walk, "--raw", "--population", "wide", "--size",
                 std::to_string(kW) + "x" + std::to_string(kH), "--truth", dir / "t.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string header;
    int tallest = 0;
    for (const Sighting &s : read_truth(dir / "t.csv", &header))
      if (s.left > 0 && s.right < kW - 1) tallest = std::max(tallest, s.bottom - s.top + 1);
    return tallest;
  };
  int w1 = tallest("7", "1"), w3 = tallest("7", "3"), other = tallest("8", "1");
  EXPECT_NEAR(w1, w3, 2);
  EXPECT_NEAR(w1, people[0].height * kH, 0.06 * people[0].height * kH);
  EXPECT_NEAR(other, people[1].height * kH, 0.06 * people[1].height * kH);
}

/* ---- Several people ------------------------------------------------------- */

/* The box of the non-backdrop pixels of a frame within each person's
 * truth box grown by `grow` pixels; the pixels outside all grown boxes are
 * counted in `stray`. */
std::vector<Box> boxes_within(const Frame &f, const std::vector<Sighting> &seen, int grow,
                              long *stray) {
  std::vector<Box> inside(seen.size());
  *stray = 0;
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      if (f.key(x, y)) continue;
      bool boxed = false;
      for (size_t i = 0; i < seen.size(); ++i) {
        const Sighting &s = seen[i];
        if (x < s.left - grow || x > s.right + grow || y < s.top - grow || y > s.bottom + grow)
          continue;
        boxed = true;
        Box &b = inside[i];
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        ++b.pixels;
      }
      *stray += !boxed;
    }
  return inside;
}

/* Two people in the studio, the second walking the other way, farther
 * away, entering half a second later: the ground truth's boxes are where
 * the frames' non-backdrop pixels are, whenever the people are apart, and
 * the overlap flags say when they are not. Before encoding, to the two
 * pixels that an edge covering a pixel less than half may still colour;
 * after decoding, to the three pixels that compression smears or wipes
 * out of a thin hand or toe. */
TEST(WalkgenPeople, TruthBoxesMatchThePixels) {
  constexpr int kW = 320, kH = 240;
  const std::vector<std::string> scene{"3",       "1",      "--size",
                                       "320x240", "--also", "8:2:dir=rtl,delay=0.5,depth=0.8"};
  TempDir dir;
  std::vector<std::string> args{dir / "two.mp4"};
  args.insert(args.end(), scene.begin(), scene.end());
  args.insert(args.end(), {"--truth", dir / "two.csv"});
  RunResult r = walkgen(args);
  ASSERT_EQ(r.status, 0) << r.err;
  args[0] = dir / "two.rgb";
  args.back() = dir / "raw.csv";
  args.push_back("--raw");
  r = walkgen(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "two.csv"), read_file(dir / "raw.csv"));

  std::string header;
  std::vector<Sighting> truth = read_truth(dir / "two.csv", &header);
  EXPECT_EQ(header, "frame,person,subject,left,top,right,bottom,overlap");
  ASSERT_FALSE(truth.empty());

  std::vector<std::vector<Sighting>> by_frame;
  VideoInfo info;
  ASSERT_EQ(decode_video(dir / "two.mp4", &info), "");
  by_frame.resize(info.frames);
  for (const Sighting &s : truth) {
    ASSERT_GE(s.frame, 0);
    ASSERT_LT(s.frame, info.frames);
    ASSERT_TRUE((s.person == 0 && s.subject == 3) || (s.person == 1 && s.subject == 8))
        << s.person << " " << s.subject;
    EXPECT_TRUE(s.left <= s.right && s.top <= s.bottom && s.left >= 0 && s.right < kW &&
                s.top >= 0 && s.bottom < kH);
    by_frame[s.frame].push_back(s);
  }

  /* Before encoding. */
  std::vector<Frame> raw = read_raw(dir / "two.rgb", kW, kH);
  ASSERT_EQ(int(raw.size()), info.frames);
  for (size_t n = 0; n < raw.size(); ++n) {
    const std::vector<Sighting> &seen = by_frame[n];
    long stray;
    /* A pixel covered less than half (a toe's tip, say) may still show. */
    std::vector<Box> inside = boxes_within(raw[n], seen, 2, &stray);
    EXPECT_EQ(stray, 0) << "frame " << n;
    for (size_t i = 0; i < seen.size(); ++i) {
      const Sighting &s = seen[i];
      if (s.overlap) continue;
      EXPECT_NEAR(inside[i].left, s.left, 2) << "frame " << n << " person " << s.person;
      EXPECT_NEAR(inside[i].right, s.right, 2) << "frame " << n << " person " << s.person;
      EXPECT_NEAR(inside[i].top, s.top, 2) << "frame " << n << " person " << s.person;
      EXPECT_NEAR(inside[i].bottom, s.bottom, 2) << "frame " << n << " person " << s.person;
    }
  }

  int apart = 0, together = 0, empty = 0;
  size_t n = 0;
  std::string err = decode_video(dir / "two.mp4", &info, [&](const Frame &f) {
    const std::vector<Sighting> &seen = by_frame[n];
    /* The flags, from the boxes. */
    bool any_overlap = false;
    for (const Sighting &a : seen) {
      bool meets = false;
      for (const Sighting &b : seen)
        meets |= &a != &b && a.left <= b.right && b.left <= a.right && a.top <= b.bottom &&
                 b.top <= a.bottom;
      EXPECT_EQ(a.overlap, meets) << "frame " << n;
      any_overlap |= meets;
    }
    /* Every person pixel lies in a box (grown by the pixels that
     * compression smears an edge), and each box is as tight as its pixels. */
    const int grow = 3;
    long stray;
    std::vector<Box> inside = boxes_within(f, seen, grow, &stray);
    EXPECT_LE(stray, 3) << "frame " << n;
    if (seen.empty())
      ++empty;
    else if (any_overlap)
      ++together;
    else
      ++apart;
    if (!any_overlap)
      for (size_t i = 0; i < seen.size(); ++i) {
        const Sighting &s = seen[i];
        const Box &b = inside[i];
        /* Entering or leaving, a hand or foot alone may be too thin to show. */
        if (s.left == 0 || s.right == kW - 1) continue;
        EXPECT_NEAR(b.left, s.left, grow) << "frame " << n << " person " << s.person;
        EXPECT_NEAR(b.right, s.right, grow) << "frame " << n << " person " << s.person;
        EXPECT_NEAR(b.top, s.top, grow) << "frame " << n << " person " << s.person;
        EXPECT_NEAR(b.bottom, s.bottom, grow) << "frame " << n << " person " << s.person;
      }
    ++n;
  });
  ASSERT_EQ(err, "");
  EXPECT_GT(apart, 60);
  EXPECT_GT(together, 5);
  EXPECT_GT(empty, 40); /* before anyone enters, and after everyone has left */

  /* The first person enters at the left and leaves at the right, the second
   * the other way round, higher in the frame as they are farther away. */
  std::vector<Sighting> first, second;
  for (const Sighting &s : truth) (s.person == 0 ? first : second).push_back(s);
  ASSERT_GT(first.size(), 60u);
  ASSERT_GT(second.size(), 60u);
  EXPECT_EQ(first.front().left, 0);
  EXPECT_EQ(first.back().right, kW - 1);
  EXPECT_EQ(second.front().right, kW - 1);
  EXPECT_EQ(second.back().left, 0);
  EXPECT_LT(second[second.size() / 2].bottom + 10, first[first.size() / 2].bottom);
  /* The video lasts until both have crossed, then shows a little empty backdrop. */
  EXPECT_LT(std::max(first.back().frame, second.back().frame), info.frames - 10);
}

/* Entry times follow the delays (negative ones too, after the same empty
 * lead-in), nearer people stand lower, and three people fit in one video. */
TEST(WalkgenPeople, DelaysDepthsAndAThirdPerson) {
  TempDir dir;
  auto entries = [&](std::vector<std::string> also, std::vector<Sighting> *all) {
    std::vector<std::string> args{"/dev/null", "4",      "2",       "--raw",
                                  "--size",    "128x96", "--truth", dir / "t.csv"};
    for (const std::string &a : also) args.insert(args.end(), {"--also", a});
    RunResult r = walkgen(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string header;
    *all = read_truth(dir / "t.csv", &header);
    std::vector<int> first(3, -1);
    for (const Sighting &s : *all)
      if (first.at(s.person) < 0) first[s.person] = s.frame;
    return first;
  };
  /* The same person again, so that the time from entering to the first
   * pixel in view is the same, whatever the depth or direction. */
  std::vector<Sighting> alone, later, earlier, three;
  int entry = entries({}, &alone)[0];
  ASSERT_GT(entry, 24); /* a second or more of empty backdrop */

  std::vector<int> e = entries({"4:2:delay=3"}, &later);
  EXPECT_EQ(e[0], entry);
  EXPECT_NEAR(e[1] - e[0], 75, 1); /* 3 s at 25 frames a second */

  e = entries({"4:2:delay=-2"}, &earlier);
  EXPECT_NEAR(e[1], entry, 1); /* the earlier person enters after the same lead-in */
  EXPECT_NEAR(e[0] - e[1], 50, 1);

  e = entries({"4:2:depth=1.2,dir=rtl", "4:2:depth=0.7,delay=1"}, &three);
  ASSERT_GE(e[2], 0) << "the third person never appears";
  EXPECT_NEAR(e[1], e[0], 1);
  EXPECT_NEAR(e[2] - e[0], 25, 1);
  int bottom[3] = {0, 0, 0};
  for (const Sighting &s : three) bottom[s.person] = std::max(bottom[s.person], s.bottom);
  EXPECT_GT(bottom[1], bottom[0]); /* nearer: lower */
  EXPECT_LT(bottom[2], bottom[0]); /* farther: higher */
}

/* Far people are drawn first: where the first person (the nearer one) is,
 * their pixels are those of a video with them alone, however much of the
 * farther person lies behind. Exactly so, but for the odd pixel on a seam
 * between two of the figure's shapes, which each cover it only in part. */
TEST(WalkgenPeople, TheNearerPersonIsDrawnOverTheFarther) {
  constexpr int kW = 160, kH = 120;
  TempDir dir;
  std::vector<Frame> alone = raw_walk(dir, "alone.rgb", {"3", "1"}, kW, kH);
  std::vector<Frame> pair =
      raw_walk(dir, "pair.rgb",
               {"3", "1", "--also", "8:2:dir=rtl,depth=0.75", "--truth", dir / "t.csv"}, kW, kH);
  std::string header;
  std::vector<Sighting> truth = read_truth(dir / "t.csv", &header);
  long shared = 0, same = 0, close = 0;
  for (size_t n = 0; n < std::min(alone.size(), pair.size()); ++n) {
    const Sighting *near = nullptr, *far = nullptr;
    for (const Sighting &s : truth)
      if (s.frame == int(n)) (s.person == 0 ? near : far) = &s;
    if (!near || !far || !near->overlap) continue;
    std::vector<char> core = erode(person_mask(alone[n]), kW, kH, 2);
    for (int y = far->top; y <= far->bottom; ++y)
      for (int x = far->left; x <= far->right; ++x) {
        if (!core[size_t(y) * kW + x]) continue;
        const uint8_t *a = alone[n].at(x, y), *b = pair[n].at(x, y);
        int most = std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
        ++shared;
        same += most == 0;
        close += most <= 16;
      }
  }
  ASSERT_GT(shared, 500) << "the two people never overlapped";
  EXPECT_EQ(close, shared);
  EXPECT_GE(same * 100, shared * 99) << same << " of " << shared;
}

/* ---- scripts/make-sets.sh ------------------------------------------------ */

RunResult make_sets(const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &env) {
  std::vector<std::string> argv{std::string(SOURCE_DIR) + "/scripts/make-sets.sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, ".", env);
}

/* Some sets, cut down to one person each at a small size: the videos are
 * where the evaluation looks for them, named as it reads them, the walks
 * go the way the set says, the multi set brings its ground truth, and a
 * second run renders only what is missing. */
TEST(WalkgenSets, RendersTheSetsAndKeepsWhatIsThere) {
  TempDir dir;
  const std::string out = dir / "sets";
  const std::map<std::string, std::string> env{
      {"SETS", "opposite multi"}, {"PEOPLE", "1"}, {"SIZE", "96x64"}, {"JOBS", "2"}};
  RunResult r = make_sets({out, WALKGEN_BIN}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("opposite: 4 videos (4 rendered, 0 there already), 1 people, 96x64"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("multi: 3 videos (3 rendered, 0 there already), 1 crossing, 1 one after "
                       "the other, 1 of three"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("studio:"), std::string::npos) << "a set that was not asked for";
  EXPECT_FALSE(file_exists(out + "/studio"));

  for (const char *name :
       {"opposite/s1_w1.mp4", "opposite/s1_w2.mp4", "opposite/s1_w3.mp4", "opposite/s1_w4.mp4",
        "multi/cross01_s1_s30.mp4", "multi/cross01_s1_s30.csv", "multi/seq01_s13_s7.mp4",
        "multi/seq01_s13_s7.csv", "multi/three01_s20_s4_s9.mp4", "multi/three01_s20_s4_s9.csv"})
    EXPECT_TRUE(file_exists(out + "/" + name)) << name;

  /* Walk 1 of the opposite set enters at the left, walk 2 at the right. */
  for (const auto &[name, from_left] : {std::pair{"s1_w1.mp4", true}, {"s1_w2.mp4", false}}) {
    VideoInfo info;
    Box first;
    std::string err = decode_video(out + "/opposite/" + name, &info, [&](const Frame &f) {
      Box b = person_box(f);
      if (!first.pixels && b.pixels > 5) first = b;
    });
    ASSERT_EQ(err, "") << name;
    ASSERT_GT(first.pixels, 0) << name;
    if (from_left)
      EXPECT_EQ(first.left, 0) << name;
    else
      EXPECT_EQ(first.right, 95) << name;
  }
  /* The set's people, from the wide population. */
  std::vector<Described> wide = describe({"1", "--population", "wide"});
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(read_file(out + "/people-opposite.csv"),
            "subject,height,legs,girth,chest,step,cadence,arm_swing,lean,garment,sleeves,hair,"
            "shirt,trousers,shoes,skin,legs_below\n" +
                wide[0].line + "\n");
  std::string header;
  std::vector<Sighting> truth = read_truth(out + "/multi/cross01_s1_s30.csv", &header);
  bool people[2] = {false, false};
  for (const Sighting &s : truth) people[s.person] = true;
  EXPECT_TRUE(people[0] && people[1]);

  /* Again, with one video gone and a half-made one left over. */
  const std::string gallery = read_file(out + "/opposite/s1_w1.mp4");
  std::remove((out + "/opposite/s1_w3.mp4").c_str());
  write_file(out + "/opposite/.part-s1_w3.mp4", "half");
  r = make_sets({out, WALKGEN_BIN}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("opposite: 4 videos (1 rendered, 3 there already)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("multi: 3 videos (0 rendered, 3 there already)"), std::string::npos)
      << r.out;
  EXPECT_TRUE(file_exists(out + "/opposite/s1_w3.mp4"));
  EXPECT_FALSE(file_exists(out + "/opposite/.part-s1_w3.mp4"));
  EXPECT_EQ(read_file(out + "/opposite/s1_w1.mp4"), gallery);
}

/* The check sets hold people no other set has: 401 on, with strangers 201
 * on, named as the evaluation reads them. */
TEST(WalkgenSets, TheCheckSetsAreOtherPeople) {
  TempDir dir;
  const std::string out = dir / "sets";
  const std::map<std::string, std::string> env{
      {"SETS", "same-room-b room-strangers-b studio-room-b"},
      {"PEOPLE", "1"},
      {"SIZE", "96x64"},
      {"JOBS", "2"}};
  RunResult r = make_sets({out, WALKGEN_BIN}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *name :
       {"same-room-b/s401_w1.mp4", "same-room-b/s401_w4.mp4", "room-strangers-b/s201_w1.mp4",
        "room-strangers-b/s201_w2.mp4", "studio-room-b/s401_w1.mp4", "studio-room-b/s401_w4.mp4"})
    EXPECT_TRUE(file_exists(out + "/" + name)) << name;
  EXPECT_NE(read_file(out + "/people-same-room-b.csv").find("\n401,"), std::string::npos);
  EXPECT_NE(read_file(out + "/people-room-strangers-b.csv").find("\n201,"), std::string::npos);
  EXPECT_NE(read_file(out + "/people-studio-room-b.csv").find("\n401,"), std::string::npos);
}

TEST(WalkgenSets, RejectsWhatItCannotDo) {
  TempDir dir;
  const std::string out = dir / "sets";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {{}, {}, "usage: scripts/make-sets.sh OUTDIR"},
      {{""}, {}, "usage: scripts/make-sets.sh OUTDIR"},
      {{out, WALKGEN_BIN, "more"}, {}, "usage: scripts/make-sets.sh OUTDIR"},
      {{out, dir / "no-walkgen"}, {}, "no walkgen at"},
      {{out, WALKGEN_BIN}, {{"SETS", "studio bogus"}}, "no set called 'bogus'"},
      {{out, WALKGEN_BIN}, {{"SIZE", "640"}}, "SIZE must be WxH"},
      {{out, WALKGEN_BIN}, {{"SIZE", "641x480"}}, "cannot render SIZE 641x480"},
      {{out, WALKGEN_BIN}, {{"JOBS", "0"}}, "JOBS must be a positive number"},
      {{out, WALKGEN_BIN}, {{"PEOPLE", "x"}}, "PEOPLE must be a positive number"},
  };
  for (const Case &c : cases) {
    RunResult r = make_sets(c.args, c.env);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(out)) << c.message;
  }
}

}  // namespace
