/* Walk files as sources: a pickle and a .npy file give exactly the masks
 * the same frames give as a folder of 8-bit PNG frames (soft edges on both
 * sides of half the largest value too), wherever open_FRAME_SOURCE opens a
 * name; a file that is no such array is refused when opened with one line
 * naming it; the stop flag ends opening and frames. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <memory>
#include <string>

#include "frame_source.h"
#include "testutil.h"
#include "testutil_array.h"
#include "testutil_png.h"

namespace {

struct SourceClose {
  void operator()(FRAME_SOURCE *s) const { close_FRAME_SOURCE(s); }
};
using Source = std::unique_ptr<FRAME_SOURCE, SourceClose>;

/* The grey value of pixel (x, y) of frame f: every value from 0 to 255
 * over the frames, 127 and 128 among them. */
int grey(int f, int x, int y) { return (x * 7 + y * 13 + f * 29) % 256; }

}  // namespace

TEST(FrameArraySource, APickleGivesTheMasksOfTheSameFramesAsPng) {
  TempDir dir;
  constexpr int kFrames = 4, kW = 37, kH = 9;
  std::string pixels;
  ASSERT_EQ(mkdir((dir / "png").c_str(), 0700), 0);
  for (int f = 0; f < kFrames; ++f) {
    write_file(dir / ("png/f" + std::to_string(f + 1) + ".png"),
               png_bytes(grey_picture(kW, kH, [f](int x, int y) { return grey(f, x, y); })));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) pixels += (char)grey(f, x, y);
  }
  PickledArray a;
  a.shape = {kFrames, kH, kW};
  a.data = pixels;
  for (int p = 2; p <= 5; ++p) {
    a.protocol = p;
    write_file(dir / ("walk" + std::to_string(p) + ".pkl"), pickle_bytes(a));
  }
  write_file(dir / "walk.npy", npy_bytes(1, npy_dict(a.shape), pixels));

  for (const char *name : {"walk2.pkl", "walk3.pkl", "walk4.pkl", "walk5.pkl", "walk.npy"}) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    EXPECT_EQ(names_silhouettes_FRAME_SOURCE(path.c_str()), 1);
    Source png(open_FRAME_SOURCE((dir / "png").c_str(), nullptr, nullptr));
    VIDEO_END why = VIDEO_END_ERROR;
    Source walk(open_FRAME_SOURCE(path.c_str(), nullptr, &why));
    ASSERT_TRUE(png && walk);
    EXPECT_EQ(why, VIDEO_END_NONE);
    EXPECT_EQ(live_FRAME_SOURCE(walk.get()), 0);
    set_timeout_FRAME_SOURCE(walk.get(), 1);
    set_work_FRAME_SOURCE(walk.get(), nullptr, nullptr);
    for (int n = 1; n <= kFrames; ++n) {
      SOURCE_FRAME f, g;
      ASSERT_EQ(next_FRAME_SOURCE(png.get(), &f), 1);
      ASSERT_EQ(next_FRAME_SOURCE(walk.get(), &g), 1);
      EXPECT_EQ(g.number, n);
      EXPECT_EQ(g.w, kW);
      EXPECT_EQ(g.h, kH);
      EXPECT_EQ(g.picture, nullptr);
      expect_same(f.mask, g.mask, name, n);
      EXPECT_EQ(waited_FRAME_SOURCE(walk.get()), 0);
    }
    SOURCE_FRAME g;
    EXPECT_EQ(next_FRAME_SOURCE(walk.get(), &g), 0);
    EXPECT_EQ(end_FRAME_SOURCE(walk.get()), VIDEO_END_STREAM);
    EXPECT_EQ(next_FRAME_SOURCE(walk.get(), &g), 0) << "and after the end";
  }
}

TEST(FrameArraySource, ABadWalkFileIsRefusedWhenOpenedWithOneLine) {
  TempDir dir;
  PickledArray a;
  a.shape = {2, 3, 4};
  a.data = std::string(24, '\x80');
  a.module = "os", a.name = "system";
  write_file(dir / "evil.pkl", pickle_bytes(a));
  for (const std::string name : {"evil.pkl", "absent.npy"}) {
    StderrCapture err(dir / ".stderr");
    VIDEO_END why = VIDEO_END_NONE;
    EXPECT_FALSE(Source(open_FRAME_SOURCE((dir / name).c_str(), nullptr, &why)));
    EXPECT_EQ(why, VIDEO_END_ERROR);
    const std::string line = err.finish();
    EXPECT_EQ(line.rfind("ambulo: cannot open walk file \"" + dir / name + "\": ", 0), 0u) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
  /* a name of a protocol or a device stays one */
  EXPECT_EQ(names_silhouettes_FRAME_SOURCE("-"), 0);
  EXPECT_EQ(names_silhouettes_FRAME_SOURCE("tcp://host:1/walk.pkl"), 0);
  EXPECT_EQ(names_silhouettes_FRAME_SOURCE("walk.mp4"), 0);
  EXPECT_EQ(names_silhouettes_FRAME_SOURCE(dir.path.c_str()), 1);
}

TEST(FrameArraySource, TheStopFlagEndsOpeningAndFrames) {
  TempDir dir;
  PickledArray a;
  a.shape = {3, 2, 2};
  a.data = std::string(12, '\xff');
  write_file(dir / "w.pkl", pickle_bytes(a));
  volatile sig_atomic_t stop = 0;
  VIDEO_OPTIONS opts;
  default_VIDEO_OPTIONS(&opts);
  opts.stop = &stop;
  Source src(open_FRAME_SOURCE((dir / "w.pkl").c_str(), &opts, nullptr));
  ASSERT_TRUE(src);
  SOURCE_FRAME f;
  ASSERT_EQ(next_FRAME_SOURCE(src.get(), &f), 1);
  stop = 1;
  EXPECT_EQ(next_FRAME_SOURCE(src.get(), &f), 0);
  EXPECT_EQ(end_FRAME_SOURCE(src.get()), VIDEO_END_STOP);
  VIDEO_END why = VIDEO_END_NONE;
  EXPECT_FALSE(Source(open_FRAME_SOURCE((dir / "w.pkl").c_str(), &opts, &why)));
  EXPECT_EQ(why, VIDEO_END_STOP);
}
