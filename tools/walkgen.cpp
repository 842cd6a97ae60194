/* walkgen — makes synthetic test videos of a person walking across a green
 * backdrop, for trying out and testing ambulo.
 *
 *   walkgen OUTPUT SUBJECT WALK [--size WxH] [--fps N] [--frames N]
 *
 * SUBJECT picks the person (body proportions, stride, cadence, arm swing,
 * clothes), WALK one recording of that person (start time, pace, floor line,
 * noise). The video opens with one to one and a half seconds of empty
 * backdrop, so a running-average background can settle, then the person
 * walks from left to right across the whole view and out, followed by a
 * little more empty backdrop. By default it is 640x480 at 25 frames a
 * second and as long as the crossing needs; other sizes scale the person
 * with the frame height.
 *
 * The frames are encoded with libavcodec's MPEG-4 part 2 encoder at a fixed
 * high quality (qscale 2, yuv420p) into the container libavformat picks from
 * OUTPUT's extension (.mp4, .avi, .mkv, ...). The encoder runs on one thread
 * with bit-exact flags, so the same command line writes the same bytes.
 *
 * Exit status: 0 on success, 1 when the video cannot be written, 2 on a
 * wrong command line (the usage text goes to standard error). */
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "walkgen_figure.h"

namespace {

const char kUsage[] =
    "usage: walkgen OUTPUT SUBJECT WALK [--size WxH] [--fps N] [--frames N]\n"
    "  Writes a video of person SUBJECT walking across a green backdrop, walk\n"
    "  number WALK; the container follows OUTPUT's extension (.mp4, .avi, .mkv).\n"
    "  --size WxH   frame size, even numbers from 64x64 to 4096x4096 (default 640x480)\n"
    "  --fps N      frames per second, 1 to 240 (default 25)\n"
    "  --frames N   number of frames, 1 to 100000 (default: the whole crossing)\n";

struct Options {
  std::string output;
  unsigned subject = 0, walk = 0;
  int width = 640, height = 480, fps = 25, frames = 0; /* frames 0: natural length */
};

/* Parses a whole decimal number within [lo, hi]. */
bool parse_number(const char *s, long lo, long hi, long *out) {
  if (!*s || *s == '+' || *s == ' ') return false;
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse_size(const char *s, int *w, int *h) {
  const char *x = std::strchr(s, 'x');
  if (!x) return false;
  std::string ws(s, x);
  long a, b;
  if (!parse_number(ws.c_str(), 64, 4096, &a) || !parse_number(x + 1, 64, 4096, &b)) return false;
  if (a % 2 || b % 2) return false; /* yuv420p halves both dimensions */
  *w = int(a);
  *h = int(b);
  return true;
}

bool parse_args(int argc, char **argv, Options *o) {
  std::vector<const char *> pos;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    long v;
    if (a == "--size" && i + 1 < argc) {
      if (!parse_size(argv[++i], &o->width, &o->height)) return false;
    } else if (a == "--fps" && i + 1 < argc) {
      if (!parse_number(argv[++i], 1, 240, &v)) return false;
      o->fps = int(v);
    } else if (a == "--frames" && i + 1 < argc) {
      if (!parse_number(argv[++i], 1, 100000, &v)) return false;
      o->frames = int(v);
    } else if (a.size() > 1 && a[0] == '-') {
      return false; /* unknown option, or an option without its value */
    } else {
      pos.push_back(argv[i]);
    }
  }
  long subject, walk;
  if (pos.size() != 3 || !*pos[0] || !parse_number(pos[1], 0, UINT_MAX, &subject) ||
      !parse_number(pos[2], 0, UINT_MAX, &walk))
    return false;
  o->output = pos[0];
  o->subject = unsigned(subject);
  o->walk = unsigned(walk);
  return true;
}

int fail(const char *what, int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = "";
  if (err) av_strerror(err, buf, sizeof buf);
  std::fprintf(stderr, "walkgen: %s%s%s\n", what, err ? ": " : "", buf);
  return 1;
}

/* The encoder's side: a muxer, one MPEG-4 video stream and the RGB to
 * yuv420p converter, released together. */
class Encoder {
 public:
  /* An unfinished file is removed: a video is either complete or absent. */
  ~Encoder() {
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&codec_);
    if (fmt_ && fmt_->pb) avio_closep(&fmt_->pb);
    avformat_free_context(fmt_);
    if (created_ && !finished_) std::remove(path_.c_str());
  }

  /* Returns 0 or the failure's exit status, after a message. */
  int open(const Options &o) {
    int err = avformat_alloc_output_context2(&fmt_, nullptr, nullptr, o.output.c_str());
    if (err < 0 || !fmt_) return fail("cannot choose a container for this file name", err);
    fmt_->flags |= AVFMT_FLAG_BITEXACT; /* no version strings or dates */
    const AVCodec *mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!mpeg4) return fail("no MPEG-4 encoder in this libavcodec", 0);
    stream_ = avformat_new_stream(fmt_, nullptr);
    codec_ = avcodec_alloc_context3(mpeg4);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!stream_ || !codec_ || !frame_ || !pkt_) return fail("out of memory", 0);

    codec_->width = o.width;
    codec_->height = o.height;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = {1, o.fps};
    codec_->framerate = {o.fps, 1};
    codec_->gop_size = o.fps;
    codec_->max_b_frames = 0;
    codec_->thread_count = 1;
    codec_->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
    codec_->global_quality = FF_QP2LAMBDA * 2;
    codec_->color_range = AVCOL_RANGE_MPEG;
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((err = avcodec_open2(codec_, mpeg4, nullptr)) < 0)
      return fail("cannot open the encoder", err);
    if ((err = avcodec_parameters_from_context(stream_->codecpar, codec_)) < 0)
      return fail("cannot set the stream parameters", err);
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = codec_->framerate;

    if ((err = avio_open(&fmt_->pb, o.output.c_str(), AVIO_FLAG_WRITE)) < 0)
      return fail(("cannot open " + o.output).c_str(), err);
    created_ = true;
    path_ = o.output;
    if ((err = avformat_write_header(fmt_, nullptr)) < 0)
      return fail("cannot write the header", err);

    frame_->format = codec_->pix_fmt;
    frame_->width = o.width;
    frame_->height = o.height;
    if ((err = av_frame_get_buffer(frame_, 0)) < 0) return fail("cannot allocate a frame", err);
    sws_ =
        sws_getContext(o.width, o.height, AV_PIX_FMT_RGB24, o.width, o.height, AV_PIX_FMT_YUV420P,
                       SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    if (!sws_) return fail("cannot set up the colour conversion", 0);
    return 0;
  }

  /* Encodes one packed RGB picture as frame number n. */
  int add(const uint8_t *rgb, int n) {
    int err = av_frame_make_writable(frame_);
    if (err < 0) return fail("cannot write into the frame", err);
    const uint8_t *src[1] = {rgb};
    const int stride[1] = {3 * codec_->width};
    sws_scale(sws_, src, stride, 0, codec_->height, frame_->data, frame_->linesize);
    frame_->pts = n;
    return send(frame_);
  }

  /* Flushes the encoder and closes the file. */
  int finish() {
    if (int st = send(nullptr)) return st;
    int err = av_write_trailer(fmt_);
    if (err < 0) return fail("cannot write the trailer", err);
    if ((err = avio_closep(&fmt_->pb)) < 0) return fail("cannot close the file", err);
    finished_ = true;
    return 0;
  }

 private:
  int send(AVFrame *f) {
    int err = avcodec_send_frame(codec_, f);
    if (err < 0) return fail("cannot encode", err);
    while ((err = avcodec_receive_packet(codec_, pkt_)) >= 0) {
      av_packet_rescale_ts(pkt_, codec_->time_base, stream_->time_base);
      pkt_->stream_index = stream_->index;
      if ((err = av_interleaved_write_frame(fmt_, pkt_)) < 0) return fail("cannot write", err);
    }
    return err == AVERROR(EAGAIN) || err == AVERROR_EOF ? 0 : fail("cannot encode", err);
  }

  AVFormatContext *fmt_ = nullptr;
  AVStream *stream_ = nullptr;
  AVCodecContext *codec_ = nullptr;
  AVFrame *frame_ = nullptr;
  AVPacket *pkt_ = nullptr;
  SwsContext *sws_ = nullptr;
  std::string path_;
  bool created_ = false, finished_ = false;
};

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parse_args(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);

  walkgen::Scene scene(o.subject, o.walk, o.width, o.height, o.fps);
  int frames = o.frames ? o.frames : scene.natural_frames();
  Encoder enc;
  if (int st = enc.open(o)) return st;
  std::vector<uint8_t> rgb(size_t(o.width) * o.height * 3);
  for (int n = 0; n < frames; ++n) {
    scene.render(n, rgb.data());
    if (int st = enc.add(rgb.data(), n)) return st;
  }
  return enc.finish();
}
