/* Tests of walkgen's masks: one file for every frame of the video, the
 * walker's pixels where the ground truth and the picture put the person,
 * centred masks of ROWS x ROWS with soft edges and their mass halved at
 * the middle column, every file format read back alike by the program's
 * PNG reader, the command line, and failures that leave nothing behind.
 * The walks are small (96 x 64 to 160 x 120) and short. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../tools/hsv_reference.h"
#include "frame_source.h"
#include "png_input.h"
#include "testutil.h"
#include "testutil_png.h"

namespace {

RunResult walkgen(const std::vector<std::string> &args) {
  std::vector<std::string> argv{WALKGEN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv);
}

/* The names in a folder but "." and "..", sorted. */
std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string mask_file(const std::string &dir, int frame) {
  char name[32];
  snprintf(name, sizeof name, "/frame-%04d.png", frame);
  return dir + name;
}

/* The frames of a video as ambulo reads them. */
long video_frames(const std::string &path) {
  FRAME_SOURCE *src = open_FRAME_SOURCE(path.c_str(), nullptr, nullptr);
  if (!src) {
    ADD_FAILURE() << "cannot open " << path;
    return -1;
  }
  long n = 0;
  SOURCE_FRAME f;
  while (next_FRAME_SOURCE(src, &f)) ++n;
  close_FRAME_SOURCE(src);
  return n;
}

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};

/* The box of the values at or above `at` in a w x h plane. */
Box box_of(const std::vector<uint8_t> &v, int w, int h, int at = 1) {
  Box b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (v[size_t(y) * w + x] >= at) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
      }
  return b;
}

/* The truth's boxes by frame (from 0), all people of a frame together. */
std::vector<Box> truth_boxes(const std::string &path, int frames) {
  std::vector<Box> boxes(frames);
  const std::string text = read_file(path);
  size_t at = text.find('\n') + 1;
  while (at < text.size()) {
    int n, person, left, top, right, bottom, overlap;
    unsigned subject;
    if (sscanf(text.c_str() + at, "%d,%d,%u,%d,%d,%d,%d,%d", &n, &person, &subject, &left, &top,
               &right, &bottom, &overlap) != 8 ||
        n < 0 || n >= frames) {
      ADD_FAILURE() << "bad truth line at " << at;
      break;
    }
    Box &b = boxes[n];
    b.left = std::min(b.left, left), b.right = std::max(b.right, right);
    b.top = std::min(b.top, top), b.bottom = std::max(b.bottom, bottom);
    at = text.find('\n', at) + 1;
    if (at == 0) break;
  }
  return boxes;
}

/* Where the column sums of v (w x h) are halved, in pixels from the left
 * edge. */
double mass_split(const std::vector<uint8_t> &v, int w, int h) {
  std::vector<double> col(w, 0);
  double total = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) col[x] += v[size_t(y) * w + x], total += v[size_t(y) * w + x];
  double before = 0;
  for (int x = 0; x < w; ++x) {
    if (col[x] > 0 && before + col[x] >= total / 2) return x + (total / 2 - before) / col[x];
    before += col[x];
  }
  return -1;
}

/* One whole walk at 160 x 120 with its ground truth, raw frames, masks and
 * centred masks, made once for the tests below. */
class WalkgenMasks : public ::testing::Test {
 protected:
  static constexpr int kW = 160, kH = 120, kRows = 48;
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::vector<std::string> walk{"7", "2", "--size", "160x120"};
    auto run = [](std::vector<std::string> args) {
      RunResult r = walkgen(args);
      ASSERT_EQ(r.status, 0) << r.err;
    };
    std::vector<std::string> a{*dir_ / "walk.mp4"};
    a.insert(a.end(), walk.begin(), walk.end());
    a.insert(a.end(), {"--masks", *dir_ / "masks", "--truth", *dir_ / "truth.csv"});
    run(a);
    a = {*dir_ / "walk.rgb"};
    a.insert(a.end(), walk.begin(), walk.end());
    a.insert(a.end(), {"--raw"});
    run(a);
    a = walk;
    a.insert(a.end(), {"--masks", *dir_ / "centred", "--centre", std::to_string(kRows)});
    run(a);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static inline TempDir *dir_ = nullptr;
};

TEST_F(WalkgenMasks, OneMaskForEveryFrameOfTheVideo) {
  const long frames = video_frames(*dir_ / "walk.mp4");
  ASSERT_GT(frames, 50);
  const std::vector<std::string> masks = names_in(*dir_ / "masks");
  ASSERT_EQ((long)masks.size(), frames);
  EXPECT_EQ(masks.front(), "frame-0001.png");
  EXPECT_EQ(names_in(*dir_ / "centred").size(), masks.size());
  /* The folder is a source of as many frames, of the video's size. */
  FRAME_SOURCE *src = open_FRAME_SOURCE((*dir_ / "masks").c_str(), nullptr, nullptr);
  ASSERT_NE(src, nullptr);
  long n = 0;
  SOURCE_FRAME f;
  while (next_FRAME_SOURCE(src, &f)) {
    ++n;
    EXPECT_EQ(f.w, kW);
    EXPECT_EQ(f.h, kH);
  }
  EXPECT_EQ(end_FRAME_SOURCE(src), VIDEO_END_STREAM);
  close_FRAME_SOURCE(src);
  EXPECT_EQ(n, frames);
}

/* A mask holds 255 and 0 only, is empty exactly in the frames without
 * anyone in view, and its walker pixels have the truth's box, to the pixel
 * that covering shapes together (rather than one shape alone) may add. In
 * the picture, the pixels well outside the mask are all backdrop (in the
 * key colour), and of those well inside it hardly any are: the person's
 * clothes and the backdrop seen through a gap of a pixel may touch the key
 * window, as in WalkgenColours.PersonStaysOutOfKeyWindow. */
TEST_F(WalkgenMasks, MasksAreWhereThePersonIsDrawn) {
  const std::string raw = read_file(*dir_ / "walk.rgb");
  const size_t frame_bytes = size_t(kW) * kH * 3;
  const int frames = int(raw.size() / frame_bytes);
  ASSERT_EQ((size_t)frames, names_in(*dir_ / "masks").size());
  const std::vector<Box> truth = truth_boxes(*dir_ / "truth.csv", frames);
  int in_view = 0;
  long inner = 0, inner_keyed = 0, outer = 0, walker = 0, outside = 0;
  for (int n = 0; n < frames; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n + 1));
    int w = 0, h = 0;
    const std::vector<uint8_t> m = png_grey8_samples(mask_file(*dir_ / "masks", n + 1), &w, &h);
    ASSERT_EQ(w, kW);
    ASSERT_EQ(h, kH);
    for (uint8_t v : m) ASSERT_TRUE(v == 0 || v == 255) << int(v);
    const Box b = box_of(m, w, h);
    ASSERT_EQ(b.empty(), truth[n].empty());
    if (b.empty()) continue;
    ++in_view;
    /* Every pixel a shape covers half is the walker's; shapes that only
     * together cover a pixel half add the odd pixel around the box. */
    const Box &t = truth[n];
    EXPECT_LE(b.left, t.left);
    EXPECT_GE(b.right, t.right);
    EXPECT_LE(b.top, t.top);
    EXPECT_GE(b.bottom, t.bottom);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (m[size_t(y) * w + x]) {
          ++walker;
          outside += x < t.left - 1 || x > t.right + 1 || y < t.top - 1 || y > t.bottom + 1;
        }
    const uint8_t *rgb = reinterpret_cast<const uint8_t *>(raw.data()) + frame_bytes * n;
    /* (x, y) and the pixels up to two away are v; false near the edges,
     * where a limb outside the frame may colour a pixel it covers less than
     * half. */
    auto all = [&](int x, int y, uint8_t v) {
      if (x < 2 || y < 2 || x >= w - 2 || y >= h - 2) return false;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (m[size_t(y + dy) * w + x + dx] != v) return false;
      return true;
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t *p = rgb + (size_t(y) * w + x) * 3;
        const bool key = walkgen::is_key_colour(p[0], p[1], p[2]);
        if (all(x, y, 255)) ++inner, inner_keyed += key;
        if (all(x, y, 0)) {
          ++outer;
          ASSERT_TRUE(key) << x << "," << y;
        }
      }
  }
  EXPECT_GT(in_view, frames / 2);
  EXPECT_LE(outside * 1000, walker) << outside << " of " << walker << " beyond the truth's boxes";
  EXPECT_GT(inner, 10000);
  EXPECT_GT(outer, 100000);
  EXPECT_LE(inner_keyed * 100, inner) << inner_keyed << " of " << inner;
}

/* Centred: ROWS x ROWS, empty with the frame, from the top row to the
 * bottom row as tall as the box, its width the box's scaled alike, soft
 * edges, and the column sums halved within a pixel of the middle. */
TEST_F(WalkgenMasks, CentredMasksAreScaledAndCentredOnTheirMass) {
  const size_t frames = names_in(*dir_ / "masks").size();
  ASSERT_EQ(names_in(*dir_ / "centred").size(), frames);
  int soft = 0, whole = 0;
  for (size_t n = 1; n <= frames; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    int w = 0, h = 0, cw = 0, ch = 0;
    const std::vector<uint8_t> full = png_grey8_samples(mask_file(*dir_ / "masks", n), &w, &h);
    const std::vector<uint8_t> c = png_grey8_samples(mask_file(*dir_ / "centred", n), &cw, &ch);
    ASSERT_EQ(cw, kRows);
    ASSERT_EQ(ch, kRows);
    const Box fb = box_of(full, w, h), cb = box_of(c, cw, ch);
    ASSERT_EQ(cb.empty(), fb.empty());
    if (fb.empty()) continue;
    EXPECT_EQ(cb.top, 0);
    EXPECT_EQ(cb.bottom, kRows - 1);
    EXPECT_NEAR(mass_split(c, cw, ch), kRows / 2.0, 1.0);
    for (uint8_t v : c) soft += v > 0 && v < 255;
    /* A person wholly in view: the scaled width is the box's. */
    if (fb.left > 0 && fb.right < w - 1 && cb.left > 0 && cb.right < kRows - 1) {
      ++whole;
      const double scale = double(kRows) / (fb.bottom - fb.top + 1);
      EXPECT_NEAR(cb.right - cb.left + 1, (fb.right - fb.left + 1) * scale, 2.0);
    }
  }
  EXPECT_GT(soft, 0) << "the scaling gives soft edges";
  EXPECT_GT(whole, 10);
}

struct Format {
  const char *name;
  int colour_type, bit_depth;
};

/* Every format holds the same values: the reader gives the grey8 file's
 * mask from each, full size and centred. */
TEST(WalkgenMaskFormats, EveryFormatReadsBackAsTheSameMask) {
  const Format formats[] = {{"grey8", PNG_COLOR_TYPE_GRAY, 8},
                            {"grey16", PNG_COLOR_TYPE_GRAY, 16},
                            {"greyalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                            {"palette8", PNG_COLOR_TYPE_PALETTE, 8},
                            {"rgb8", PNG_COLOR_TYPE_RGB, 8},
                            {"rgb16", PNG_COLOR_TYPE_RGB, 16}};
  TempDir dir;
  /* Frames 50 to 56 of this walk show the person entering. */
  const std::vector<std::string> walk{"7", "2", "--size", "96x64", "--frames", "56"};
  for (const char *centre : {"", "24"}) {
    for (const Format &f : formats) {
      std::vector<std::string> args = walk;
      args.insert(args.end(),
                  {"--masks", dir / (std::string(f.name) + centre), "--mask-format", f.name});
      if (*centre) args.insert(args.end(), {"--centre", centre});
      RunResult r = walkgen(args);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    int walker_frames = 0;
    for (int n = 1; n <= 56; ++n) {
      SCOPED_TRACE(std::string("frame ") + std::to_string(n) + (*centre ? " centred" : ""));
      std::string message;
      Mask grey(
          read_png_mask(mask_file(dir / (std::string("grey8") + centre), n).c_str(), &message));
      ASSERT_TRUE(grey) << message;
      bool any = false;
      for (size_t i = 0; i < (size_t)grey->l * grey->h; ++i) any |= grey->bits[i] != 0;
      walker_frames += any;
      for (const Format &f : formats) {
        SCOPED_TRACE(f.name);
        const std::string path = mask_file(dir / (std::string(f.name) + centre), n);
        PNG_HEADER hdr;
        ASSERT_EQ(read_png_header(path.c_str(), &hdr, &message), PNG_READ_OK) << message;
        EXPECT_EQ(hdr.colour_type, f.colour_type);
        EXPECT_EQ(hdr.bit_depth, f.bit_depth);
        Mask m(read_png_mask(path.c_str(), &message));
        ASSERT_TRUE(m) << message;
        expect_same(m.get(), grey.get(), f.name, n);
      }
    }
    EXPECT_GE(walker_frames, 4) << "the person is in view in the last frames";
    EXPECT_LT(walker_frames, 56) << "and not in the first";
  }
}

TEST(WalkgenMaskCli, RejectsBadMaskOptions) {
  TempDir dir;
  const std::string out = dir / "bad.mp4", masks = dir / "m";
  const std::vector<std::vector<std::string>> cases = {
      {out, "1", "1", "--masks"},
      {out, "1", "1", "--masks", ""},
      {out, "1", "1", "--centre", "32"}, /* without masks */
      {out, "1", "1", "--mask-format", "grey8"},
      {out, "1", "1", "--masks", masks, "--centre", "15"},
      {out, "1", "1", "--masks", masks, "--centre", "4097"},
      {out, "1", "1", "--masks", masks, "--centre", "32.5"},
      {out, "1", "1", "--masks", masks, "--mask-format", "jpeg"},
      {out, "1", "1", "--masks", masks, "--mask-format", "grey4"},
      {"1", "1", "--masks", masks, "--raw"}, /* raw needs a file */
      {"1", "--masks", masks},
      {"--describe", "1", "--masks", masks},
  };
  for (const auto &args : cases) {
    std::string shown;
    for (const auto &a : args) shown += " " + a;
    RunResult r = walkgen(args);
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_NE(r.err.find("usage: walkgen"), std::string::npos) << shown << "\n" << r.err;
    EXPECT_FALSE(file_exists(out)) << shown;
    EXPECT_FALSE(file_exists(masks)) << shown;
  }
}

/* A mask folder that cannot be made or written fails the run with a
 * message and leaves neither the video nor any mask behind. */
TEST(WalkgenMaskCli, UnwritableMasksLeaveNothingBehind) {
  TempDir dir;
  const std::string video = dir / "walk.mp4";
  write_file(dir / "plain-file", "");
  struct Case {
    std::string masks, message;
  } cases[] = {
      {dir / "no/such/folder", "cannot make the mask folder " + dir / "no/such/folder"},
      {dir / "plain-file", "cannot make the mask folder " + dir / "plain-file"},
  };
  for (const Case &c : cases) {
    RunResult r =
        walkgen({video, "1", "1", "--size", "96x64", "--frames", "4", "--masks", c.masks});
    EXPECT_EQ(r.status, 1) << c.masks;
    EXPECT_NE(r.err.find("walkgen: " + c.message), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(video)) << c.masks;
  }
  /* The third mask cannot be written: a folder has its name (and is no
   * earlier mask to remove). */
  ASSERT_EQ(mkdir((dir / "full").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "full/frame-0003.png").c_str(), 0700), 0);
  RunResult r = walkgen({video, "1", "1", "--size", "96x64", "--frames", "4", "--masks",
                         dir / "full", "--truth", dir / "t.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("walkgen: cannot open " + dir / "full/frame-0003.png"), std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(video));
  EXPECT_FALSE(file_exists(dir / "t.csv"));
  EXPECT_EQ(names_in(dir / "full"), std::vector<std::string>{"frame-0003.png"})
      << "the masks written before are removed";
}

/* Masks alone, and again into the same folder with fewer frames: the
 * earlier run's masks go, other files stay, and the same command writes
 * the same bytes. */
TEST(WalkgenMaskCli, MasksAloneReplaceAnEarlierRunsMasks) {
  TempDir dir;
  const std::string masks = dir / "m";
  RunResult r = walkgen({"4", "1", "--size", "96x64", "--frames", "5", "--masks", masks});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"m"}) << "no video";
  EXPECT_EQ(names_in(masks).size(), 5u);
  const std::string third = read_file(mask_file(masks, 3));
  write_file(masks + "/notes.txt", "mine");
  write_file(masks + "/frame-0099.jpg", "mine too");
  r = walkgen({"4", "1", "--size", "96x64", "--frames", "3", "--masks", masks});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(masks),
            (std::vector<std::string>{"frame-0001.png", "frame-0002.png", "frame-0003.png",
                                      "frame-0099.jpg", "notes.txt"}));
  EXPECT_EQ(read_file(mask_file(masks, 3)), third);
}

}  // namespace
