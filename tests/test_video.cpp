/* Tests of the video input: small videos are made with the ffmpeg tool in a
 * scratch folder, then opened and decoded through videowrapper.
 *
 * Colour values come from lossless rawvideo rgb24 files, so every sample is
 * known exactly; frame counts come from encoders with B-frames, where the
 * decoder holds pictures back until it is flushed at the end of the file. */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testutil.h"
#include "videowrapper.h"

namespace {

/* Runs the ffmpeg tool quietly on finite inputs; its failure fails the test. */
void ffmpeg(const TempDir &dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg",    "-nostdin", "-hide_banner",
                                   "-loglevel", "error",    "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run_command(argv, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
}

/* Writes packed rgb24 pictures to a file and returns the ffmpeg input options
 * that read them back as a 25 frames a second video: exact colours in. */
std::vector<std::string> raw_input(const TempDir &dir, const std::string &name, int w, int h,
                                   const std::string &rgb) {
  write_file(dir / name, rgb);
  return {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", std::to_string(w) + "x" + std::to_string(h),
          "-r", "25",       "-i",       name};
}

std::string solid_pictures(int w, int h, int frames, uint8_t r, uint8_t g, uint8_t b) {
  std::string rgb;
  for (int i = 0; i < w * h * frames; ++i) rgb += {char(r), char(g), char(b)};
  return rgb;
}

/* A lossless video of one colour, kept as packed rgb24. */
void solid_video(const TempDir &dir, const std::string &name, int w, int h, int frames, uint8_t r,
                 uint8_t g, uint8_t b) {
  std::vector<std::string> args =
      raw_input(dir, "solid.rgb", w, h, solid_pictures(w, h, frames, r, g, b));
  for (const char *a : {"-c:v", "rawvideo", "-pix_fmt", "rgb24"}) args.push_back(a);
  args.push_back(name);
  ffmpeg(dir, args);
}

struct ImageFree {
  void operator()(BGR16IMAGE *img) const { free_BGR16IMAGE(img); }
};
using Image = std::unique_ptr<BGR16IMAGE, ImageFree>;

/* An open video, closed at scope end. */
struct Video {
  VIDEO_HANDLE vid;
  explicit Video(const std::string &path) {
    memset(&vid, 0, sizeof vid);
    EXPECT_EQ(open_video_input(&vid, path.c_str()), 0) << path;
  }
  ~Video() { destroy_video_input(&vid); }
  Image next() { return Image(next_frame(&vid)); }
};

std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
  std::vector<std::string> found;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
    pos = end + 1;
  }
  return found;
}

/* Sample (x, y, channel) of an image; channel 0 blue, 1 green, 2 red. */
int sample(const BGR16IMAGE *img, int x, int y, int c) {
  return img->bgr[(y * img->w + x) * 3 + c];
}

}  // namespace

TEST(VideoColour, SolidColoursArriveInTheFourteenBitScale) {
  struct Case {
    uint8_t r, g, b;
    int blue, green, red;
  };
  static constexpr Case cases[] = {
      {255, 0, 0, 0, 0, 16320}, {10, 128, 255, 16320, 8192, 640},
      {0, 0, 0, 0, 0, 0},       {255, 255, 255, 16320, 16320, 16320},
      {1, 2, 3, 192, 128, 64},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "rgb " << int(c.r) << "," << int(c.g) << "," << int(c.b));
    solid_video(dir, "solid.nut", 8, 6, 2, c.r, c.g, c.b);
    Video v(dir / "solid.nut");
    EXPECT_EQ(v.vid.videoStream, 0);
    for (int frame = 0; frame < 2; ++frame) {
      Image img = v.next();
      ASSERT_NE(img, nullptr) << "frame " << frame;
      ASSERT_EQ(img->w, 8);
      ASSERT_EQ(img->h, 6);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
          ASSERT_EQ(sample(img.get(), x, y, 0), c.blue) << x << "," << y;
          ASSERT_EQ(sample(img.get(), x, y, 1), c.green) << x << "," << y;
          ASSERT_EQ(sample(img.get(), x, y, 2), c.red) << x << "," << y;
        }
    }
    EXPECT_EQ(v.next(), nullptr);
  }
}

/* 321 pixels a row: RGB rows of 963 bytes, which any row padding would shift. */
TEST(VideoColour, OddWidthMatchesTheToolsOwnDecodeEveryPixel) {
  const int w = 321, h = 7, frames = 2;
  TempDir dir;
  ffmpeg(dir, {"-f", "lavfi", "-i", "testsrc=size=321x7:rate=25:d=0.08", "-c:v", "rawvideo",
               "-pix_fmt", "rgb24", "odd.nut"});
  ffmpeg(dir, {"-i", "odd.nut", "-f", "rawvideo", "-pix_fmt", "rgb24", "ref.rgb"});
  const std::string ref = read_file(dir / "ref.rgb");
  ASSERT_EQ(ref.size(), size_t(w * h * 3 * frames));

  Video v(dir / "odd.nut");
  for (int f = 0; f < frames; ++f) {
    Image img = v.next();
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->w, w);
    ASSERT_EQ(img->h, h);
    const auto *rgb = reinterpret_cast<const unsigned char *>(ref.data()) + f * w * h * 3;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned char *p = rgb + (y * w + x) * 3;
        ASSERT_EQ(sample(img.get(), x, y, 0), p[2] << 6)
            << "frame " << f << " at " << x << "," << y;
        ASSERT_EQ(sample(img.get(), x, y, 1), p[1] << 6)
            << "frame " << f << " at " << x << "," << y;
        ASSERT_EQ(sample(img.get(), x, y, 2), p[0] << 6)
            << "frame " << f << " at " << x << "," << y;
      }
  }
  EXPECT_EQ(v.next(), nullptr);
}

TEST(VideoStreams, AudioFirstThenVideoUsesTheVideoStream) {
  TempDir dir;
  std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.2"};
  for (const std::string &a :
       raw_input(dir, "blue.rgb", 16, 16, solid_pictures(16, 16, 5, 0, 0, 255)))
    args.push_back(a);
  for (const char *a : {"-map", "0:a", "-map", "1:v", "-c:a", "pcm_s16le", "-c:v", "rawvideo",
                        "-pix_fmt", "rgb24", "av.nut"})
    args.push_back(a);
  ffmpeg(dir, args);
  Video v(dir / "av.nut");
  EXPECT_EQ(v.vid.videoStream, 1);
  int count = 0;
  while (Image img = v.next()) {
    ++count;
    EXPECT_EQ(sample(img.get(), 5, 5, 0), 16320);
    EXPECT_EQ(sample(img.get(), 5, 5, 2), 0);
  }
  EXPECT_EQ(count, 5);
}

/* Encoders with B-frames: the decoder keeps pictures back for reordering, and
 * only the flush at the end of the file brings out the last ones. */
TEST(VideoStreams, FlushDeliversEveryFrameThenNullForever) {
  struct Case {
    const char *codec;
    const char *file;
  };
  static constexpr Case cases[] = {{"libx264", "b.mp4"}, {"mpeg4", "b.avi"}};
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.codec);
    ffmpeg(dir, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-c:v", c.codec,
                 "-bf", "2", "-pix_fmt", "yuv420p", c.file});
    Video v(dir / c.file);
    int count = 0;
    while (Image img = v.next()) {
      ++count;
      EXPECT_EQ(img->w, 64);
      EXPECT_EQ(img->h, 48);
    }
    EXPECT_EQ(count, 50);
    EXPECT_EQ(v.next(), nullptr);
    EXPECT_EQ(v.next(), nullptr);
  }
}

/* The stream changes resolution midway: the later pictures are scaled to the
 * first size, so the caller's working images keep fitting. */
TEST(VideoStreams, PicturesOfAnotherSizeAreScaledToTheStreamSize) {
  TempDir dir;
  ffmpeg(dir, {"-f", "lavfi", "-i", "color=c=red:s=32x32:r=25:d=0.16", "-c:v", "libx264",
               "-pix_fmt", "yuv420p", "a.h264"});
  ffmpeg(dir, {"-f", "lavfi", "-i", "color=c=blue:s=48x40:r=25:d=0.16", "-c:v", "libx264",
               "-pix_fmt", "yuv420p", "b.h264"});
  write_file(dir / "ab.h264", read_file(dir / "a.h264") + read_file(dir / "b.h264"));

  Video v(dir / "ab.h264");
  std::vector<Image> frames;
  while (Image img = v.next()) frames.push_back(std::move(img));
  ASSERT_EQ(frames.size(), 8u);
  for (const Image &img : frames) {
    EXPECT_EQ(img->w, 32);
    EXPECT_EQ(img->h, 32);
  }
  /* Colours survive the YUV round trip only approximately. */
  EXPECT_GT(sample(frames.front().get(), 16, 16, 2), 15000);
  EXPECT_LT(sample(frames.front().get(), 16, 16, 0), 1500);
  EXPECT_GT(sample(frames.back().get(), 16, 16, 0), 15000);
  EXPECT_LT(sample(frames.back().get(), 16, 16, 2), 1500);
}

/* Damaged bytes in the middle of a video: the decoder rejects some data, and
 * decoding goes on to the end without a crash or a stall. */
TEST(VideoStreams, CorruptDataIsSkippedAndTheEndStillComes) {
  TempDir dir;
  ffmpeg(dir, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-c:v", "mpeg4", "-bf",
               "2", "-f", "m4v", "c.m4v"});
  std::string bytes = read_file(dir / "c.m4v");
  ASSERT_GT(bytes.size(), 4000u);
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 1500; ++i)
    bytes[i] = char(i * 2654435761u >> 13);
  write_file(dir / "c.m4v", bytes);

  Video v(dir / "c.m4v");
  int count = 0;
  while (Image img = v.next()) {
    ++count;
    ASSERT_EQ(img->w, 64);
    ASSERT_EQ(img->h, 48);
  }
  EXPECT_GT(count, 10);
  EXPECT_LE(count, 50);
  EXPECT_EQ(v.next(), nullptr);
}

struct BadFile {
  const char *name;
  const char *reason; /* what the message line says after the file name */
  void (*make)(const TempDir &dir, const std::string &path);
};

const BadFile bad_files[] = {
    {"missing.mp4", "No such file or directory", [](const TempDir &, const std::string &) {}},
    {"garbage.mp4", "",
     [](const TempDir &, const std::string &path) {
       std::string junk(4096, '\0');
       for (size_t i = 0; i < junk.size(); ++i) junk[i] = char(i * 2654435761u >> 17);
       write_file(path, junk);
     }},
    {"sound.wav", "no video stream",
     [](const TempDir &dir, const std::string &) {
       ffmpeg(dir, {"-f", "lavfi", "-i", "sine=duration=0.1", "-c:a", "pcm_s16le", "sound.wav"});
     }},
};

class VideoOpenFailure : public testing::TestWithParam<BadFile> {};

/* open_video_input writes exactly one line of its own, naming the file and
 * the reason, and leaves the handle zeroed. */
TEST_P(VideoOpenFailure, OneLineAndAZeroedHandle) {
  const BadFile &bad = GetParam();
  TempDir dir;
  const std::string path = dir / bad.name;
  bad.make(dir, path);

  VIDEO_HANDLE vid;
  memset(&vid, 0xA5, sizeof vid);
  StderrCapture err(dir / "stderr.txt");
  const int ret = open_video_input(&vid, path.c_str());
  const std::string text = err.finish();

  EXPECT_LT(ret, 0);
  std::vector<std::string> own = lines_starting(text, "ambulo:");
  ASSERT_EQ(own.size(), 1u) << text;
  const std::string head = "ambulo: cannot open video \"" + path + "\": ";
  EXPECT_EQ(own[0].rfind(head, 0), 0u) << own[0];
  EXPECT_GT(own[0].size(), head.size()) << "no reason given";
  EXPECT_NE(own[0].find(bad.reason), std::string::npos) << own[0];

  EXPECT_EQ(vid.videoStream, -1);
  EXPECT_EQ(vid.pFormatCtx, nullptr);
  EXPECT_EQ(vid.pCodecCtx, nullptr);
  EXPECT_EQ(vid.pFrame, nullptr);
  EXPECT_EQ(vid.packet, nullptr);
  EXPECT_EQ(vid.buffer, nullptr);
  EXPECT_EQ(vid.sws, nullptr);
  EXPECT_EQ(next_frame(&vid), nullptr);
  destroy_video_input(&vid);
}

TEST_P(VideoOpenFailure, InitEndsTheProcessWithStatusMinusOne) {
  const BadFile &bad = GetParam();
  TempDir dir;
  const std::string path = dir / bad.name;
  bad.make(dir, path);
  VIDEO_HANDLE vid{};
  EXPECT_EXIT(init_video_input(&vid, path.c_str()), testing::ExitedWithCode(255),
              "ambulo: cannot open video \"[^\"\n]*" + std::string(bad.name) + "\": ");
}

INSTANTIATE_TEST_SUITE_P(BadFiles, VideoOpenFailure, testing::ValuesIn(bad_files),
                         [](const testing::TestParamInfo<BadFile> &info) {
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

/* frame_convert on a hand-made packed picture: 5 x 3 pixels, so rows are not
 * word-aligned, and a line size that must not be consulted. */
class FrameConvert : public testing::Test {
 protected:
  static constexpr int w = 5, h = 3;
  std::vector<uint8_t> rgb;
  AVFrame *frame = nullptr;

  void SetUp() override {
    for (int i = 0; i < w * h; ++i) {
      rgb.push_back(uint8_t(i * 17));       /* red */
      rgb.push_back(uint8_t(255 - i * 11)); /* green */
      rgb.push_back(uint8_t(i * 3 + 1));    /* blue */
    }
    frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->data[0] = rgb.data();
    frame->linesize[0] = 64;
  }
  void TearDown() override { av_frame_free(&frame); }

  void expect_filled(const BGR16IMAGE *img) {
    for (int i = 0; i < w * h; ++i) {
      EXPECT_EQ(img->bgr[3 * i + 0], rgb[3 * i + 2] << 6) << "pixel " << i;
      EXPECT_EQ(img->bgr[3 * i + 1], rgb[3 * i + 1] << 6) << "pixel " << i;
      EXPECT_EQ(img->bgr[3 * i + 2], rgb[3 * i + 0] << 6) << "pixel " << i;
    }
  }
};

TEST_F(FrameConvert, NullImageIsCreatedAndFilled) {
  Image img(frame_convert(frame, w, h, nullptr));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->w, w);
  EXPECT_EQ(img->h, h);
  expect_filled(img.get());
}

TEST_F(FrameConvert, ImageOfTheRightSizeIsFilledInPlace) {
  Image img(create_BGR16IMAGE(w, h));
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(frame_convert(frame, w, h, img.get()), img.get());
  expect_filled(img.get());
}

TEST_F(FrameConvert, ImageOfAnotherSizeIsReturnedUntouched) {
  static constexpr struct { int iw, ih; } sizes[] = {{w + 1, h}, {w, h - 1}, {h, w}};
  for (const auto &s : sizes) {
    Image img(create_BGR16IMAGE(s.iw, s.ih));
    ASSERT_NE(img, nullptr);
    for (int i = 0; i < s.iw * s.ih * 3; ++i) img->bgr[i] = int16_t(-7 - i);
    EXPECT_EQ(frame_convert(frame, w, h, img.get()), img.get());
    for (int i = 0; i < s.iw * s.ih * 3; ++i) ASSERT_EQ(img->bgr[i], -7 - i) << s.iw << "x" << s.ih;
  }
}

TEST_F(FrameConvert, ImageWithoutBufferIsReturnedUntouched) {
  BGR16IMAGE bare = {nullptr, w, h};
  EXPECT_EQ(frame_convert(frame, w, h, &bare), &bare);
  EXPECT_EQ(bare.bgr, nullptr);
}

TEST(VideoDestroy, ZeroedHandleAndRepeatedDestroyAreHarmless) {
  VIDEO_HANDLE zeroed;
  memset(&zeroed, 0, sizeof zeroed);
  destroy_video_input(&zeroed);
  EXPECT_EQ(zeroed.videoStream, -1);
  EXPECT_EQ(next_frame(&zeroed), nullptr);

  TempDir dir;
  solid_video(dir, "s.nut", 4, 4, 1, 255, 0, 0);
  VIDEO_HANDLE vid;
  ASSERT_EQ(open_video_input(&vid, (dir / "s.nut").c_str()), 0);
  Image first(next_frame(&vid));
  EXPECT_NE(first, nullptr);
  destroy_video_input(&vid);
  EXPECT_EQ(vid.pFormatCtx, nullptr);
  EXPECT_EQ(vid.pCodecCtx, nullptr);
  EXPECT_EQ(next_frame(&vid), nullptr);
  destroy_video_input(&vid);
}
