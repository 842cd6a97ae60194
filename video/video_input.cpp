/* video_input — the first step of opening: a source name into an open
 * container.
 *
 * The name is parsed (video_source.h): a device opens with its libavdevice
 * input format, standard input through a reader of our own (below),
 * anything else as a file or URL. Every read, from the opening on, runs
 * under an interrupt callback that ends it when the stop flag is set, when
 * the handle is being destroyed, or when no byte has arrived for timeout_s
 * seconds; FFmpeg's protocols poll it while they wait (every 100 ms), so a
 * blocked read ends within a fraction of a second.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "video_internal.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/time.h>
}

/* ---- interruption ---------------------------------------------------- */

bool stop_requested(const VIDEO_READER *r) {
  if (r->quit.load(std::memory_order_relaxed)) return true;
  /* The flag is set by a signal handler, possibly on another thread. */
  return r->stop && __atomic_load_n(r->stop, __ATOMIC_RELAXED) != 0;
}

/* A timeout is final: the demuxer may still hand out packets it had parsed,
 * but every later read ends at once instead of waiting out another
 * timeout. */
void arm_read_timer(VIDEO_READER *r) {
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

/* How long one wait for standard input lasts before the interrupt callback
 * is asked again: as often as FFmpeg's own protocols ask it. */
static constexpr int kPollSliceMs = 100;

/* Bytes standard input is read in. */
static constexpr int kStdinBufferBytes = 1 << 16;

/* Reads what is there, waiting in slices so that a stop or a timeout ends
 * the wait (a plain read of a pipe would block for good). */
static int read_descriptor(void *opaque, uint8_t *buf, int size) {
  VIDEO_READER *r = static_cast<VIDEO_READER *>(opaque);
  for (;;) {
    if (interrupt_reading(r)) return AVERROR_EXIT;
    struct pollfd p = {r->fd, POLLIN, 0};
    const int n = poll(&p, 1, kPollSliceMs);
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
  uint8_t *buf = static_cast<uint8_t *>(av_malloc(kStdinBufferBytes));
  if (!buf) return nullptr;
  r->fd = fd;
  AVIOContext *io = avio_alloc_context(buf, kStdinBufferBytes, 0, r, read_descriptor, nullptr,
                                       regular ? seek_descriptor : nullptr);
  if (!io) {
    av_free(buf);
    return nullptr;
  }
  io->seekable = regular ? AVIO_SEEKABLE_NORMAL : 0;
  return io;
}

void close_stdin_reader(VIDEO_READER *r) {
  if (!r->io) return;
  av_freep(&r->io->buffer);
  avio_context_free(&r->io);
}

/* ---- rotation --------------------------------------------------------- */

int stream_rotation(const AVStream *st) {
  if (!st) return 0;
  size_t size = 0;
  const uint8_t *m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  int32_t matrix[9];
  if (!m || size < sizeof matrix) return 0;
  memcpy(matrix, m, sizeof matrix);
  /* av_display_rotation_get gives the counter-clockwise angle the picture
   * was turned by; turning it back is a clockwise turn of that angle. */
  const double angle = av_display_rotation_get(matrix);
  if (std::isnan(angle)) return 0;
  const long quarter = std::lround(-angle / 90.0);
  return (int)(((quarter % 4) + 4) % 4) * 90;
}

/* ---- opening ---------------------------------------------------------- */

/* The reading state of vid: the name for messages, the timeout, the stop
 * flag. false when there is no memory for it. */
static bool create_reader(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts) {
  VIDEO_READER *r = new (std::nothrow) VIDEO_READER;
  if (!r) return false;
  vid->reader = r;
  r->source = source;
  set_video_timeout(vid, opts->timeout_s);
  r->stop = opts->stop;
  return true;
}

/* What FFmpeg opens for src: a device's input format in *format, the URL in
 * *url; standard input gets our reader as the context's I/O. */
static VIDEO_END choose_input(VIDEO_HANDLE *vid, const char *source, const VIDEO_SOURCE &src,
                              const AVInputFormat **format, std::string *url) {
  VIDEO_READER *r = vid->reader;
  *format = nullptr;
  *url = src.path;
  if (src.kind == VIDEO_SOURCE_STDIN) {
    r->io = open_descriptor(r, STDIN_FILENO, &vid->live);
    if (!r->io) {
      open_failure(source, "out of memory");
      return VIDEO_END_ERROR;
    }
    vid->pFormatCtx->pb = r->io;
    vid->pFormatCtx->flags |= AVFMT_FLAG_CUSTOM_IO;
    *url = "pipe:";
  } else if (src.kind == VIDEO_SOURCE_DEVICE) {
    if (!register_video_devices()) {
      open_failure(source, "capture devices need libavdevice, which could not be loaded");
      return VIDEO_END_ERROR;
    }
    *format = av_find_input_format(src.format);
    if (!*format) {
      open_failure(source, "no capture format \"%s\"", src.format);
      return VIDEO_END_ERROR;
    }
  } else if (src.file_prefix) {
    *url = "file:" + *url;
  }
  return VIDEO_END_NONE;
}

/* The reason to name when a step of the opening failed with ret. */
static const char *failure_reason(const VIDEO_READER *r, int ret, char *buf, size_t size) {
  if (r->interrupted == VIDEO_END_TIMEOUT) {
    snprintf(buf, size, "no data for %d s", r->timeout_s.load());
    return buf;
  }
  if (r->interrupted == VIDEO_END_STOP) return "stopped";
  return error_text(ret, buf, size);
}

/* Opens url in vid->pFormatCtx and reads its stream information; a stop or
 * a timeout while either waits fails with that reason. */
static VIDEO_END open_container(VIDEO_HANDLE *vid, const char *source, const VIDEO_SOURCE &src,
                                const AVInputFormat *format, const std::string &url) {
  VIDEO_READER *r = vid->reader;
  char err[kErrorTextSize];
  arm_read_timer(r);
  int ret = avformat_open_input(&vid->pFormatCtx, url.c_str(), format, nullptr);
  if (ret < 0) {
    /* avformat_open_input has freed the context. */
    r->fmt = nullptr;
    const char *reason = failure_reason(r, ret, err, sizeof err);
    if (src.kind == VIDEO_SOURCE_DEVICE && !r->interrupted)
      open_failure(source, "%s capture device \"%s\": %s", src.format, src.path, reason);
    else
      open_failure(source, "%s", reason);
    return r->interrupted ? r->interrupted : VIDEO_END_ERROR;
  }
  arm_read_timer(r);
  ret = avformat_find_stream_info(vid->pFormatCtx, nullptr);
  if (ret < 0 || r->interrupted) {
    if (r->interrupted)
      open_failure(source, "%s", failure_reason(r, ret, err, sizeof err));
    else
      open_failure(source, "no stream information: %s", error_text(ret, err, sizeof err));
    return r->interrupted ? r->interrupted : VIDEO_END_ERROR;
  }
  av_dump_format(vid->pFormatCtx, 0, source, 0);
  return VIDEO_END_NONE;
}

VIDEO_END open_source_input(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts) {
  VIDEO_SOURCE src;
  parse_video_source(source, &src);
  vid->live = src.live;
  if (!create_reader(vid, source, opts)) {
    open_failure(source, "out of memory");
    return VIDEO_END_ERROR;
  }
  vid->pFormatCtx = avformat_alloc_context();
  if (!vid->pFormatCtx) {
    open_failure(source, "out of memory");
    return VIDEO_END_ERROR;
  }
  vid->pFormatCtx->interrupt_callback.callback = interrupt_reading;
  vid->pFormatCtx->interrupt_callback.opaque = vid->reader;
  vid->reader->fmt = vid->pFormatCtx;

  const AVInputFormat *format;
  std::string url;
  const VIDEO_END why = choose_input(vid, source, src, &format, &url);
  if (why != VIDEO_END_NONE) return why;
  return open_container(vid, source, src, format, url);
}
