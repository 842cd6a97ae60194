/* Helpers shared by the video input's test programs: small videos made with
 * the ffmpeg tool, an independent reference decoding, frames collected
 * through the handle, standard error captured, child processes, a watchdog
 * for tests that could hang. */
#ifndef AMBULO_TEST_VIDEO_UTIL_H
#define AMBULO_TEST_VIDEO_UTIL_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"
#include "videowrapper.h"

extern "C" {
#include <libavutil/imgutils.h>
}

extern char **environ;

namespace video_test {

/* Runs the ffmpeg tool quietly on finite inputs; its failure fails the test. */
inline void ffmpeg(const TempDir &dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg",    "-nostdin", "-hide_banner",
                                   "-loglevel", "error",    "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run_command(argv, dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
}

/* One decoded picture in the 14-bit scale, blue green red. */
struct Picture {
  int w = 0, h = 0;
  std::vector<int16_t> bgr;
  bool operator==(const Picture &o) const { return w == o.w && h == o.h && bgr == o.bgr; }
};

/* Where two picture lists first differ, or "" when they are the same. */
inline std::string first_difference(const std::vector<Picture> &a, const std::vector<Picture> &b) {
  if (a.size() != b.size())
    return std::to_string(a.size()) + " pictures against " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].w != b[i].w || a[i].h != b[i].h)
      return "picture " + std::to_string(i) + ": " + std::to_string(a[i].w) + "x" +
             std::to_string(a[i].h) + " against " + std::to_string(b[i].w) + "x" +
             std::to_string(b[i].h);
    for (size_t k = 0; k < a[i].bgr.size(); ++k)
      if (a[i].bgr[k] != b[i].bgr[k])
        return "picture " + std::to_string(i) + " pixel (" + std::to_string(k / 3 % a[i].w) + "," +
               std::to_string(k / 3 / a[i].w) + ") channel " + std::to_string(k % 3) + ": " +
               std::to_string(a[i].bgr[k]) + " against " + std::to_string(b[i].bgr[k]);
  }
  return "";
}

inline Picture picture_of(const BGR16IMAGE *img) {
  Picture p;
  p.w = img->w;
  p.h = img->h;
  p.bgr.assign(img->bgr, img->bgr + (size_t)3 * img->w * img->h);
  return p;
}

/* A packed RGB24 picture the same way, each byte v as v << 6, blue first. */
inline Picture picture_of(const VIDEO_PICTURE *pic) {
  Picture p;
  p.w = pic->w;
  p.h = pic->h;
  const size_t n = (size_t)pic->w * pic->h;
  p.bgr.resize(3 * n);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) p.bgr[3 * i + c] = (int16_t)(pic->rgb[3 * i + 2 - c] << 6);
  return p;
}

/* The pictures of a file decoded the plain way, independently of the video
 * unit: one decoding thread, every picture converted whole by swscale into a
 * packed RGB24 buffer, then each byte v stored as v << 6 in blue green red
 * order; the decoder flushed at the end. Ignores any rotation. */
inline std::vector<Picture> reference_pictures(const std::string &path) {
  std::vector<Picture> out;
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "reference: cannot open " << path;
    return out;
  }
  avformat_find_stream_info(fmt, nullptr);
  int index = -1;
  for (unsigned i = 0; i < fmt->nb_streams && index < 0; ++i)
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) index = (int)i;
  EXPECT_GE(index, 0);
  if (index < 0) {
    avformat_close_input(&fmt);
    return out;
  }
  const AVCodec *codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
  ctx->thread_count = 1;
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  const int w = ctx->width, h = ctx->height;
  const int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, w, h, 1);
  uint8_t *rgb = static_cast<uint8_t *>(av_mallocz(size + 64));
  uint8_t *dst[4];
  int stride[4];
  av_image_fill_arrays(dst, stride, rgb, AV_PIX_FMT_RGB24, w, h, 1);
  SwsContext *sws = nullptr;
  AVFrame *frame = av_frame_alloc();
  AVPacket *pkt = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      sws = sws_getCachedContext(sws, frame->width, frame->height, (AVPixelFormat)frame->format, w,
                                 h, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
      Picture p;
      p.w = w;
      p.h = h;
      p.bgr.resize((size_t)3 * w * h);
      for (size_t i = 0; i < (size_t)w * h; ++i) {
        p.bgr[3 * i + 0] = (int16_t)(rgb[3 * i + 2] << 6);
        p.bgr[3 * i + 1] = (int16_t)(rgb[3 * i + 1] << 6);
        p.bgr[3 * i + 2] = (int16_t)(rgb[3 * i + 0] << 6);
      }
      out.push_back(std::move(p));
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) == 0) drain();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&frame);
  sws_freeContext(sws);
  av_free(rgb);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return out;
}

/* Options in one line: VIDEO_OPTIONS with the given fields. */
inline VIDEO_OPTIONS options(int threads, int queue, int timeout_s = 0,
                             volatile sig_atomic_t *stop = nullptr, int as_stored = 0) {
  VIDEO_OPTIONS o;
  memset(&o, 0, sizeof o);
  o.threads = threads;
  o.queue = queue;
  o.timeout_s = timeout_s;
  o.stop = stop;
  o.as_stored = as_stored;
  return o;
}

/* The ways of taking a source's frames: take_picture converted by
 * picture_to_BGR16IMAGE into one image kept across frames (as the pipeline
 * does), take_picture's RGB24 bytes as they are, next_frame. */
enum Taking { PICTURE_TO_IMAGE, TAKE_PICTURE, NEXT_FRAME };

/* An open source, closed at scope end. */

struct Source {
  VIDEO_HANDLE vid;
  int opened;
  Source(const std::string &name, const VIDEO_OPTIONS &o) {
    opened = open_video_source(&vid, name.c_str(), &o);
  }
  ~Source() { destroy_video_input(&vid); }
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;

  /* Every remaining picture, taken as how says. */
  std::vector<Picture> all(Taking how = PICTURE_TO_IMAGE) {
    std::vector<Picture> out;
    Bgr image;
    for (;;) {
      if (how == PICTURE_TO_IMAGE) {
        const VIDEO_PICTURE *pic = take_picture(&vid);
        if (!pic) break;
        if (!image) {
          image.reset(create_BGR16IMAGE(pic->w, pic->h));
          if (!image) {
            ADD_FAILURE() << "no image of " << pic->w << "x" << pic->h;
            break;
          }
          /* no sample value the conversion gives */
          std::fill(image->bgr, image->bgr + (size_t)3 * pic->w * pic->h, int16_t(-1));
        }
        picture_to_BGR16IMAGE(pic, image.get());
        out.push_back(picture_of(image.get()));
      } else if (how == TAKE_PICTURE) {
        const VIDEO_PICTURE *pic = take_picture(&vid);
        if (!pic) break;
        out.push_back(picture_of(pic));
      } else {
        BGR16IMAGE *img = next_frame(&vid);
        if (!img) break;
        out.push_back(picture_of(img));
        free_BGR16IMAGE(img);
      }
    }
    return out;
  }
};

/* Ends the whole test program if a scope takes longer than its bound: a
 * test that would hang fails instead. */
class Watchdog {
 public:
  Watchdog(int seconds, std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(m_);
      if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
        fprintf(stderr, "watchdog: %s did not end within %d s\n", what_.c_str(), seconds);
        fflush(stderr);
        _exit(3);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

/* A child process (argv[0] from PATH) with standard output on out_fd (or
 * /dev/null when -1) and standard input and error on /dev/null; killed and
 * reaped at scope end if still running. */
struct Child {
  pid_t pid = -1;
  Child(const std::vector<std::string> &args, int out_fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
      posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    else
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  /* The exit status once it ends by itself within seconds, else -1. */
  int wait_for(int seconds) {
    for (int i = 0; i < seconds * 20 && pid > 0; ++i) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(50000);
    }
    return -1;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
};

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/* A sender that accepts one connection, sends `bytes`, then sends nothing
 * while keeping the connection open until it is destroyed. */
class StalledServer {
 public:
  explicit StalledServer(std::string bytes) : bytes_(std::move(bytes)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 1), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StalledServer() {
    quit_ = true;
    thread_.join();
    close(fd_);
  }
  StalledServer(const StalledServer &) = delete;
  StalledServer &operator=(const StalledServer &) = delete;
  std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  /* Whether `bytes` went out, and when the last of them did (the epoch
   * until then). */
  bool sent() const { return stalled() != std::chrono::steady_clock::time_point{}; }
  std::chrono::steady_clock::time_point stalled() const { return stalled_.load(); }

 private:
  void serve() {
    int conn = -1;
    while (!quit_ && conn < 0) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) conn = accept(fd_, nullptr, nullptr);
    }
    if (conn < 0) return;
    for (size_t off = 0; off < bytes_.size();) {
      const ssize_t n = send(conn, bytes_.data() + off, bytes_.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += (size_t)n;
    }
    stalled_ = std::chrono::steady_clock::now();
    while (!quit_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(conn);
  }
  std::string bytes_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> quit_{false};
  std::atomic<std::chrono::steady_clock::time_point> stalled_{
      std::chrono::steady_clock::time_point{}};
  std::thread thread_;
};

}  // namespace video_test

#endif
