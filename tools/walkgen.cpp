/* walkgen — makes synthetic test videos of people walking across a green
 * backdrop or through a room, for trying out, testing and evaluating ambulo.
 *
 *   walkgen OUTPUT SUBJECT WALK [options]          (see kUsage below)
 *   walkgen --describe FIRST[-LAST] [--population P] [--clothes C]
 *
 * SUBJECT picks the person (body proportions, build, stride, cadence, arm
 * swing, clothes), WALK one recording of that person (start time, pace,
 * floor line, noise). The video opens with one to one and a half seconds of
 * empty background, so a running-average background can settle, then the
 * person walks across the whole view and out, followed by a little more
 * empty background. By default it is 640x480 at 25 frames a second, left
 * to right across the green backdrop, and as long as the crossing needs;
 * other sizes scale the person with the frame height. Options turn the
 * walk around, put it in a room, give it a shiny floor that mirrors the
 * people below their feet, dress the person in dark or light clothes, draw
 * people from a wider population, add up to two more people and write
 * where everyone is in every frame (walkgen_scene.h).
 *
 * The frames are encoded with libavcodec's MPEG-4 part 2 encoder at a fixed
 * high quality (qscale 2, yuv420p) into the container libavformat picks from
 * OUTPUT's extension (.mp4, .avi, .mkv, ...). The encoder runs on one thread
 * with bit-exact flags, so the same command line writes the same bytes.
 * With --raw, OUTPUT gets the frames themselves instead: packed 8-bit RGB,
 * rows top first, frame after frame, no header.
 *
 * With --masks DIR, every frame's walker mask goes into DIR as well (made
 * when missing), as DIR/frame-0001.png for the first frame (frame 0 of the
 * ground truth), DIR/frame-0002.png, ...: 255 where the people drawn cover
 * a pixel at least half, 0 elsewhere, from the renderer's own compositing.
 * --centre ROWS makes them as gait data sets prepare silhouettes, and
 * --mask-format picks the kind of PNG file (walkgen_masks.h). Masks that
 * an earlier run left in DIR (frame-DIGITS.png) are removed first; other
 * files stay. With --masks OUTPUT may be left out: then only the masks
 * (and the ground truth) are written.
 *
 * The ground truth (--truth FILE) is CSV with the header line
 * "frame,person,subject,left,top,right,bottom,overlap" and one line per
 * frame (from 0) and person in view (0 is the first person, 1 and 2 the
 * --also people in their order): the inclusive pixel box of the pixels the
 * person covers at least half, hidden or not, and 1 when that box meets
 * another person's box in the same frame, else 0.
 *
 * Exit status: 0 on success, 1 when the video, the ground truth or a mask
 * cannot be written (none of them is left behind then), 2 on a wrong
 * command line (the usage text goes to standard error). */
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "walkgen_masks.h"
#include "walkgen_people.h"
#include "walkgen_scene.h"

namespace {

using walkgen::Backdrop;
using walkgen::Clothes;
using walkgen::MaskFormat;
using walkgen::PersonSetup;
using walkgen::Population;
using walkgen::SceneSetup;

const char kUsage[] =
    "usage: walkgen OUTPUT SUBJECT WALK [options]\n"
    "       walkgen --masks DIR SUBJECT WALK [options]\n"
    "       walkgen --describe FIRST[-LAST] [--population P] [--clothes C]\n"
    "  Writes a video of person SUBJECT walking across a green backdrop (or through\n"
    "  a room), walk number WALK; the container follows OUTPUT's extension (.mp4,\n"
    "  .avi, .mkv).\n"
    "  --size WxH     frame size, even numbers from 64x64 to 4096x4096 (default 640x480)\n"
    "  --fps N        frames per second, 1 to 240 (default 25)\n"
    "  --frames N     number of frames, 1 to 100000 (default: until all have crossed)\n"
    "  --direction D  ltr (left to right, the default) or rtl (right to left)\n"
    "  --backdrop B   studio (the green backdrop, the default) or room\n"
    "  --room N       the room's number, 0 or more (default: from SUBJECT and WALK);\n"
    "                 with --backdrop room only\n"
    "  --reflection PERCENT\n"
    "                 a shiny floor: below each person's feet the floor takes on up\n"
    "                 to PERCENT (0 to 100, default 0) of their mirrored colour,\n"
    "                 fading out over 15 % of their height\n"
    "  --population P standard (the default) or wide (heights, builds, legs, strides,\n"
    "                 cadences, arm swings, coats and skirts of a wider range)\n"
    "  --clothes C    any (everyday colours), dark, light or mixed (default: any for\n"
    "                 the standard population, mixed for the wide one)\n"
    "  --also S:W[:dir=D,delay=SECONDS,depth=K]\n"
    "                 one more person, subject S on walk W, walking direction D\n"
    "                 (default: as the first person), entering SECONDS after the\n"
    "                 first person (-60 to 60, default 0), K times as large as at\n"
    "                 the first person's place (0.7 to 1.2, default 1; nearer people\n"
    "                 are larger and lower); at most twice\n"
    "  --truth FILE   writes every frame's person boxes to FILE as CSV\n"
    "  --raw          writes the frames as packed 8-bit RGB instead of a video\n"
    "  --masks DIR    writes every frame's walker mask into DIR too (made when\n"
    "                 missing): DIR/frame-0001.png, ..., 255 on the people, 0\n"
    "                 elsewhere; OUTPUT may then be left out to write the masks alone\n"
    "  --centre ROWS  masks cropped to the people, scaled to ROWS rows (soft edges)\n"
    "                 and centred on their mass in ROWS x ROWS frames; 16 to 4096\n"
    "  --mask-format F\n"
    "                 the masks' PNG kind: grey8 (the default), grey16, greyalpha8,\n"
    "                 palette8, rgb8 or rgb16\n"
    "  --describe FIRST[-LAST]\n"
    "                 prints a CSV table of people FIRST to LAST, renders nothing\n";

struct Options {
  std::string output, truth;                           /* output "" (with masks only): no video */
  int width = 640, height = 480, fps = 25, frames = 0; /* frames 0: natural length */
  bool raw = false;
  std::string masks; /* the masks' folder; "" for none */
  int centre = 0;    /* rows of a centred mask; 0: masks of the frame's size */
  MaskFormat mask_format = MaskFormat::kGrey8;
  SceneSetup scene;
  bool describe = false;
  unsigned first = 0, last = 0; /* the people --describe lists */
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

/* Parses a plain decimal fraction ("-1.25", "0.8", "3") within [lo, hi]:
 * digits with at most one point and a leading minus, nothing else. */
bool parse_decimal(const std::string &s, double lo, double hi, double *out) {
  size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  int digits = 0, points = 0;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] >= '0' && s[j] <= '9')
      ++digits;
    else if (s[j] == '.')
      ++points;
    else
      return false;
  }
  if (!digits || points > 1 || s.size() - i > 20) return false;
  double v = std::strtod(s.c_str(), nullptr);
  if (!std::isfinite(v) || v < lo || v > hi) return false;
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

bool parse_direction(const std::string &s, bool *rtl) {
  if (s != "ltr" && s != "rtl") return false;
  *rtl = s == "rtl";
  return true;
}

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1)
    parts.push_back(s.substr(from, at - from));
  parts.push_back(s.substr(from));
  return parts;
}

/* One --also person: S:W, then optionally :key=value,... with each of dir,
 * delay and depth at most once. `dir_given` tells whether dir was set. */
bool parse_also(const std::string &s, PersonSetup *p, bool *dir_given) {
  std::vector<std::string> parts = split(s, ':');
  long subject, walk;
  if (parts.size() < 2 || parts.size() > 3 ||
      !parse_number(parts[0].c_str(), 0, UINT_MAX, &subject) ||
      !parse_number(parts[1].c_str(), 0, UINT_MAX, &walk))
    return false;
  p->subject = unsigned(subject);
  p->walk = unsigned(walk);
  *dir_given = false;
  if (parts.size() == 2) return true;
  bool delay_given = false, depth_given = false;
  for (const std::string &kv : split(parts[2], ',')) {
    size_t eq = kv.find('=');
    if (eq == std::string::npos) return false;
    std::string key = kv.substr(0, eq), value = kv.substr(eq + 1);
    if (key == "dir" && !*dir_given) {
      if (!parse_direction(value, &p->rtl)) return false;
      *dir_given = true;
    } else if (key == "delay" && !delay_given) {
      if (!parse_decimal(value, -60, 60, &p->delay)) return false;
      delay_given = true;
    } else if (key == "depth" && !depth_given) {
      if (!parse_decimal(value, 0.7, 1.2, &p->depth)) return false;
      depth_given = true;
    } else {
      return false; /* an unknown key, or one given twice */
    }
  }
  return true;
}

/* FIRST or FIRST-LAST, at most 100000 people. */
bool parse_range(const std::string &s, unsigned *first, unsigned *last) {
  std::vector<std::string> parts = split(s, '-');
  long a, b;
  if (parts.size() > 2 || !parse_number(parts[0].c_str(), 0, UINT_MAX, &a)) return false;
  b = a;
  if (parts.size() == 2 && !parse_number(parts[1].c_str(), 0, UINT_MAX, &b)) return false;
  if (b < a || b - a >= 100000) return false;
  *first = unsigned(a);
  *last = unsigned(b);
  return true;
}

bool parse_args(int argc, char **argv, Options *o) {
  std::vector<const char *> pos;
  std::vector<std::string> also;
  bool rtl = false, room_given = false, render_option = false, mask_option = false;
  SceneSetup &sc = o->scene;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    long v;
    const bool has_value = i + 1 < argc;
    if (a != "--population" && a != "--clothes" && a != "--describe" && a.size() > 1 && a[0] == '-')
      render_option = true;
    if (a == "--size" && has_value) {
      if (!parse_size(argv[++i], &o->width, &o->height)) return false;
    } else if (a == "--fps" && has_value) {
      if (!parse_number(argv[++i], 1, 240, &v)) return false;
      o->fps = int(v);
    } else if (a == "--frames" && has_value) {
      if (!parse_number(argv[++i], 1, 100000, &v)) return false;
      o->frames = int(v);
    } else if (a == "--direction" && has_value) {
      if (!parse_direction(argv[++i], &rtl)) return false;
    } else if (a == "--backdrop" && has_value) {
      std::string b = argv[++i];
      if (b != "studio" && b != "room") return false;
      sc.backdrop = b == "room" ? Backdrop::kRoom : Backdrop::kStudio;
    } else if (a == "--room" && has_value) {
      if (!parse_number(argv[++i], 0, LONG_MAX, &v)) return false;
      sc.room = uint64_t(v);
      room_given = true;
    } else if (a == "--reflection" && has_value) {
      if (!parse_number(argv[++i], 0, 100, &v)) return false;
      sc.reflection = int(v);
    } else if (a == "--population" && has_value) {
      std::string p = argv[++i];
      if (p != "standard" && p != "wide") return false;
      sc.population = p == "wide" ? Population::kWide : Population::kStandard;
    } else if (a == "--clothes" && has_value) {
      std::string c = argv[++i];
      if (c == "any")
        sc.clothes = Clothes::kAny;
      else if (c == "dark")
        sc.clothes = Clothes::kDark;
      else if (c == "light")
        sc.clothes = Clothes::kLight;
      else if (c == "mixed")
        sc.clothes = Clothes::kMixed;
      else
        return false;
    } else if (a == "--also" && has_value) {
      if (also.size() == 2) return false; /* three people in all */
      also.push_back(argv[++i]);
    } else if (a == "--truth" && has_value) {
      o->truth = argv[++i];
      if (o->truth.empty()) return false;
    } else if (a == "--raw") {
      o->raw = true;
    } else if (a == "--masks" && has_value) {
      o->masks = argv[++i];
      if (o->masks.empty()) return false;
    } else if (a == "--centre" && has_value) {
      if (!parse_number(argv[++i], 16, 4096, &v)) return false;
      o->centre = int(v);
      mask_option = true;
    } else if (a == "--mask-format" && has_value) {
      if (!walkgen::parse_mask_format(argv[++i], &o->mask_format)) return false;
      mask_option = true;
    } else if (a == "--describe" && has_value) {
      if (!parse_range(argv[++i], &o->first, &o->last)) return false;
      o->describe = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return false; /* unknown option, or an option without its value */
    } else {
      pos.push_back(argv[i]);
    }
  }
  if (o->describe) return pos.empty() && !render_option;
  if (room_given && sc.backdrop != Backdrop::kRoom) return false;
  sc.room_given = room_given;
  if (mask_option && o->masks.empty()) return false; /* mask options need masks */

  /* Without a video (masks alone) there is no OUTPUT, and nothing raw. */
  const bool video = !(pos.size() == 2 && !o->masks.empty());
  if (!video) pos.insert(pos.begin(), "");
  long subject, walk;
  if (pos.size() != 3 || (video && !*pos[0]) || (!video && o->raw) ||
      !parse_number(pos[1], 0, UINT_MAX, &subject) || !parse_number(pos[2], 0, UINT_MAX, &walk))
    return false;
  o->output = pos[0];
  PersonSetup first;
  first.subject = unsigned(subject);
  first.walk = unsigned(walk);
  first.rtl = rtl;
  sc.people.push_back(first);
  for (const std::string &a : also) {
    PersonSetup p;
    bool dir_given = false;
    if (!parse_also(a, &p, &dir_given)) return false;
    if (!dir_given) p.rtl = rtl;
    sc.people.push_back(p);
  }
  sc.width = o->width;
  sc.height = o->height;
  sc.fps = o->fps;
  return true;
}

/* Removes an unfinished output, when it is a plain file: a device or a
 * pipe named as the output stays. */
void discard(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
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
    if (created_ && !finished_) discard(path_);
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

/* Writes the frames as they are: packed RGB, one after the other. */
class RawWriter {
 public:
  ~RawWriter() {
    if (file_) std::fclose(file_);
    if (file_ || (created_ && !finished_)) discard(path_);
  }
  int open(const Options &o) {
    path_ = o.output;
    if (!(file_ = std::fopen(path_.c_str(), "wb")))
      return fail(("cannot open " + path_ + ": " + std::strerror(errno)).c_str(), 0);
    created_ = true;
    bytes_ = size_t(o.width) * o.height * 3;
    return 0;
  }
  int add(const uint8_t *rgb, int) {
    if (std::fwrite(rgb, 1, bytes_, file_) != bytes_)
      return fail(("cannot write " + path_ + ": " + std::strerror(errno)).c_str(), 0);
    return 0;
  }
  int finish() {
    FILE *f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0)
      return fail(("cannot write " + path_ + ": " + std::strerror(errno)).c_str(), 0);
    finished_ = true;
    return 0;
  }

 private:
  FILE *file_ = nullptr;
  std::string path_;
  size_t bytes_ = 0;
  bool created_ = false, finished_ = false;
};

/* The ground truth: one CSV line per frame and person in view. An
 * unfinished file is removed, like an unfinished video. */
class TruthWriter {
 public:
  ~TruthWriter() {
    if (file_) {
      std::fclose(file_);
      discard(path_);
    }
  }
  int open(const std::string &path) {
    path_ = path;
    if (!(file_ = std::fopen(path.c_str(), "w")))
      return fail(("cannot open " + path + ": " + std::strerror(errno)).c_str(), 0);
    return put("frame,person,subject,left,top,right,bottom,overlap\n");
  }
  int add(int n, const std::vector<walkgen::Sighting> &seen) {
    for (const walkgen::Sighting &s : seen) {
      char line[128];
      std::snprintf(line, sizeof line, "%d,%d,%u,%d,%d,%d,%d,%d\n", n, s.person, s.subject,
                    s.box.left, s.box.top, s.box.right, s.box.bottom, s.overlap ? 1 : 0);
      if (int st = put(line)) return st;
    }
    return 0;
  }
  int finish() {
    FILE *f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) {
      discard(path_);
      return fail(("cannot write " + path_ + ": " + std::strerror(errno)).c_str(), 0);
    }
    return 0;
  }

 private:
  int put(const char *text) {
    if (std::fputs(text, file_) < 0)
      return fail(("cannot write " + path_ + ": " + std::strerror(errno)).c_str(), 0);
    return 0;
  }
  FILE *file_ = nullptr;
  std::string path_;
};

/* The masks: one PNG file a frame in a folder. Unless finished, every
 * file written is removed again, and the folder too when it was made
 * here. */
class MaskWriter {
 public:
  ~MaskWriter() {
    if (finished_) return;
    for (const std::string &f : written_) unlink(f.c_str()); /* files only: never a folder */
    if (made_dir_) rmdir(dir_.c_str());
  }
  int open(const Options &o) {
    dir_ = o.masks;
    w_ = o.width;
    h_ = o.height;
    centre_ = o.centre;
    format_ = o.mask_format;
    struct stat st;
    if (mkdir(dir_.c_str(), 0777) == 0)
      made_dir_ = true;
    else if (errno != EEXIST)
      return fail(("cannot make the mask folder " + dir_ + ": " + std::strerror(errno)).c_str(), 0);
    else if (stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fail(("cannot make the mask folder " + dir_ + ": " + std::strerror(ENOTDIR)).c_str(),
                  0);
    else
      return remove_old_masks();
    return 0;
  }
  /* The mask of frame n (w * h values of 0 and 255). */
  int add(int n, const std::vector<uint8_t> &mask) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", n + 1);
    const std::string path = dir_ + name;
    written_.push_back(path);
    const std::string error =
        centre_ ? walkgen::write_mask_png(path, walkgen::centre_mask(mask, w_, h_, centre_),
                                          centre_, centre_, format_)
                : walkgen::write_mask_png(path, mask, w_, h_, format_);
    return error.empty() ? 0 : fail(error.c_str(), 0);
  }
  void finish() { finished_ = true; }

 private:
  /* The masks an earlier run left in the folder (files frame-DIGITS.png),
   * which a shorter video would otherwise leave behind as its frames. */
  int remove_old_masks() {
    DIR *d = opendir(dir_.c_str());
    if (!d)
      return fail(("cannot read the mask folder " + dir_ + ": " + std::strerror(errno)).c_str(), 0);
    std::vector<std::string> old;
    while (const dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 10 && name.compare(0, 6, "frame-") == 0 &&
          name.compare(name.size() - 4, 4, ".png") == 0 &&
          name.find_first_not_of("0123456789", 6) == name.size() - 4)
        old.push_back(dir_ + "/" + name);
    }
    closedir(d);
    for (const std::string &f : old) {
      struct stat st;
      if (lstat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue; /* no mask of ours */
      if (unlink(f.c_str()) != 0)
        return fail(("cannot remove " + f + ": " + std::strerror(errno)).c_str(), 0);
    }
    return 0;
  }

  std::string dir_;
  int w_ = 0, h_ = 0, centre_ = 0;
  MaskFormat format_ = MaskFormat::kGrey8;
  std::vector<std::string> written_;
  bool made_dir_ = false, finished_ = false;
};

/* No video: the masks (and the ground truth) alone. */
struct NoVideo {
  int open(const Options &) { return 0; }
  int add(const uint8_t *, int) { return 0; }
  int finish() { return 0; }
};

/* Renders every frame into `out` (an Encoder, a RawWriter or NoVideo), the
 * ground truth into `truth` and the masks into `masks` when there are
 * those. */
template <class Out>
int render(const Options &o, Out &out, TruthWriter *truth, MaskWriter *masks) {
  walkgen::Scene scene(o.scene);
  int frames = o.frames ? o.frames : scene.natural_frames();
  if (int st = out.open(o)) return st;
  std::vector<uint8_t> rgb(size_t(o.width) * o.height * 3);
  std::vector<uint8_t> mask(masks ? size_t(o.width) * o.height : 0);
  std::vector<walkgen::Sighting> seen;
  for (int n = 0; n < frames; ++n) {
    scene.render(n, rgb.data(), truth ? &seen : nullptr, masks ? mask.data() : nullptr);
    if (int st = out.add(rgb.data(), n)) return st;
    if (truth)
      if (int st = truth->add(n, seen)) return st;
    if (masks)
      if (int st = masks->add(n, mask)) return st;
  }
  if (truth)
    if (int st = truth->finish()) return st;
  if (int st = out.finish()) return st;
  if (masks) masks->finish();
  return 0;
}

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
  if (o.describe) {
    std::printf("%s\n", walkgen::describe_people_header().c_str());
    for (unsigned s = o.first;; ++s) {
      std::printf("%s\n", walkgen::describe_person(
                              s, walkgen::make_person(s, o.scene.population, o.scene.clothes))
                              .c_str());
      if (s == o.last) break;
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  av_log_set_level(AV_LOG_ERROR);

  std::unique_ptr<TruthWriter> truth;
  if (!o.truth.empty()) {
    truth = std::make_unique<TruthWriter>();
    if (int st = truth->open(o.truth)) return st;
  }
  std::unique_ptr<MaskWriter> masks;
  if (!o.masks.empty()) {
    masks = std::make_unique<MaskWriter>();
    if (int st = masks->open(o)) return st;
  }
  if (o.output.empty()) {
    NoVideo out;
    return render(o, out, truth.get(), masks.get());
  }
  if (o.raw) {
    RawWriter out;
    return render(o, out, truth.get(), masks.get());
  }
  Encoder out;
  return render(o, out, truth.get(), masks.get());
}
