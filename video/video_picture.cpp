/* video_picture — the third step of opening, the conversion of decoded
 * pictures, and the pictures themselves.
 *
 * The conversion: one RGB24 picture at the stored size, packed rows, and
 * one swscale context. convert_picture has swscale write the RGB24 picture
 * straight into the picture handed out (a turned one through the
 * stored-size picture first); the 14-bit conversion is left to the caller
 * (next_frame, or the segmentation's colour sweep, a row at a time). A
 * decoded picture whose size or pixel format differs from the stream's (a
 * stream that changes resolution midway) is scaled to the stream's size, so
 * every delivered picture has the size the caller saw in the first frame.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "create_image.h"
#include "pixel_kernels.h"
#include "video_internal.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

/* swscale's vector code may store a little past the end of a packed row
 * whose length is not a multiple of its vector size: room to spare. */
static constexpr size_t kPictureSlack = 64;

/* Images carry 16-bit sizes. */
static constexpr int kMaxPictureSide = 65535;

/* ---- the 14-bit scale and turns --------------------------------------- */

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

BGR16IMAGE *frame_convert(AVFrame *pFrame, int width, int height, BGR16IMAGE *image) {
  if (!image) image = create_BGR16IMAGE((uint16_t)width, (uint16_t)height);
  if (!image || image->w != width || image->h != height || !image->bgr) return image;
  if (!pFrame || !pFrame->data[0]) return image;
  /* Rows are packed in both layouts and the widths match, so the whole
   * picture is one run of pixels; the plane's line size is not consulted. */
  rgb24_to_bgr16(pFrame->data[0], image->bgr, (size_t)width * (size_t)height);
  return image;
}

/* ---- the conversion --------------------------------------------------- */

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

/* The picture goes to pic (the delivered size), numbered and without work
 * yet: swscale writes an unturned picture straight into it, a turned one
 * into the stored-size picture first. Nothing is numbered when swscale
 * cannot convert it. */
bool convert_picture(VIDEO_HANDLE *vid, VIDEO_PICTURE *pic) {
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

/* ---- pictures and images ---------------------------------------------- */

static size_t picture_bytes(int w, int h) { return (size_t)3 * w * h + kPictureSlack; }

/* To be written in full: not zero-filled. */
VIDEO_PICTURE *create_picture(const VIDEO_HANDLE *vid) {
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

void free_picture(VIDEO_PICTURE *pic) {
  if (!pic) return;
  free_image_buffer(pic->rgb, picture_bytes(pic->w, pic->h));
  free(pic);
}

/* Samples the conversion will write in full: not zero-filled. */
BGR16IMAGE *create_frame_image(const VIDEO_HANDLE *vid) {
  return create_image<BGR16IMAGE, int16_t>((uint16_t)vid->width, (uint16_t)vid->height,
                                           (uint16_t)vid->width, 3, &BGR16IMAGE::bgr, false);
}

/* ---- opening ---------------------------------------------------------- */

/* The decoded frame, the packet, and the packed RGB24 picture at the stored
 * size sw x sh, reference-counted as swscale's frame interface wants; false
 * when memory runs out (what was taken stays in the handle). */
static bool allocate_frames(VIDEO_HANDLE *vid, int sw, int sh) {
  vid->pFrame = av_frame_alloc();
  vid->pFrameRGB = av_frame_alloc();
  vid->packet = av_packet_alloc();
  const int size = av_image_get_buffer_size(AV_PIX_FMT_RGB24, sw, sh, 1);
  AVBufferRef *rgb = size > 0 ? av_buffer_allocz((size_t)size + kPictureSlack) : nullptr;
  if (vid->pFrameRGB && rgb) {
    vid->pFrameRGB->buf[0] = rgb;
    vid->buffer = rgb->data;
    vid->pFrameRGB->format = AV_PIX_FMT_RGB24;
    vid->pFrameRGB->width = sw;
    vid->pFrameRGB->height = sh;
  } else {
    av_buffer_unref(&rgb);
  }
  return vid->pFrame && vid->pFrameRGB && vid->packet && vid->buffer &&
         av_image_fill_arrays(vid->pFrameRGB->data, vid->pFrameRGB->linesize, vid->buffer,
                              AV_PIX_FMT_RGB24, sw, sh, 1) >= 0;
}

VIDEO_END open_source_conversion(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts) {
  /* av_image_check_size also keeps 3*w*h far below the 32-bit sample count
   * of an image. */
  const int sw = vid->pCodecCtx->width, sh = vid->pCodecCtx->height;
  if (sw <= 0 || sh <= 0 || sw > kMaxPictureSide || sh > kMaxPictureSide ||
      av_image_check_size(sw, sh, 0, nullptr) < 0) {
    open_failure(source, "unusable picture size %dx%d", sw, sh);
    return VIDEO_END_ERROR;
  }
  const AVStream *stream = vid->pFormatCtx->streams[vid->videoStream];
  vid->rotation = opts->as_stored ? 0 : stream_rotation(stream);
  const bool quarter = vid->rotation == 90 || vid->rotation == 270;
  vid->width = quarter ? sh : sw;
  vid->height = quarter ? sw : sh;

  if (!allocate_frames(vid, sw, sh)) {
    open_failure(source, "out of memory");
    return VIDEO_END_ERROR;
  }
  /* A stream whose pixel format is still unknown gets its conversion from
   * the first decoded picture. */
  if (vid->pCodecCtx->pix_fmt != AV_PIX_FMT_NONE &&
      !update_scaler(vid, sw, sh, vid->pCodecCtx->pix_fmt)) {
    const char *name = av_get_pix_fmt_name(vid->pCodecCtx->pix_fmt);
    open_failure(source, "cannot convert pixel format %s to RGB24", name ? name : "?");
    return VIDEO_END_ERROR;
  }
  return VIDEO_END_NONE;
}
