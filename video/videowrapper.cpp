/* videowrapper — a video file as a sequence of BGR16IMAGEs.
 *
 * open_video_input opens the file with libavformat, picks the first video
 * stream, opens a decoder context of its own for it and prepares the
 * conversion to packed RGB24: one buffer of 3*width*height bytes bound to
 * pFrameRGB with alignment 1, so its rows follow each other without padding,
 * and one swscale context.
 *
 * next_frame runs the send/receive decoding loop: it first asks the decoder
 * for a finished picture and only reads another packet when the decoder wants
 * more input, so a packet that yields several pictures (or none) is handled.
 * Packets of other streams are dropped unread. At the end of the file, or on
 * a read error, the decoder is flushed and the pictures it still holds are
 * delivered before the first NULL; after that every call returns NULL. A
 * packet the decoder rejects (corrupt data) is skipped.
 *
 * A decoded picture whose size or pixel format differs from the stream's
 * (a stream that changes resolution midway: the decoder then rewrites its
 * context's width and height, so the size at opening is kept in the handle)
 * is scaled to the stream's size:
 * sws_getCachedContext rebuilds the conversion only when the picture's own
 * format or size changes, so every delivered image has the size the caller
 * saw in the first frame.
 *
 * The delivered image holds each 8-bit sample v as v << 6, blue, green, red.
 *
 * Failures while opening write one line naming the file and the reason to
 * standard error and leave the handle zeroed (videoStream -1); the library's
 * own description of the input (av_dump_format) also goes to standard error.
 */
#include "videowrapper.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

/* Writes "ambulo: cannot open video "<file>": <reason>" as one line. */
static void open_failure(const char *filename, const char *fmt, ...) {
  char reason[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(reason, sizeof reason, fmt, ap);
  va_end(ap);
  fprintf(stderr, "ambulo: cannot open video \"%s\": %s\n", filename, reason);
}

static const char *error_text(int err, char *buf, size_t size) {
  av_strerror(err, buf, size);
  return buf;
}

/* The conversion from a picture of the given size and format to the packed
 * RGB24 buffer at the stream's size; reuses the current context when nothing
 * changed. NULL when swscale cannot convert that format. */
static SwsContext *update_scaler(VIDEO_HANDLE *vid, int w, int h, AVPixelFormat fmt) {
  vid->sws = sws_getCachedContext(vid->sws, w, h, fmt, vid->width, vid->height, AV_PIX_FMT_RGB24,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
  return vid->sws;
}

int open_video_input(VIDEO_HANDLE *vid, const char *filename) {
  char err[AV_ERROR_MAX_STRING_SIZE];
  memset(vid, 0, sizeof *vid);
  vid->videoStream = -1;

  int ret = avformat_open_input(&vid->pFormatCtx, filename, nullptr, nullptr);
  if (ret < 0) {
    open_failure(filename, "%s", error_text(ret, err, sizeof err));
    destroy_video_input(vid);
    return -1;
  }
  ret = avformat_find_stream_info(vid->pFormatCtx, nullptr);
  if (ret < 0) {
    open_failure(filename, "no stream information: %s", error_text(ret, err, sizeof err));
    destroy_video_input(vid);
    return -1;
  }
  av_dump_format(vid->pFormatCtx, 0, filename, 0);

  int index = -1;
  for (unsigned i = 0; i < vid->pFormatCtx->nb_streams; ++i) {
    if (vid->pFormatCtx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      index = (int)i;
      break;
    }
  }
  if (index < 0) {
    open_failure(filename, "no video stream");
    destroy_video_input(vid);
    return -1;
  }
  const AVCodecParameters *par = vid->pFormatCtx->streams[index]->codecpar;
  vid->pCodec = avcodec_find_decoder(par->codec_id);
  if (!vid->pCodec) {
    open_failure(filename, "no decoder for codec %s", avcodec_get_name(par->codec_id));
    destroy_video_input(vid);
    return -1;
  }
  vid->pCodecCtx = avcodec_alloc_context3(vid->pCodec);
  if (!vid->pCodecCtx) {
    open_failure(filename, "out of memory");
    destroy_video_input(vid);
    return -1;
  }
  ret = avcodec_parameters_to_context(vid->pCodecCtx, par);
  if (ret >= 0) ret = avcodec_open2(vid->pCodecCtx, vid->pCodec, nullptr);
  if (ret < 0) {
    open_failure(filename, "cannot open decoder for codec %s: %s", avcodec_get_name(par->codec_id),
                 error_text(ret, err, sizeof err));
    destroy_video_input(vid);
    return -1;
  }
  vid->videoStream = index;

  /* Images carry 16-bit sizes; av_image_check_size also keeps 3*w*h far
   * below the 32-bit sample count of an image. */
  const int w = vid->pCodecCtx->width, h = vid->pCodecCtx->height;
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || av_image_check_size(w, h, 0, nullptr) < 0) {
    open_failure(filename, "unusable picture size %dx%d", w, h);
    destroy_video_input(vid);
    return -1;
  }
  vid->width = w;
  vid->height = h;

  vid->pFrame = av_frame_alloc();
  vid->pFrameRGB = av_frame_alloc();
  vid->packet = av_packet_alloc();
  const int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, w, h, 1);
  /* swscale's vector code may store a little past the end of a packed row
   * whose length is not a multiple of its vector size: room to spare. */
  if (size > 0) vid->buffer = static_cast<uint8_t *>(av_mallocz(size + 64));
  if (!vid->pFrame || !vid->pFrameRGB || !vid->packet || !vid->buffer ||
      av_image_fill_arrays(vid->pFrameRGB->data, vid->pFrameRGB->linesize, vid->buffer,
                           AV_PIX_FMT_RGB24, w, h, 1) < 0) {
    open_failure(filename, "out of memory");
    destroy_video_input(vid);
    return -1;
  }

  /* A stream whose pixel format is still unknown gets its conversion from
   * the first decoded picture. */
  if (vid->pCodecCtx->pix_fmt != AV_PIX_FMT_NONE &&
      !update_scaler(vid, w, h, vid->pCodecCtx->pix_fmt)) {
    const char *name = av_get_pix_fmt_name(vid->pCodecCtx->pix_fmt);
    open_failure(filename, "cannot convert pixel format %s to RGB24", name ? name : "?");
    destroy_video_input(vid);
    return -1;
  }
  return 0;
}

void init_video_input(VIDEO_HANDLE *vid, const char *filename) {
  if (open_video_input(vid, filename) < 0) exit(-1);
}

/* Converts the decoded picture in pFrame to the packed RGB24 buffer.
 * false when the picture cannot be converted. */
static bool scale_picture(VIDEO_HANDLE *vid) {
  const AVFrame *f = vid->pFrame;
  if (!update_scaler(vid, f->width, f->height, static_cast<AVPixelFormat>(f->format))) return false;
  return sws_scale(vid->sws, f->data, f->linesize, 0, f->height, vid->pFrameRGB->data,
                   vid->pFrameRGB->linesize) > 0;
}

BGR16IMAGE *next_frame(VIDEO_HANDLE *vid) {
  if (!vid || vid->finished || !vid->pCodecCtx || !vid->pFrame || !vid->packet) return nullptr;
  AVCodecContext *ctx = vid->pCodecCtx;
  for (;;) {
    int ret = avcodec_receive_frame(ctx, vid->pFrame);
    if (ret == 0) {
      const bool converted = scale_picture(vid);
      av_frame_unref(vid->pFrame);
      if (!converted) continue; /* a picture swscale cannot read: skip it */
      BGR16IMAGE *img = frame_convert(vid->pFrameRGB, vid->width, vid->height, nullptr);
      if (!img) vid->finished = 1; /* create_BGR16IMAGE has said why */
      return img;
    }
    if (ret == AVERROR_EOF) break;
    if (vid->draining) {
      /* A flushing decoder either has pictures or reports EOF; it turns a run
       * of draining errors into EOF itself, so only a stall ends here. */
      if (ret == AVERROR(EAGAIN)) break;
      continue;
    }
    /* The decoder wants input (EAGAIN), or failed on earlier data: read on. */
    ret = av_read_frame(vid->pFormatCtx, vid->packet);
    if (ret < 0) {
      /* End of file or read error: deliver what the decoder still holds. */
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
  vid->finished = 1;
  return nullptr;
}

/* r, g, b bytes in, b, g, r samples of the 14-bit scale out; n pixels. Kept
 * free of aliasing and branches so the compiler vectorises it. */
static void rgb24_to_bgr16(const uint8_t *__restrict src, Sint16 *__restrict dst, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dst[3 * i + 0] = (Sint16)(src[3 * i + 2] << 6);
    dst[3 * i + 1] = (Sint16)(src[3 * i + 1] << 6);
    dst[3 * i + 2] = (Sint16)(src[3 * i + 0] << 6);
  }
}

BGR16IMAGE *frame_convert(AVFrame *pFrame, int width, int height, BGR16IMAGE *image) {
  if (!image) image = create_BGR16IMAGE((Uint16)width, (Uint16)height);
  if (!image || image->w != width || image->h != height || !image->bgr) return image;
  if (!pFrame || !pFrame->data[0]) return image;
  /* Rows are packed in both layouts and the widths match, so the whole
   * picture is one run of pixels; the plane's line size is not consulted. */
  rgb24_to_bgr16(pFrame->data[0], image->bgr, (size_t)width * (size_t)height);
  return image;
}

void destroy_video_input(VIDEO_HANDLE *vid) {
  if (!vid) return;
  av_freep(&vid->buffer);
  av_frame_free(&vid->pFrameRGB);
  av_frame_free(&vid->pFrame);
  av_packet_free(&vid->packet);
  sws_freeContext(vid->sws);
  avcodec_free_context(&vid->pCodecCtx);
  avformat_close_input(&vid->pFormatCtx);
  memset(vid, 0, sizeof *vid);
  vid->videoStream = -1;
}
