/* videowrapper — a video source as a sequence of BGR16IMAGEs.
 *
 * Opening. open_video_source parses the source name (video_source.h): a
 * device opens with its libavdevice input format, standard input through a
 * reader of our own (below), anything else as a file or URL. Every read,
 * from the opening on, runs under an interrupt callback that ends it when
 * the stop flag is set, when the handle is being destroyed, or when no byte
 * has arrived for timeout_s seconds; FFmpeg's protocols poll it while they
 * wait (every 100 ms), so a blocked read ends within a fraction of a second.
 * Then the first video stream, a decoder context of our own for it (frame
 * and slice threads), the rotation from the stream's display matrix, and
 * the conversion: one RGB24 picture at the stored size, packed rows, and one
 * swscale context.
 *
 * Decoding (decode_next) runs the send/receive loop: it first asks the
 * decoder for a finished picture and only reads another packet when the
 * decoder wants more input, so a packet that yields several pictures (or
 * none) is handled. Packets of other streams are dropped unread. At the end
 * of the input, on a read error or a timeout the decoder is flushed and the
 * pictures it still holds are delivered before the end; a stop ends at once.
 * A packet the decoder rejects (corrupt data) is skipped.
 *
 * Conversion (convert_picture) has swscale write the RGB24 picture straight
 * into a picture of the pool (a turned one through the stored-size picture
 * first); the 14-bit conversion is left to the caller (take_frame, or the
 * segmentation's colour sweep, a row at a time). A decoded picture whose
 * size or pixel format differs from the stream's (a stream that changes
 * resolution midway) is scaled to the stream's size, so every delivered
 * picture has the size the caller saw in the first frame.
 *
 * Pictures. take_picture hands out pictures the handle keeps: without a
 * decoding thread one picture reused for every frame; with
 * VIDEO_OPTIONS.queue > 0 a thread decodes and converts ahead into a pool of
 * queue + 1 pictures while the caller works on the one it took, handing
 * them over in order through a queue guarded by one mutex. take_frame
 * converts the taken picture into one image the handle keeps, next_frame
 * into a new image each call. The thread alone touches the demuxer, decoder
 * and scaler until destroy_video_input has joined it.
 *
 * Failures while opening write one line naming the source and the reason to
 * standard error and leave the handle zeroed (videoStream -1); the library's
 * own description of the input (av_dump_format) also goes to standard error.
 * A timeout writes one line when the caller meets the end.
 */
#include "videowrapper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "create_image.h"
#include "pixel_kernels.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

struct VIDEO_READER {
  std::string source; /* the name as given, for messages */
  /* Set at opening, and again by set_video_timeout while a decoding thread
   * may be reading them. */
  std::atomic<int> timeout_s{0};
  std::atomic<int64_t> timeout_us{0};
  volatile sig_atomic_t *stop = nullptr;
  std::atomic<bool> quit{false}; /* destroy_video_input is ending the reading */

  /* Read timing, touched only by the thread that reads (the caller's while
   * opening and without a decoding thread, the decoding thread's after). */
  AVFormatContext *fmt = nullptr; /* its pb's byte count shows data arriving */
  int64_t last_data = 0;          /* when the current read began or data last arrived */
  int64_t bytes_seen = -1;
  VIDEO_END interrupted = VIDEO_END_NONE; /* why the callback last ended a read */
  VIDEO_END input_end = VIDEO_END_NONE;   /* why reading packets ended */
  bool decoded_all = false;               /* the decoder gave its last picture */

  /* Standard input. */
  int fd = -1;
  AVIOContext *io = nullptr;

  /* take_picture without a decoding thread. */
  VIDEO_PICTURE *own = nullptr;
  /* take_frame's image, the taken picture converted. */
  BGR16IMAGE *frame = nullptr;

  /* The decoding thread and its queue. */
  int queue = 0;
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;        /* a frame ready, an image free, the thread done, quit */
  std::vector<VIDEO_PICTURE *> pool; /* every picture made, at most queue + 1 */
  std::vector<VIDEO_PICTURE *> spare;
  std::deque<VIDEO_PICTURE *> ready; /* converted pictures in decoding order */
  VIDEO_PICTURE *held = nullptr;     /* the picture the caller has */
  PICTURE_WORK work = nullptr;       /* what the thread does on each picture, with */
  void *work_ctx = nullptr;
  long numbered = 0; /* pictures handed out (or queued) so far */
  bool thread_done = false;
  VIDEO_END thread_end = VIDEO_END_NONE;
};

/* Writes "ambulo: cannot open video "<source>": <reason>" as one line. */
static void open_failure(const char *source, const char *fmt, ...) {
  char reason[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(reason, sizeof reason, fmt, ap);
  va_end(ap);
  fprintf(stderr, "ambulo: cannot open video \"%s\": %s\n", source, reason);
}

static const char *error_text(int err, char *buf, size_t size) {
  av_strerror(err, buf, size);
  return buf;
}

void default_VIDEO_OPTIONS(VIDEO_OPTIONS *opts) {
  memset(opts, 0, sizeof *opts);
  opts->timeout_s = VIDEO_TIMEOUT_DEFAULT;
}

/* ---- interruption ---------------------------------------------------- */

static bool stop_requested(const VIDEO_READER *r) {
  if (r->quit.load(std::memory_order_relaxed)) return true;
  /* The flag is set by a signal handler, possibly on another thread. */
  return r->stop && __atomic_load_n(r->stop, __ATOMIC_RELAXED) != 0;
}

/* Starts the clock of a read that may block. A timeout is final: the
 * demuxer may still hand out packets it had parsed, but every later read
 * ends at once instead of waiting out another timeout. */
static void arm_timer(VIDEO_READER *r) {
  r->last_data = av_gettime_relative();
  r->bytes_seen = -1;
}

/* FFmpeg's interrupt callback: nonzero ends the blocked operation. */
static int interrupt_reading(void *opaque) {
  VIDEO_READER *r = static_cast<VIDEO_READER *>(opaque);
  if (stop_requested(r)) {
    r->interrupted = VIDEO_END_STOP;
    return 1;
  }
  if (r->interrupted == VIDEO_END_TIMEOUT) return 1;
  const int64_t timeout_us = r->timeout_us.load(std::memory_order_relaxed);
  if (timeout_us > 0) {
    const int64_t now = av_gettime_relative();
    const AVIOContext *pb = r->fmt ? r->fmt->pb : nullptr;
    if (pb && pb->bytes_read != r->bytes_seen) {
      r->bytes_seen = pb->bytes_read;
      r->last_data = now;
    }
    if (now - r->last_data > timeout_us) {
      r->interrupted = VIDEO_END_TIMEOUT;
      return 1;
    }
  }
  return 0;
}

/* ---- standard input --------------------------------------------------- */

/* Reads what is there, waiting in slices of 100 ms so that a stop or a
 * timeout ends the wait (a plain read of a pipe would block for good). */
static int read_descriptor(void *opaque, uint8_t *buf, int size) {
  VIDEO_READER *r = static_cast<VIDEO_READER *>(opaque);
  for (;;) {
    if (interrupt_reading(r)) return AVERROR_EXIT;
    struct pollfd p = {r->fd, POLLIN, 0};
    const int n = poll(&p, 1, 100);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    if (n == 0) continue;
    const ssize_t got = read(r->fd, buf, (size_t)size);
    if (got > 0) {
      r->last_data = av_gettime_relative();
      return (int)got;
    }
    if (got == 0) return AVERROR_EOF;
    if (errno == EINTR || errno == EAGAIN) continue;
    return AVERROR(errno);
  }
}

/* Standard input redirected from a regular file can seek (an MP4 file keeps
 * its index at the end). */
static int64_t seek_descriptor(void *opaque, int64_t offset, int whence) {
  VIDEO_READER *r = static_cast<VIDEO_READER *>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return fstat(r->fd, &st) == 0 ? (int64_t)st.st_size : AVERROR(errno);
  }
  const off_t pos = lseek(r->fd, (off_t)offset, whence & ~AVSEEK_FORCE);
  return pos < 0 ? AVERROR(errno) : (int64_t)pos;
}

/* An AVIOContext over file descriptor fd; live unless fd is a regular file. */
static AVIOContext *open_descriptor(VIDEO_READER *r, int fd, int *live) {
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  *live = !regular;
  const int size = 1 << 16;
  uint8_t *buf = static_cast<uint8_t *>(av_malloc(size));
  if (!buf) return nullptr;
  r->fd = fd;
  AVIOContext *io = avio_alloc_context(buf, size, 0, r, read_descriptor, nullptr,
                                       regular ? seek_descriptor : nullptr);
  if (!io) {
    av_free(buf);
    return nullptr;
  }
  io->seekable = regular ? AVIO_SEEKABLE_NORMAL : 0;
  return io;
}

/* ---- rotation and conversion ------------------------------------------ */

int stream_rotation(const AVStream *st) {
  if (!st) return 0;
  size_t size = 0;
  const uint8_t *m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!m || size < 9 * sizeof(int32_t)) return 0;
  int32_t matrix[9];
  memcpy(matrix, m, sizeof matrix);
  /* av_display_rotation_get gives the counter-clockwise angle the picture
   * was turned by; turning it back is a clockwise turn of that angle. */
  const double angle = av_display_rotation_get(matrix);
  if (std::isnan(angle)) return 0;
  const long quarter = std::lround(-angle / 90.0);
  return (int)(((quarter % 4) + 4) % 4) * 90;
}

/* Packed RGB24 pixels into samples of the 14-bit scale, by the fastest
 * kernel set. */
static void rgb24_to_bgr16(const uint8_t *src, int16_t *dst, size_t n) {
  static const PIXEL_KERNELS *const k = pixel_kernels();
  k->rgb24_samples(src, dst, n);
}

/* Whether rows y0 .. y0+n-1 of a stored sw x sh picture turned by rotation
 * fit an upright picture of uw x uh. */
static bool turn_fits(int uw, int uh, int sw, int sh, int y0, int n, int rotation) {
  if (sw <= 0 || sh <= 0 || y0 < 0 || n <= 0 || y0 + n > sh) return false;
  const bool quarter = rotation == 90 || rotation == 270;
  if (rotation != 0 && rotation != 180 && !quarter) return false;
  return uw == (quarter ? sh : sw) && uh == (quarter ? sw : sh);
}

void rgb24_rows_to_picture(VIDEO_PICTURE *pic, const uint8_t *rgb, int linesize, int sw, int sh,
                           int y0, int n, int rotation) {
  if (!pic || !pic->rgb || !rgb || !turn_fits(pic->w, pic->h, sw, sh, y0, n, rotation)) return;
  const size_t row = (size_t)3 * pic->w; /* bytes in an upright row */
  /* The pixel at upright (x, y). */
  auto at = [pic, row](int x, int y) { return pic->rgb + row * y + 3 * (size_t)x; };
  switch (rotation) {
    case 0:
      for (int y = y0; y < y0 + n; ++y) memcpy(at(0, y), rgb + (size_t)linesize * y, row);
      break;
    case 180:
      for (int y = y0; y < y0 + n; ++y) {
        const uint8_t *src = rgb + (size_t)linesize * y;
        for (int x = 0; x < sw; ++x) memcpy(at(sw - 1 - x, sh - 1 - y), src + 3 * x, 3);
      }
      break;
    case 90: /* stored (x, y) is upright (sh-1-y, x) */
      for (int x = 0; x < sw; ++x)
        for (int y = y0; y < y0 + n; ++y)
          memcpy(at(sh - 1 - y, x), rgb + (size_t)linesize * y + 3 * x, 3);
      break;
    case 270: /* stored (x, y) is upright (y, sw-1-x) */
      for (int x = 0; x < sw; ++x)
        for (int y = y0; y < y0 + n; ++y)
          memcpy(at(y, sw - 1 - x), rgb + (size_t)linesize * y + 3 * x, 3);
      break;
  }
}

void picture_to_BGR16IMAGE(const VIDEO_PICTURE *pic, BGR16IMAGE *image) {
  if (!pic || !pic->rgb || !image || !image->bgr || image->w != pic->w || image->h != pic->h)
    return;
  /* Rows are packed in both layouts: the whole picture is one run. */
  rgb24_to_bgr16(pic->rgb, image->bgr, (size_t)pic->w * pic->h);
}

/* The size of the picture as the stream stores it. */
static void stored_size(const VIDEO_HANDLE *vid, int *sw, int *sh) {
  const bool quarter = vid->rotation == 90 || vid->rotation == 270;
  *sw = quarter ? vid->height : vid->width;
  *sh = quarter ? vid->width : vid->height;
}

/* The conversion from a picture of the given size and format to the packed
 * RGB24 picture at the stored size; reuses the current context when nothing
 * changed. NULL when swscale cannot convert that format. */
static SwsContext *update_scaler(VIDEO_HANDLE *vid, int w, int h, AVPixelFormat fmt) {
  int sw, sh;
  stored_size(vid, &sw, &sh);
  vid->sws = sws_getCachedContext(vid->sws, w, h, fmt, sw, sh, AV_PIX_FMT_RGB24, SWS_BILINEAR,
                                  nullptr, nullptr, nullptr);
  return vid->sws;
}

/* The decoded picture in pFrame into pic (the delivered size), numbered and
 * without work yet, then pFrame released: swscale writes an unturned
 * picture straight into it, a turned one into the stored-size picture
 * first. false when swscale cannot convert it (nothing numbered). Runs on
 * the reading thread. */
static bool convert_picture(VIDEO_HANDLE *vid, VIDEO_PICTURE *pic) {
  AVFrame *f = vid->pFrame;
  bool ok = update_scaler(vid, f->width, f->height, static_cast<AVPixelFormat>(f->format));
  if (ok) {
    int sw, sh;
    stored_size(vid, &sw, &sh);
    uint8_t *const into = vid->rotation ? vid->pFrameRGB->data[0] : pic->rgb;
    uint8_t *const planes[4] = {into, nullptr, nullptr, nullptr};
    const int lines[4] = {3 * sw, 0, 0, 0};
    ok = sws_scale(vid->sws, f->data, f->linesize, 0, f->height, planes, lines) > 0;
    if (ok && vid->rotation)
      rgb24_rows_to_picture(pic, into, lines[0], sw, sh, 0, sh, vid->rotation);
  }
  av_frame_unref(f);
  if (ok) {
    pic->number = ++vid->reader->numbered;
    pic->work = 0;
  }
  return ok;
}

/* swscale's vector code may store a little past the end of a packed row
 * whose length is not a multiple of its vector size: room to spare. */
static constexpr size_t kPictureSlack = 64;

static size_t picture_bytes(int w, int h) { return (size_t)3 * w * h + kPictureSlack; }

/* A picture of the delivered size, to be written in full: not zero-filled. */
static VIDEO_PICTURE *create_picture(const VIDEO_HANDLE *vid) {
  VIDEO_PICTURE *pic = static_cast<VIDEO_PICTURE *>(calloc(1, sizeof *pic));
  if (!pic) return nullptr;
  pic->w = vid->width;
  pic->h = vid->height;
  pic->rgb = static_cast<uint8_t *>(alloc_image_buffer(picture_bytes(pic->w, pic->h), false));
  if (!pic->rgb) {
    fprintf(stderr, "ambulo: no memory for a %dx%d picture\n", pic->w, pic->h);
    free(pic);
    return nullptr;
  }
  return pic;
}

static void free_picture(VIDEO_PICTURE *pic) {
  if (!pic) return;
  free_image_buffer(pic->rgb, picture_bytes(pic->w, pic->h));
  free(pic);
}

/* An image of the delivered size whose samples the conversion will write
 * in full: not zero-filled. */
static BGR16IMAGE *create_frame_image(const VIDEO_HANDLE *vid) {
  return create_image<BGR16IMAGE, int16_t>((uint16_t)vid->width, (uint16_t)vid->height,
                                           (uint16_t)vid->width, 3, &BGR16IMAGE::bgr, false);
}

/* ---- opening ---------------------------------------------------------- */

/* The reason to name when a step of the opening failed with ret. */
static const char *failure_reason(const VIDEO_READER *r, int ret, char *buf, size_t size) {
  if (r->interrupted == VIDEO_END_TIMEOUT) {
    snprintf(buf, size, "no data for %d s", r->timeout_s.load());
    return buf;
  }
  if (r->interrupted == VIDEO_END_STOP) return "stopped";
  return error_text(ret, buf, size);
}

static void decoding_thread(VIDEO_HANDLE *vid);

/* Fails the opening: releases everything, keeps why. */
static int fail_open(VIDEO_HANDLE *vid, VIDEO_END why) {
  destroy_video_input(vid);
  vid->end = why;
  return -1;
}

int open_video_source(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts) {
  char err[AV_ERROR_MAX_STRING_SIZE + 32];
  VIDEO_OPTIONS defaults;
  if (!opts) {
    default_VIDEO_OPTIONS(&defaults);
    opts = &defaults;
  }
  memset(vid, 0, sizeof *vid);
  vid->videoStream = -1;
  if (!source) source = "";

  VIDEO_SOURCE src;
  parse_video_source(source, &src);
  vid->live = src.live;

  VIDEO_READER *r = new (std::nothrow) VIDEO_READER;
  if (!r) {
    open_failure(source, "out of memory");
    return fail_open(vid, VIDEO_END_ERROR);
  }
  vid->reader = r;
  r->source = source;
  r->timeout_s = std::max(0, opts->timeout_s);
  r->timeout_us = (int64_t)r->timeout_s * 1000000;
  r->stop = opts->stop;
  r->queue = std::max(0, opts->queue);

  vid->pFormatCtx = avformat_alloc_context();
  if (!vid->pFormatCtx) {
    open_failure(source, "out of memory");
    return fail_open(vid, VIDEO_END_ERROR);
  }
  vid->pFormatCtx->interrupt_callback.callback = interrupt_reading;
  vid->pFormatCtx->interrupt_callback.opaque = r;
  r->fmt = vid->pFormatCtx;

  const AVInputFormat *format = nullptr;
  std::string url = src.path;
  if (src.kind == VIDEO_SOURCE_STDIN) {
    r->io = open_descriptor(r, STDIN_FILENO, &vid->live);
    if (!r->io) {
      open_failure(source, "out of memory");
      return fail_open(vid, VIDEO_END_ERROR);
    }
    vid->pFormatCtx->pb = r->io;
    vid->pFormatCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
    url = "pipe:";
  } else if (src.kind == VIDEO_SOURCE_DEVICE) {
    if (!register_video_devices()) {
      open_failure(source, "capture devices need libavdevice, which could not be loaded");
      return fail_open(vid, VIDEO_END_ERROR);
    }
    format = av_find_input_format(src.format);
    if (!format) {
      open_failure(source, "no capture format \"%s\"", src.format);
      return fail_open(vid, VIDEO_END_ERROR);
    }
  } else if (src.file_prefix) {
    url = "file:" + url;
  }

  arm_timer(r);
  int ret = avformat_open_input(&vid->pFormatCtx, url.c_str(), format, nullptr);
  if (ret < 0) {
    /* avformat_open_input has freed the context. */
    r->fmt = nullptr;
    const char *reason = failure_reason(r, ret, err, sizeof err);
    if (src.kind == VIDEO_SOURCE_DEVICE && !r->interrupted)
      open_failure(source, "%s capture device \"%s\": %s", src.format, src.path, reason);
    else
      open_failure(source, "%s", reason);
    return fail_open(vid, r->interrupted ? r->interrupted : VIDEO_END_ERROR);
  }
  arm_timer(r);
  ret = avformat_find_stream_info(vid->pFormatCtx, nullptr);
  if (ret < 0 || r->interrupted) {
    if (r->interrupted)
      open_failure(source, "%s", failure_reason(r, ret, err, sizeof err));
    else
      open_failure(source, "no stream information: %s", error_text(ret, err, sizeof err));
    return fail_open(vid, r->interrupted ? r->interrupted : VIDEO_END_ERROR);
  }
  av_dump_format(vid->pFormatCtx, 0, source, 0);

  int index = -1;
  for (unsigned i = 0; i < vid->pFormatCtx->nb_streams; ++i) {
    if (vid->pFormatCtx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      index = (int)i;
      break;
    }
  }
  if (index < 0) {
    open_failure(source, "no video stream");
    return fail_open(vid, VIDEO_END_ERROR);
  }
  const AVStream *stream = vid->pFormatCtx->streams[index];
  const AVCodecParameters *par = stream->codecpar;
  vid->pCodec = avcodec_find_decoder(par->codec_id);
  if (!vid->pCodec) {
    open_failure(source, "no decoder for codec %s", avcodec_get_name(par->codec_id));
    return fail_open(vid, VIDEO_END_ERROR);
  }
  vid->pCodecCtx = avcodec_alloc_context3(vid->pCodec);
  if (!vid->pCodecCtx) {
    open_failure(source, "out of memory");
    return fail_open(vid, VIDEO_END_ERROR);
  }
  ret = avcodec_parameters_to_context(vid->pCodecCtx, par);
  /* Frame threads where the codec has them, else slice threads; the
   * pictures come out the same and in the same order either way. With a
   * decoding thread of our own, one core goes to the caller's work on the
   * frames and the decoder gets the others: on two cores its own threads
   * only added hand-over work (a 640 x 480 to 1920 x 1080 run took 7 to 11 %
   * longer with two decoder threads than with none). */
  int cores = std::min(16, av_cpu_count());
  if (r->queue > 0) cores = std::max(1, cores - 1);
  vid->pCodecCtx->thread_count = opts->threads > 0 ? opts->threads : cores;
  vid->pCodecCtx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (ret >= 0) ret = avcodec_open2(vid->pCodecCtx, vid->pCodec, nullptr);
  if (ret < 0) {
    open_failure(source, "cannot open decoder for codec %s: %s", avcodec_get_name(par->codec_id),
                 error_text(ret, err, sizeof err));
    return fail_open(vid, VIDEO_END_ERROR);
  }
  vid->videoStream = index;

  /* Images carry 16-bit sizes; av_image_check_size also keeps 3*w*h far
   * below the 32-bit sample count of an image. */
  const int sw = vid->pCodecCtx->width, sh = vid->pCodecCtx->height;
  if (sw <= 0 || sh <= 0 || sw > 65535 || sh > 65535 ||
      av_image_check_size(sw, sh, 0, nullptr) < 0) {
    open_failure(source, "unusable picture size %dx%d", sw, sh);
    return fail_open(vid, VIDEO_END_ERROR);
  }
  vid->rotation = opts->as_stored ? 0 : stream_rotation(stream);
  const bool quarter = vid->rotation == 90 || vid->rotation == 270;
  vid->width = quarter ? sh : sw;
  vid->height = quarter ? sw : sh;

  vid->pFrame = av_frame_alloc();
  vid->pFrameRGB = av_frame_alloc();
  vid->packet = av_packet_alloc();
  const int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, sw, sh, 1);
  /* swscale's vector code may store a little past the end of a packed row
   * whose length is not a multiple of its vector size: room to spare. The
   * picture is reference-counted, as swscale's frame interface wants. */
  AVBufferRef *rgb = size > 0 ? av_buffer_allocz((size_t)size + 64) : nullptr;
  if (vid->pFrameRGB && rgb) {
    vid->pFrameRGB->buf[0] = rgb;
    vid->buffer = rgb->data;
    vid->pFrameRGB->format = AV_PIX_FMT_RGB24;
    vid->pFrameRGB->width = sw;
    vid->pFrameRGB->height = sh;
  } else {
    av_buffer_unref(&rgb);
  }
  if (!vid->pFrame || !vid->pFrameRGB || !vid->packet || !vid->buffer ||
      av_image_fill_arrays(vid->pFrameRGB->data, vid->pFrameRGB->linesize, vid->buffer,
                           AV_PIX_FMT_RGB24, sw, sh, 1) < 0) {
    open_failure(source, "out of memory");
    return fail_open(vid, VIDEO_END_ERROR);
  }

  /* A stream whose pixel format is still unknown gets its conversion from
   * the first decoded picture. */
  if (vid->pCodecCtx->pix_fmt != AV_PIX_FMT_NONE &&
      !update_scaler(vid, sw, sh, vid->pCodecCtx->pix_fmt)) {
    const char *name = av_get_pix_fmt_name(vid->pCodecCtx->pix_fmt);
    open_failure(source, "cannot convert pixel format %s to RGB24", name ? name : "?");
    return fail_open(vid, VIDEO_END_ERROR);
  }

  if (r->queue > 0) {
    try {
      r->thread = std::thread(decoding_thread, vid);
    } catch (const std::exception &e) {
      open_failure(source, "cannot start the decoding thread: %s", e.what());
      return fail_open(vid, VIDEO_END_ERROR);
    }
  }
  return 0;
}

int open_video_input(VIDEO_HANDLE *vid, const char *filename) {
  return open_video_source(vid, filename, nullptr);
}

void init_video_input(VIDEO_HANDLE *vid, const char *filename) {
  if (open_video_input(vid, filename) < 0) exit(-1);
}

/* ---- decoding ---------------------------------------------------------- */

/* The next decoded picture into vid->pFrame: true; or false, *why saying
 * why there is none (and will be none). Runs on the reading thread. */
static bool decode_next(VIDEO_HANDLE *vid, VIDEO_END *why) {
  VIDEO_READER *r = vid->reader;
  AVCodecContext *ctx = vid->pCodecCtx;
  while (!r->decoded_all) {
    int ret = avcodec_receive_frame(ctx, vid->pFrame);
    if (ret == 0) return true;
    if (ret == AVERROR_EOF) break;
    if (vid->draining) {
      /* A flushing decoder either has pictures or reports EOF; it turns a run
       * of draining errors into EOF itself, so only a stall ends here. */
      if (ret == AVERROR(EAGAIN)) break;
      continue;
    }
    /* The decoder wants input (EAGAIN), or failed on earlier data: read on. */
    arm_timer(r);
    ret = av_read_frame(vid->pFormatCtx, vid->packet);
    if (ret < 0) {
      const AVIOContext *pb = vid->pFormatCtx->pb;
      const bool at_end =
          ret == AVERROR_EOF || (pb && avio_feof(const_cast<AVIOContext *>(pb)) && !pb->error);
      r->input_end = r->interrupted ? r->interrupted : at_end ? VIDEO_END_STREAM : VIDEO_END_ERROR;
      if (r->input_end == VIDEO_END_STOP) break;
      /* End of input, read error or timeout: deliver what the decoder holds. */
      vid->draining = 1;
      avcodec_send_packet(ctx, nullptr);
      continue;
    }
    if (vid->packet->stream_index == vid->videoStream) {
      /* Output was drained to EAGAIN above, so the decoder accepts the
       * packet; an error means corrupt data and the packet is dropped. */
      avcodec_send_packet(ctx, vid->packet);
    }
    av_packet_unref(vid->packet);
  }
  r->decoded_all = true;
  *why = r->input_end != VIDEO_END_NONE ? r->input_end : VIDEO_END_STREAM;
  return false;
}

/* Converts frames ahead of the caller into spare images of the pool. */
static void decoding_thread(VIDEO_HANDLE *vid) {
  VIDEO_READER *r = vid->reader;
  VIDEO_END why = VIDEO_END_STREAM;
  for (;;) {
    if (!decode_next(vid, &why)) break;
    VIDEO_PICTURE *img = nullptr;
    PICTURE_WORK work = nullptr;
    void *work_ctx = nullptr;
    {
      std::unique_lock<std::mutex> lock(r->m);
      r->cv.wait(lock, [r] {
        return r->quit.load() || !r->spare.empty() || (int)r->pool.size() < r->queue + 1;
      });
      if (r->quit.load()) {
        av_frame_unref(vid->pFrame);
        why = VIDEO_END_STOP;
        break;
      }
      if (!r->spare.empty()) {
        img = r->spare.back();
        r->spare.pop_back();
      }
      work = r->work;
      work_ctx = r->work_ctx;
    }
    if (!img) {
      img = create_picture(vid);
      if (!img) { /* create_picture has said why */
        av_frame_unref(vid->pFrame);
        why = VIDEO_END_ERROR;
        break;
      }
      std::lock_guard<std::mutex> lock(r->m);
      r->pool.push_back(img);
    }
    const bool converted = convert_picture(vid, img);
    if (converted && work) work(work_ctx, img);
    std::lock_guard<std::mutex> lock(r->m);
    if (converted)
      r->ready.push_back(img);
    else
      r->spare.push_back(img); /* a picture swscale cannot read: skipped */
    r->cv.notify_all();
  }
  std::lock_guard<std::mutex> lock(r->m);
  r->thread_done = true;
  r->thread_end = why;
  r->cv.notify_all();
}

/* The caller meets the end: remember why, say so for a timeout. */
static void finish(VIDEO_HANDLE *vid, VIDEO_END why) {
  if (!vid->finished && why == VIDEO_END_TIMEOUT && vid->reader)
    fprintf(stderr, "ambulo: no data from \"%s\" for %d s\n", vid->reader->source.c_str(),
            vid->reader->timeout_s.load());
  vid->finished = 1;
  vid->end = why;
}

static bool usable(const VIDEO_HANDLE *vid) {
  return vid && vid->reader && !vid->finished && vid->pCodecCtx && vid->pFrame && vid->packet;
}

/* The next frame from the decoding thread, or NULL at the end. */
static const VIDEO_PICTURE *take_queued(VIDEO_HANDLE *vid) {
  VIDEO_READER *r = vid->reader;
  std::unique_lock<std::mutex> lock(r->m);
  if (r->held) {
    r->spare.push_back(r->held);
    r->held = nullptr;
    r->cv.notify_all();
  }
  vid->waited = r->ready.empty() && !r->thread_done;
  while (r->ready.empty() && !r->thread_done) {
    /* A stop flag set by a signal handler wakes nobody: look every 50 ms. */
    r->cv.wait_for(lock, std::chrono::milliseconds(50));
    if (stop_requested(r)) {
      lock.unlock();
      finish(vid, VIDEO_END_STOP);
      return nullptr;
    }
  }
  if (!r->ready.empty()) {
    r->held = r->ready.front();
    r->ready.pop_front();
    return r->held;
  }
  const VIDEO_END why = r->thread_end;
  lock.unlock();
  finish(vid, why);
  return nullptr;
}

const VIDEO_PICTURE *take_picture(VIDEO_HANDLE *vid) {
  if (!usable(vid)) return nullptr;
  VIDEO_READER *r = vid->reader;
  if (stop_requested(r)) {
    finish(vid, VIDEO_END_STOP);
    return nullptr;
  }
  if (r->queue > 0) return take_queued(vid);
  VIDEO_END why;
  for (;;) {
    if (!decode_next(vid, &why)) break;
    if (!r->own) r->own = create_picture(vid);
    if (!r->own) { /* create_picture has said why */
      av_frame_unref(vid->pFrame);
      why = VIDEO_END_ERROR;
      break;
    }
    if (convert_picture(vid, r->own)) return r->own;
    /* a picture swscale cannot read: skip it */
  }
  finish(vid, why);
  return nullptr;
}

/* The next picture converted into image (made when NULL); NULL at the end
 * or when no image can be made. */
static BGR16IMAGE *next_converted(VIDEO_HANDLE *vid, BGR16IMAGE *image) {
  const VIDEO_PICTURE *pic = take_picture(vid);
  if (!pic) return nullptr;
  if (!image) image = create_frame_image(vid);
  if (!image) { /* create_image has said why */
    finish(vid, VIDEO_END_ERROR);
    return nullptr;
  }
  picture_to_BGR16IMAGE(pic, image);
  return image;
}

const BGR16IMAGE *take_frame(VIDEO_HANDLE *vid) {
  if (!usable(vid)) return nullptr;
  BGR16IMAGE *img = next_converted(vid, vid->reader->frame);
  if (img) vid->reader->frame = img;
  return img;
}

BGR16IMAGE *next_frame(VIDEO_HANDLE *vid) {
  if (!usable(vid)) return nullptr;
  return next_converted(vid, nullptr);
}

BGR16IMAGE *frame_convert(AVFrame *pFrame, int width, int height, BGR16IMAGE *image) {
  if (!image) image = create_BGR16IMAGE((uint16_t)width, (uint16_t)height);
  if (!image || image->w != width || image->h != height || !image->bgr) return image;
  if (!pFrame || !pFrame->data[0]) return image;
  /* Rows are packed in both layouts and the widths match, so the whole
   * picture is one run of pixels; the plane's line size is not consulted. */
  rgb24_to_bgr16(pFrame->data[0], image->bgr, (size_t)width * (size_t)height);
  return image;
}

void set_picture_work(VIDEO_HANDLE *vid, PICTURE_WORK fn, void *ctx) {
  if (!vid || !vid->reader) return;
  std::lock_guard<std::mutex> lock(vid->reader->m);
  vid->reader->work = fn;
  vid->reader->work_ctx = ctx;
}

void set_video_timeout(VIDEO_HANDLE *vid, int seconds) {
  if (!vid || !vid->reader) return;
  const int t = std::max(0, seconds);
  vid->reader->timeout_s = t;
  vid->reader->timeout_us = (int64_t)t * 1000000;
}

void destroy_video_input(VIDEO_HANDLE *vid) {
  if (!vid) return;
  VIDEO_READER *r = vid->reader;
  if (r) {
    /* Ends a read in progress too: the interrupt callback sees quit. */
    {
      std::lock_guard<std::mutex> lock(r->m);
      r->quit.store(true);
    }
    r->cv.notify_all();
    if (r->thread.joinable()) r->thread.join();
  }
  av_frame_free(&vid->pFrameRGB); /* releases buffer */
  vid->buffer = nullptr;
  av_frame_free(&vid->pFrame);
  av_packet_free(&vid->packet);
  sws_freeContext(vid->sws);
  avcodec_free_context(&vid->pCodecCtx);
  avformat_close_input(&vid->pFormatCtx);
  if (r) {
    if (r->io) {
      av_freep(&r->io->buffer);
      avio_context_free(&r->io);
    }
    for (VIDEO_PICTURE *pic : r->pool) free_picture(pic);
    free_picture(r->own);
    free_BGR16IMAGE(r->frame);
    delete r;
  }
  memset(vid, 0, sizeof *vid);
  vid->videoStream = -1;
}
