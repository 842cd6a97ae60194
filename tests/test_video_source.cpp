/* Source names: what each kind of name stands for, capture devices opened
 * through libavdevice (the lavfi device here, since no camera is), and the
 * messages for devices that are not there. */
#include <gtest/gtest.h>

#include "test_video_util.h"

using namespace video_test;

namespace {

struct Named {
  const char *name;
  VIDEO_SOURCE_KIND kind;
  int live;
  const char *format; /* device format, "" for none */
  const char *path;   /* what FFmpeg is given (before a "file:" prefix) */
  int file_prefix;
};

const Named kNames[] = {
    {"-", VIDEO_SOURCE_STDIN, 1, "", "-", 0},
    {"/dev/video0", VIDEO_SOURCE_DEVICE, 1, "v4l2", "/dev/video0", 0},
    {"/dev/video12", VIDEO_SOURCE_DEVICE, 1, "v4l2", "/dev/video12", 0},
    {"v4l2:/dev/video0", VIDEO_SOURCE_DEVICE, 1, "v4l2", "/dev/video0", 0},
    {"video4linux2:/dev/video1", VIDEO_SOURCE_DEVICE, 1, "video4linux2", "/dev/video1", 0},
    {"lavfi:testsrc=size=64x48:rate=25", VIDEO_SOURCE_DEVICE, 1, "lavfi",
     "testsrc=size=64x48:rate=25", 0},
    {"tcp://127.0.0.1:5000", VIDEO_SOURCE_URL, 1, "", "tcp://127.0.0.1:5000", 0},
    {"tcp://127.0.0.1:5000?listen=1", VIDEO_SOURCE_URL, 1, "", "tcp://127.0.0.1:5000?listen=1", 0},
    {"udp://239.0.0.1:1234", VIDEO_SOURCE_URL, 1, "", "udp://239.0.0.1:1234", 0},
    {"http://example.org/walk.mp4", VIDEO_SOURCE_URL, 1, "", "http://example.org/walk.mp4", 0},
    {"rtsp://camera.local/stream", VIDEO_SOURCE_URL, 1, "", "rtsp://camera.local/stream", 0},
    {"pipe:3", VIDEO_SOURCE_URL, 1, "", "pipe:3", 0},
    {"file:walk.mp4", VIDEO_SOURCE_FILE, 0, "", "file:walk.mp4", 0},
    {"walk.mp4", VIDEO_SOURCE_FILE, 0, "", "walk.mp4", 0},
    {"/tmp/walks/s1w2.mp4", VIDEO_SOURCE_FILE, 0, "", "/tmp/walks/s1w2.mp4", 0},
    {"/tmp/take:2/walk.mp4", VIDEO_SOURCE_FILE, 0, "", "/tmp/take:2/walk.mp4", 0},
    {"take:2.mp4", VIDEO_SOURCE_FILE, 0, "", "take:2.mp4", 1},
    {"C:\\walks\\walk.mp4", VIDEO_SOURCE_FILE, 0, "", "C:\\walks\\walk.mp4", 1},
    {"nosuchformat:/dev/video0", VIDEO_SOURCE_FILE, 0, "", "nosuchformat:/dev/video0", 1},
    {"/dev/videos.mp4", VIDEO_SOURCE_DEVICE, 1, "v4l2", "/dev/videos.mp4", 0},
    {"./v4l2:/dev/video0", VIDEO_SOURCE_FILE, 0, "", "./v4l2:/dev/video0", 0},
    {"", VIDEO_SOURCE_FILE, 0, "", "", 0},
};

TEST(VideoSourceName, EachKindOfName) {
  for (const Named &n : kNames) {
    SCOPED_TRACE(std::string("\"") + n.name + "\"");
    VIDEO_SOURCE src;
    memset(&src, 0x5A, sizeof src);
    parse_video_source(n.name, &src);
    EXPECT_EQ(src.kind, n.kind);
    EXPECT_EQ(src.live, n.live);
    EXPECT_STREQ(src.format, n.format);
    EXPECT_STREQ(src.path, n.path);
    EXPECT_EQ(src.file_prefix, n.file_prefix);
  }
}

/* A screen grabber names its display after the format's colon. Whether the
 * grabber is there depends on how FFmpeg was built: the name is a device
 * exactly when it is. */
TEST(VideoSourceName, ScreenGrabberIsADeviceWhereRegistered) {
  VIDEO_SOURCE src;
  parse_video_source("x11grab::0.0", &src);
  if (is_video_device_format("x11grab")) {
    EXPECT_EQ(src.kind, VIDEO_SOURCE_DEVICE);
    EXPECT_STREQ(src.format, "x11grab");
    EXPECT_STREQ(src.path, ":0.0");
  } else {
    EXPECT_EQ(src.kind, VIDEO_SOURCE_FILE);
  }
}

TEST(VideoSourceName, DeviceFormatsAreInputDevicesOnly) {
  ASSERT_EQ(register_video_devices(), 1) << "libavdevice not loadable";
  EXPECT_TRUE(is_video_device_format("v4l2"));
  EXPECT_TRUE(is_video_device_format("lavfi"));
  EXPECT_FALSE(is_video_device_format("mp4")) << "a file format";
  EXPECT_FALSE(is_video_device_format("mpegts"));
  EXPECT_FALSE(is_video_device_format("tcp")) << "a protocol";
  EXPECT_FALSE(is_video_device_format("alsa")) << "a sound device";
  EXPECT_FALSE(is_video_device_format(""));
  EXPECT_FALSE(is_video_device_format(nullptr));
  VIDEO_SOURCE src;
  parse_video_source(nullptr, &src);
  EXPECT_EQ(src.kind, VIDEO_SOURCE_FILE);
  EXPECT_STREQ(src.path, "");
}

/* libavdevice's lavfi device stands in for a camera: opened by
 * FORMAT:DEVICE, live, its pictures those of the same source rendered to a
 * file without loss. */
TEST(VideoDevice, LavfiDeviceDeliversItsPictures) {
  TempDir dir;
  const std::string graph = "testsrc=size=64x48:rate=25:duration=0.4";
  ffmpeg(dir, {"-f", "lavfi", "-i", graph, "-c:v", "rawvideo", "-pix_fmt", "rgb24", "ref.nut"});
  const std::vector<Picture> want = reference_pictures(dir / "ref.nut");
  ASSERT_EQ(want.size(), 10u);
  for (int queue : {0, 2}) {
    SCOPED_TRACE("queue " + std::to_string(queue));
    Source s("lavfi:" + graph, options(0, queue, 5));
    ASSERT_EQ(s.opened, 0);
    EXPECT_EQ(s.vid.live, 1);
    EXPECT_EQ(first_difference(s.all(), want), "");
    EXPECT_EQ(s.vid.end, VIDEO_END_STREAM);
  }
}

/* A file whose name has a colon after a word that is no protocol opens as
 * a file. */
TEST(VideoDevice, FileNameWithAColonOpens) {
  TempDir dir;
  ffmpeg(dir, {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=25:d=0.2", "-c:v", "rawvideo",
               "-pix_fmt", "rgb24", "take2.nut"});
  /* The ffmpeg tool itself would read the name as a URL. */
  ASSERT_EQ(rename((dir / "take2.nut").c_str(), (dir / "take:2.nut").c_str()), 0);
  ChdirGuard cd(dir.path);
  Source s("take:2.nut", options(1, 0));
  ASSERT_EQ(s.opened, 0);
  EXPECT_EQ(s.vid.live, 0);
  EXPECT_EQ(s.all().size(), 5u);
}

struct MissingDevice {
  const char *name;
  const char *reason; /* what the message says after the name */
};
const MissingDevice kMissing[] = {
    {"/dev/video-absent", "v4l2 capture device \"/dev/video-absent\": No such file or directory"},
    {"v4l2:/dev/absent-camera", "v4l2 capture device \"/dev/absent-camera\": No such file or directory"},
    {"lavfi:nosuchfilter", "lavfi capture device \"nosuchfilter\": "},
};

/* No camera here: a missing device fails with one line naming it, a zeroed
 * handle and VIDEO_END_ERROR; init_video_input ends the process with -1. */
TEST(VideoDevice, MissingDeviceFailsNamingIt) {
  TempDir dir;
  for (const MissingDevice &m : kMissing) {
    SCOPED_TRACE(m.name);
    VIDEO_HANDLE vid;
    memset(&vid, 0xA5, sizeof vid);
    VIDEO_OPTIONS o = options(1, 2, 2);
    StderrCapture err(dir / "stderr.txt");
    const int ret = open_video_source(&vid, m.name, &o);
    const std::string text = err.finish();
    EXPECT_LT(ret, 0);
    const std::string line = std::string("ambulo: cannot open video \"") + m.name + "\": " + m.reason;
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(vid.pFormatCtx, nullptr);
    EXPECT_EQ(vid.reader, nullptr);
    EXPECT_EQ(vid.videoStream, -1);
    EXPECT_EQ(vid.end, VIDEO_END_ERROR);
    EXPECT_EQ(take_picture(&vid), nullptr);
    destroy_video_input(&vid);
  }
  VIDEO_HANDLE vid{};
  EXPECT_EXIT(init_video_input(&vid, "/dev/video-absent"), testing::ExitedWithCode(255),
              "cannot open video \"/dev/video-absent\": v4l2 capture device");
}

}  // namespace
