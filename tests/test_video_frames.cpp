/* The frames the video input delivers: bit for bit the pictures of the plain
 * decoding (whole-picture conversion to packed RGB24, then v << 6), for every
 * pixel format and size here, whatever the decoder threads, the decoding
 * thread's queue and the way frames are taken; turned upright when the
 * stream carries a rotation; frames handed out stay intact until given back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "test_video_util.h"

extern "C" {
#include <libavutil/display.h>
}

using namespace video_test;

namespace {

/* A folder of small videos in the formats the conversion must keep exact,
 * each rendered the first time a test asks for it (under ctest every test
 * is a process of its own). */
struct Recipe {
  const char *file;
  std::vector<std::string> args;
};
const Recipe kRecipes[] = {
    /* Pictures held back by B-frames, as rendered walks are. */
    {"mpeg4.avi", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:d=0.6", "-c:v", "mpeg4", "-bf", "2"}},
    /* 4:2:0 at a width that is no multiple of 4 or 16, frame threads. */
    {"x264_420.mp4",
     {"-f", "lavfi", "-i", "testsrc=size=318x46:rate=25:d=0.6", "-c:v", "libx264", "-pix_fmt",
      "yuv420p", "-bf", "2"}},
    {"x264_444.mp4",
     {"-f", "lavfi", "-i", "testsrc=size=321x47:rate=25:d=0.4", "-c:v", "libx264", "-pix_fmt",
      "yuv444p"}},
    {"x264_10bit.mp4",
     {"-f", "lavfi", "-i", "testsrc=size=318x46:rate=25:d=0.4", "-c:v", "libx264", "-pix_fmt",
      "yuv420p10le"}},
    {"gray.mkv",
     {"-f", "lavfi", "-i", "testsrc=size=321x47:rate=25:d=0.4", "-c:v", "ffv1", "-pix_fmt", "gray"}},
    {"mjpeg.avi",
     {"-f", "lavfi", "-i", "testsrc=size=90x62:rate=25:d=0.4", "-c:v", "mjpeg", "-pix_fmt",
      "yuvj422p"}},
};

class Videos : public testing::Test {
 protected:
  static TempDir *dir;
  static void SetUpTestSuite() { dir = new TempDir; }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  /* The path of a video of kRecipes, rendered if not yet there. */
  static std::string video(const std::string &file) {
    const std::string path = *dir / file;
    if (!file_exists(path)) {
      for (const Recipe &r : kRecipes) {
        if (file != r.file) continue;
        std::vector<std::string> args = r.args;
        args.push_back(file);
        ffmpeg(*dir, args);
      }
    }
    EXPECT_TRUE(file_exists(path)) << file;
    return path;
  }
};
TempDir *Videos::dir = nullptr;

const char *const kFiles[] = {"mpeg4.avi",      "x264_420.mp4", "x264_444.mp4",
                              "x264_10bit.mp4", "gray.mkv",     "mjpeg.avi"};

struct Mode {
  const char *name;
  int threads, queue;
  Taking how;
};
const Mode kModes[] = {
    {"next_frame, no threads", 1, 0, NEXT_FRAME},
    {"take_picture into an image, decoder threads from the cores", 0, 0, PICTURE_TO_IMAGE},
    {"take_picture into an image, two decoder threads, queue of one", 2, 1, PICTURE_TO_IMAGE},
    {"take_picture into an image, no decoder threads, queue of three", 1, 3, PICTURE_TO_IMAGE},
    {"next_frame, decoder threads, queue of two", 0, 2, NEXT_FRAME},
    {"take_picture, no threads", 1, 0, TAKE_PICTURE},
    {"take_picture, decoder threads from the cores, queue of one", 0, 1, TAKE_PICTURE},
};

TEST_F(Videos, EveryFormatAndModeGivesThePlainDecodingsPictures) {
  for (const char *file : kFiles) {
    const std::string path = video(file);
    const std::vector<Picture> want = reference_pictures(path);
    ASSERT_GE(want.size(), 10u) << file;
    for (const Mode &m : kModes) {
      SCOPED_TRACE(std::string(file) + ", " + m.name);
      Source s(path, options(m.threads, m.queue));
      ASSERT_EQ(s.opened, 0);
      EXPECT_EQ(s.vid.width, want[0].w);
      EXPECT_EQ(s.vid.height, want[0].h);
      EXPECT_EQ(s.vid.rotation, 0);
      EXPECT_EQ(s.vid.live, 0);
      const std::vector<Picture> got = s.all(m.how);
      EXPECT_EQ(first_difference(got, want), "");
      EXPECT_EQ(s.vid.end, VIDEO_END_STREAM);
      EXPECT_EQ(take_picture(&s.vid), nullptr);
      EXPECT_EQ(next_frame(&s.vid), nullptr);
    }
  }
}

/* Frames taken alternately both ways come in the one decoding order. */
TEST_F(Videos, MixedTakeAndNextKeepTheOrder) {
  const std::string path = video("x264_420.mp4");
  const std::vector<Picture> want = reference_pictures(path);
  for (int queue : {0, 2}) {
    SCOPED_TRACE("queue " + std::to_string(queue));
    Source s(path, options(0, queue));
    ASSERT_EQ(s.opened, 0);
    std::vector<Picture> got;
    for (int i = 0;; ++i) {
      if (i % 3 == 1) {
        BGR16IMAGE *img = next_frame(&s.vid);
        if (!img) break;
        got.push_back(picture_of(img));
        free_BGR16IMAGE(img);
      } else {
        const VIDEO_PICTURE *pic = take_picture(&s.vid);
        if (!pic) break;
        got.push_back(picture_of(pic));
      }
    }
    EXPECT_EQ(first_difference(got, want), "");
  }
}

/* Without a thread one picture serves every frame; with a queue of q the
 * pictures come from at most q + 1 buffers, and the one taken is not
 * touched while the thread works ahead. */
TEST_F(Videos, TakenFramesAreReusedAndStayIntactUntilTheNextTake) {
  const std::string path = video("mpeg4.avi");
  const std::vector<Picture> want = reference_pictures(path);
  for (int queue : {0, 1, 3}) {
    SCOPED_TRACE("queue " + std::to_string(queue));
    Source s(path, options(1, queue));
    ASSERT_EQ(s.opened, 0);
    std::set<const void *> buffers;
    size_t n = 0;
    for (;; ++n) {
      const VIDEO_PICTURE *pic = take_picture(&s.vid);
      if (!pic) break;
      buffers.insert(pic->rgb);
      ASSERT_LT(n, want.size());
      /* Give the decoding thread time to run ahead and fill the queue. */
      if (queue > 0 && n % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(picture_of(pic) == want[n]) << "frame " << n << " changed while taken";
    }
    EXPECT_EQ(n, want.size());
    EXPECT_LE(buffers.size(), size_t(queue + 1));
    if (queue == 0) {
      EXPECT_EQ(buffers.size(), 1u);
    }
  }
}

/* Destroying a handle whose thread waits on a full queue, or is still at the
 * first frames, ends at once (the watchdog bounds it); the sanitizer builds
 * check that nothing leaks. */
TEST_F(Videos, DestroyEndsTheDecodingThreadAtAnyPoint) {
  Watchdog guard(30, "destroying handles with decoding threads");
  const std::string path = video("x264_420.mp4");
  for (int taken : {0, 1, 5}) {
    for (int queue : {1, 4}) {
      Source s(path, options(0, queue));
      ASSERT_EQ(s.opened, 0);
      for (int i = 0; i < taken; ++i) ASSERT_NE(take_picture(&s.vid), nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * taken));
      destroy_video_input(&s.vid);
      EXPECT_EQ(s.vid.reader, nullptr);
      EXPECT_EQ(take_picture(&s.vid), nullptr);
      EXPECT_EQ(next_frame(&s.vid), nullptr);
    }
  }
}

TEST_F(Videos, ASetStopFlagEndsTakingAtOnce) {
  volatile sig_atomic_t stop = 0;
  for (int queue : {0, 2}) {
    SCOPED_TRACE("queue " + std::to_string(queue));
    stop = 0;
    Source s(video("mpeg4.avi"), options(1, queue, 0, &stop));
    ASSERT_EQ(s.opened, 0);
    ASSERT_NE(take_picture(&s.vid), nullptr);
    ASSERT_NE(take_picture(&s.vid), nullptr);
    __atomic_store_n(&stop, 1, __ATOMIC_RELAXED);
    EXPECT_EQ(take_picture(&s.vid), nullptr);
    EXPECT_EQ(s.vid.end, VIDEO_END_STOP);
    EXPECT_EQ(next_frame(&s.vid), nullptr);
    EXPECT_EQ(s.vid.end, VIDEO_END_STOP);
  }
}

/* ---- rotation --------------------------------------------------------- */

/* A phone stores the picture turned and a flag that turns it back: made
 * here by turning an upright video's pictures with a filter and setting the
 * rotation flag that ffmpeg's own tools undo. YUV 4:4:4 without loss, so
 * turned and upright pictures hold the same samples. */
struct Turn {
  int flag;          /* the "rotate" value written into the file */
  const char *store; /* the filter that turns the upright pictures */
  int rotation;      /* the clockwise turn that shows them upright */
};
const Turn kTurns[] = {
    {90, "transpose=clock", 270},
    {180, "hflip,vflip", 180},
    {270, "transpose=cclock", 90},
};

class Rotation : public testing::Test {
 protected:
  static TempDir *dir;
  static void SetUpTestSuite() {
    dir = new TempDir;
    const std::string src = "testsrc=size=48x32:rate=25:d=0.4,format=yuv444p";
    ffmpeg(*dir, {"-f", "lavfi", "-i", src, "-c:v", "libx264", "-qp", "0", "upright.mp4"});
    for (const Turn &t : kTurns) {
      const std::string stored = "stored" + std::to_string(t.flag) + ".mp4";
      ffmpeg(*dir, {"-f", "lavfi", "-i", src + "," + t.store, "-c:v", "libx264", "-qp", "0", stored});
      ffmpeg(*dir, {"-i", stored, "-c", "copy", "-metadata:s:v:0",
                    "rotate=" + std::to_string(t.flag), "turned" + std::to_string(t.flag) + ".mp4"});
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
};
TempDir *Rotation::dir = nullptr;

TEST_F(Rotation, TurnedVideosArriveUprightAsTheUprightOne) {
  const std::vector<Picture> upright = reference_pictures(*dir / "upright.mp4");
  ASSERT_EQ(upright.size(), 10u);
  {
    Source s(*dir / "upright.mp4", options(1, 0));
    ASSERT_EQ(s.opened, 0);
    EXPECT_EQ(s.vid.rotation, 0) << "no flag, no turn";
    EXPECT_EQ(first_difference(s.all(), upright), "");
  }
  for (const Turn &t : kTurns) {
    for (const Mode &m : kModes) {
      SCOPED_TRACE("rotate=" + std::to_string(t.flag) + ", " + m.name);
      Source s(*dir / ("turned" + std::to_string(t.flag) + ".mp4"), options(m.threads, m.queue));
      ASSERT_EQ(s.opened, 0);
      EXPECT_EQ(s.vid.rotation, t.rotation);
      EXPECT_EQ(s.vid.width, 48) << "the upright size";
      EXPECT_EQ(s.vid.height, 32);
      EXPECT_EQ(first_difference(s.all(m.how), upright), "");
    }
  }
}

TEST_F(Rotation, AsStoredIgnoresTheFlag) {
  for (const Turn &t : kTurns) {
    SCOPED_TRACE("rotate=" + std::to_string(t.flag));
    const std::string path = *dir / ("turned" + std::to_string(t.flag) + ".mp4");
    const std::vector<Picture> stored = reference_pictures(path);
    Source s(path, options(1, 0, 0, nullptr, 1));
    ASSERT_EQ(s.opened, 0);
    EXPECT_EQ(s.vid.rotation, 0);
    EXPECT_EQ(s.vid.width, stored[0].w);
    EXPECT_EQ(s.vid.height, stored[0].h);
    EXPECT_EQ(first_difference(s.all(), stored), "");
  }
}

/* A file whose data is damaged ends as damaged, with one line naming the
 * frame, after every picture that could be decoded: cut in the middle of a
 * frame (the avi's last packet is cut short), ending before the duration
 * its header declares (the mkv), with bytes wiped in the middle (the
 * decoder refuses them). The whole files end as streams do, without a line;
 * so does an MPEG-TS cut at a packet boundary, which declares no length to
 * fall short of. */
TEST(DamagedFiles, EndAsDamagedAfterEveryPictureTheyHold) {
  TempDir dir;
  for (const char *name : {"w.avi", "w.mkv", "w.ts"})
    ffmpeg(dir, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=4", "-c:v", "mpeg4",
                 "-g", "10", name});
  auto cut = [&](const char *from, const char *to, double share) {
    const std::string b = read_file(dir / from);
    size_t n = (size_t)((double)b.size() * share);
    if (std::string(to).find(".ts") != std::string::npos) n = n / 188 * 188;
    write_file(dir / to, b.substr(0, n));
  };
  cut("w.avi", "half.avi", 0.5);
  cut("w.mkv", "half.mkv", 0.5);
  cut("w.ts", "half.ts", 0.5);
  std::string wiped = read_file(dir / "w.avi");
  for (size_t i = wiped.size() / 2; i < wiped.size() / 2 + 600; ++i)
    wiped[i] = char(i * 2654435761u >> 13);
  write_file(dir / "wiped.avi", wiped);
  const struct {
    const char *file;
    VIDEO_END end;
    const char *says; /* after "ambulo: \"PATH\" is damaged: "; "" for no line */
  } cases[] = {
      {"w.avi", VIDEO_END_STREAM, ""},
      {"w.mkv", VIDEO_END_STREAM, ""},
      {"w.ts", VIDEO_END_STREAM, ""},
      {"half.avi", VIDEO_END_DAMAGED, "the data of frame "},
      {"half.mkv", VIDEO_END_DAMAGED, "the file ends after frame "},
      {"wiped.avi", VIDEO_END_DAMAGED, "frame "},
      {"half.ts", VIDEO_END_STREAM, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    for (int queue : {0, 1}) {
      StderrCapture err(dir / ".err");
      Source src(dir / c.file, options(1, queue));
      ASSERT_EQ(src.opened, 0);
      const size_t pictures = src.all().size();
      const std::string said = err.finish();
      EXPECT_GT(pictures, 10u);
      EXPECT_EQ(src.vid.end, c.end) << said;
      /* Our lines among the decoding library's own. */
      std::string ours;
      for (size_t at = 0, nl; (nl = said.find('\n', at)) != std::string::npos; at = nl + 1)
        if (said.compare(at, 8, "ambulo: ") == 0) ours += said.substr(at, nl + 1 - at);
      const std::string line = "ambulo: \"" + dir / c.file + "\" is damaged: " + c.says;
      if (*c.says) {
        EXPECT_EQ(ours, line + std::string(video_damage(&src.vid)).substr(strlen(c.says)) + "\n");
      } else {
        EXPECT_EQ(ours, "");
        EXPECT_STREQ(video_damage(&src.vid), "");
      }
    }
  }
}

/* The display matrix's angle, as av_display_rotation_get reads it
 * (counter-clockwise, -180 to 180), to the clockwise turn. */
TEST(StreamRotation, DisplayMatrixAnglesToClockwiseTurns) {
  struct Case {
    double angle;
    int turn;
  };
  static constexpr Case cases[] = {{0, 0},      {-90, 90},  {90, 270}, {180, 180},
                                   {-89.7, 90}, {91, 270},  {-135.5, 180}, {44, 0}};
  AVFormatContext *fmt = avformat_alloc_context();
  ASSERT_NE(fmt, nullptr);
  AVStream *st = avformat_new_stream(fmt, nullptr);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(stream_rotation(st), 0) << "no side data";
  EXPECT_EQ(stream_rotation(nullptr), 0);
  int32_t *m = reinterpret_cast<int32_t *>(
      av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
  ASSERT_NE(m, nullptr);
  for (const Case &c : cases) {
    /* This FFmpeg's setter takes the angle the other way round. */
    av_display_rotation_set(m, -c.angle);
    ASSERT_NEAR(std::fabs(av_display_rotation_get(m)), std::fabs(c.angle), 1e-3);
    EXPECT_EQ(stream_rotation(st), c.turn) << c.angle << " degrees";
  }
  avformat_free_context(fmt);
}

/* ---- the row conversion ------------------------------------------------ */

/* A stored picture of sw x sh pixels in rows of linesize bytes, every byte
 * different enough to show a misplaced sample. */
struct Stored {
  int sw, sh, linesize;
  std::vector<uint8_t> bytes;
  Stored(int w, int h, int pad) : sw(w), sh(h), linesize(3 * w + pad) {
    bytes.resize((size_t)linesize * h);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + i / 7);
  }
  /* Sample c (0 blue, 1 green, 2 red) of stored pixel (x, y), 14-bit scale. */
  int sample(int x, int y, int c) const { return bytes[(size_t)linesize * y + 3 * x + (2 - c)] << 6; }
};

/* Upright pixel (x, y) of a picture turned clockwise by rot: the stored pixel
 * it comes from. */
void source_of(int rot, int sw, int sh, int x, int y, int *sx, int *sy) {
  switch (rot) {
    case 0: *sx = x, *sy = y; break;
    case 90: *sx = y, *sy = sh - 1 - x; break;
    case 180: *sx = sw - 1 - x, *sy = sh - 1 - y; break;
    default: *sx = sw - 1 - y, *sy = x; break;
  }
}

TEST(RowConversion, EveryTurnInBandsMatchesTheTurnedPicture) {
  struct Size {
    int w, h, pad;
  };
  static constexpr Size sizes[] = {{5, 3, 0}, {3, 5, 7}, {1, 1, 0}, {21, 4, 1}, {37, 9, 0}};
  for (const Size &z : sizes) {
    const Stored p(z.w, z.h, z.pad);
    for (int rot : {0, 90, 180, 270}) {
      SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h) + " turned " +
                   std::to_string(rot));
      const bool q = rot == 90 || rot == 270;
      const int uw = q ? z.h : z.w, uh = q ? z.w : z.h;
      std::vector<uint8_t> bytes(3 * uw * uh, 0x55);
      VIDEO_PICTURE pic = {uw, uh, bytes.data(), 0, 0};
      /* Bands of two rows and a last shorter one, out of order. */
      std::vector<int> starts;
      for (int y = 0; y < z.h; y += 2) starts.push_back(y);
      std::reverse(starts.begin(), starts.end());
      for (int y : starts)
        rgb24_rows_to_picture(&pic, p.bytes.data(), p.linesize, z.w, z.h, y, std::min(2, z.h - y),
                              rot);
      /* and the picture in the 14-bit scale */
      Bgr img(create_BGR16IMAGE(uw, uh));
      ASSERT_NE(img, nullptr);
      std::fill(img->bgr, img->bgr + 3 * uw * uh, int16_t(-1));
      picture_to_BGR16IMAGE(&pic, img.get());
      for (int y = 0; y < uh; ++y)
        for (int x = 0; x < uw; ++x) {
          int sx, sy;
          source_of(rot, z.w, z.h, x, y, &sx, &sy);
          for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(img->bgr[(y * uw + x) * 3 + c], p.sample(sx, sy, c))
                << "upright " << x << "," << y << " channel " << c;
            ASSERT_EQ(bytes[(y * uw + x) * 3 + 2 - c] << 6, p.sample(sx, sy, c))
                << "picture, upright " << x << "," << y << " channel " << c;
          }
        }
    }
  }
}

/* Pictures of one row of every length from 1 to 70 pixels, each in a
 * buffer of exactly its size (the sanitizers catch a read past it): the
 * vector groups and the plain tail together give every sample. */
TEST(RowConversion, EveryRowLengthIsConvertedWithoutReadingPastTheRow) {
  for (int w = 1; w <= 70; ++w) {
    Stored p(w, 1, 0);
    const VIDEO_PICTURE pic = {w, 1, p.bytes.data(), 0, 0};
    Bgr img(create_BGR16IMAGE(w, 1));
    ASSERT_NE(img, nullptr);
    picture_to_BGR16IMAGE(&pic, img.get());
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(img->bgr[3 * x + c], p.sample(x, 0, c)) << "width " << w << " pixel " << x;
  }
}

TEST(RowConversion, MismatchedImagesBadTurnsAndBandsWriteNothing) {
  const Stored p(6, 4, 0);
  struct Case {
    const char *what;
    int iw, ih, y0, n, rot;
  };
  static constexpr Case cases[] = {
      {"stored size for a quarter turn", 6, 4, 0, 4, 90}, {"upright size unturned", 4, 6, 0, 4, 0},
      {"45 degrees", 6, 4, 0, 4, 45},                      {"band past the bottom", 6, 4, 3, 2, 0},
      {"negative start", 6, 4, -1, 2, 0},                  {"empty band", 6, 4, 0, 0, 0},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes(3 * c.iw * c.ih, 0x55);
    VIDEO_PICTURE pic = {c.iw, c.ih, bytes.data(), 0, 0};
    rgb24_rows_to_picture(&pic, p.bytes.data(), p.linesize, 6, 4, c.y0, c.n, c.rot);
    for (uint8_t b : bytes) ASSERT_EQ(b, 0x55) << c.what << ", picture";
  }
  /* A picture converted into an image of another size leaves it alone. */
  std::vector<uint8_t> bytes(3 * 6 * 4, 9);
  const VIDEO_PICTURE pic = {6, 4, bytes.data(), 0, 0};
  Bgr other(create_BGR16IMAGE(4, 6));
  ASSERT_NE(other, nullptr);
  std::fill(other->bgr, other->bgr + 3 * 24, int16_t(-5));
  picture_to_BGR16IMAGE(&pic, other.get());
  for (int i = 0; i < 3 * 24; ++i) ASSERT_EQ(other->bgr[i], -5);
  picture_to_BGR16IMAGE(&pic, nullptr);
  /* Missing records and buffers are ignored. */
  rgb24_rows_to_picture(nullptr, p.bytes.data(), p.linesize, 6, 4, 0, 4, 0);
  VIDEO_PICTURE bare = {6, 4, nullptr, 0, 0};
  rgb24_rows_to_picture(&bare, p.bytes.data(), p.linesize, 6, 4, 0, 4, 0);
  EXPECT_EQ(bare.rgb, nullptr);
  BGR16IMAGE bare_image = {nullptr, 6, 4};
  picture_to_BGR16IMAGE(&pic, &bare_image);
  EXPECT_EQ(bare_image.bgr, nullptr);
}

}  // namespace
