/* video_decoder — the second step of opening, the decoder of the source's
 * first video stream, and the decoding loop.
 *
 * Decoding (decode_next_picture) runs the send/receive loop: it first asks
 * the decoder for a finished picture and only reads another packet when the
 * decoder wants more input, so a packet that yields several pictures (or
 * none) is handled. Packets of other streams are dropped unread. At the end
 * of the input, on a read error or a timeout the decoder is flushed and the
 * pictures it still holds are delivered before the end; a stop ends at once.
 * A packet the decoder rejects (corrupt data) is skipped.
 *
 * A file (not a live source) is damaged when a packet comes flagged as cut
 * short or corrupt, the decoder rejects a packet or gives a picture with
 * errors, reading ends in an error, or it ends before the frames (or the
 * duration) its header declares; the first damage is said in a line, the
 * pictures are still delivered, and the end is VIDEO_END_DAMAGED.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "video_internal.h"

extern "C" {
#include <libavutil/cpu.h>
}

/* The most decoder threads taken from the cores. */
static constexpr int kMaxDecoderThreads = 16;

/* The index of the first video stream of fmt, or -1. */
static int first_video_stream(const AVFormatContext *fmt) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return (int)i;
  return -1;
}

/* The decoder's own threads: as asked, or from the cores. Frame threads
 * where the codec has them, else slice threads; the pictures come out the
 * same and in the same order either way. With a decoding thread of our own,
 * one core goes to the caller's work on the frames and the decoder gets the
 * others: on two cores its own threads only added hand-over work (a 640 x
 * 480 to 1920 x 1080 run took 7 to 11 % longer with two decoder threads
 * than with none). */
static int decoder_threads(const VIDEO_OPTIONS *opts) {
  int cores = std::min(kMaxDecoderThreads, av_cpu_count());
  if (opts->queue > 0) cores = std::max(1, cores - 1);
  return opts->threads > 0 ? opts->threads : cores;
}

VIDEO_END open_source_decoder(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts) {
  const int index = first_video_stream(vid->pFormatCtx);
  if (index < 0) {
    open_failure(source, "no video stream");
    return VIDEO_END_ERROR;
  }
  const AVCodecParameters *par = vid->pFormatCtx->streams[index]->codecpar;
  vid->pCodec = avcodec_find_decoder(par->codec_id);
  if (!vid->pCodec) {
    open_failure(source, "no decoder for codec %s", avcodec_get_name(par->codec_id));
    return VIDEO_END_ERROR;
  }
  vid->pCodecCtx = avcodec_alloc_context3(vid->pCodec);
  if (!vid->pCodecCtx) {
    open_failure(source, "out of memory");
    return VIDEO_END_ERROR;
  }
  int ret = avcodec_parameters_to_context(vid->pCodecCtx, par);
  vid->pCodecCtx->thread_count = decoder_threads(opts);
  vid->pCodecCtx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (ret >= 0) ret = avcodec_open2(vid->pCodecCtx, vid->pCodec, nullptr);
  if (ret < 0) {
    char err[kErrorTextSize];
    open_failure(source, "cannot open decoder for codec %s: %s", avcodec_get_name(par->codec_id),
                 error_text(ret, err, sizeof err));
    return VIDEO_END_ERROR;
  }
  vid->videoStream = index;
  return VIDEO_END_NONE;
}

/* After a failed read: why the packets ended. */
static VIDEO_END input_end_of(const VIDEO_READER *r, const AVFormatContext *fmt, int ret) {
  const AVIOContext *pb = fmt->pb;
  const bool at_end =
      ret == AVERROR_EOF || (pb && avio_feof(const_cast<AVIOContext *>(pb)) && !pb->error);
  return r->interrupted ? r->interrupted : at_end ? VIDEO_END_STREAM : VIDEO_END_ERROR;
}

/* Damage found in a file: the first is kept, and said in one line as it is
 * found. A live source has no damage: a stream that breaks off has ended. */
static void note_damage(VIDEO_HANDLE *vid, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
static void note_damage(VIDEO_HANDLE *vid, const char *fmt, ...) {
  VIDEO_READER *r = vid->reader;
  if (vid->live || !r->damage.empty()) return;
  char what[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(what, sizeof what, fmt, ap);
  va_end(ap);
  r->damage = what;
  fprintf(stderr, "ambulo: \"%s\" is damaged: %s\n", r->source.c_str(), what);
}

/* A video packet read: counted, its end noted, and the damage it shows. */
static void look_at_packet(VIDEO_HANDLE *vid, const AVPacket *pkt) {
  VIDEO_READER *r = vid->reader;
  ++r->video_packets;
  const int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  if (at != AV_NOPTS_VALUE)
    r->read_end = std::max(r->read_end, at + std::max<int64_t>(pkt->duration, 0));
  if (pkt->flags & AV_PKT_FLAG_CORRUPT)
    note_damage(vid, "the data of frame %ld is cut short or damaged", r->video_packets);
}

/* Shortfalls a file's header tells of, once its packets have ended: fewer
 * frames than the stream declares, or, where it declares none, an end well
 * before the duration it declares (by more than a second and a tenth of
 * it; the container's own duration only when the video is its one
 * stream, as another stream may run longer). */
static void check_declared_length(VIDEO_HANDLE *vid) {
  VIDEO_READER *r = vid->reader;
  const AVFormatContext *fmt = vid->pFormatCtx;
  const AVStream *st = fmt->streams[vid->videoStream];
  if (st->nb_frames > 0) {
    if (r->video_packets < st->nb_frames)
      note_damage(vid, "the file ends after frame %ld of the %lld its header declares",
                  r->video_packets, (long long)st->nb_frames);
    return;
  }
  const double tb = av_q2d(st->time_base);
  const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  double declared = -1;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    declared = (double)st->duration * tb;
  else if (fmt->nb_streams == 1 && fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0 &&
           fmt->duration_estimation_method == AVFMT_DURATION_FROM_STREAM)
    declared = (double)fmt->duration / AV_TIME_BASE;
  if (declared <= 0 || r->read_end == INT64_MIN || tb <= 0) return;
  const double read = (double)(r->read_end - start) * tb;
  if (declared - read > std::max(1.0, declared / 10))
    note_damage(vid, "the file ends after frame %ld, at %.1f s of the %.1f s its header declares",
                r->video_packets, read, declared);
}

bool decode_next_picture(VIDEO_HANDLE *vid, VIDEO_END *why) {
  VIDEO_READER *r = vid->reader;
  AVCodecContext *ctx = vid->pCodecCtx;
  while (!r->decoded_all) {
    int ret = avcodec_receive_frame(ctx, vid->pFrame);
    if (ret == 0) {
      if (vid->pFrame->decode_error_flags || (vid->pFrame->flags & AV_FRAME_FLAG_CORRUPT))
        note_damage(vid, "frame %ld could not be decoded whole", r->numbered + 1);
      return true;
    }
    if (ret == AVERROR_EOF) break;
    if (vid->draining) {
      /* A flushing decoder either has pictures or reports EOF; it turns a run
       * of draining errors into EOF itself, so only a stall ends here. */
      if (ret == AVERROR(EAGAIN)) break;
      continue;
    }
    /* The decoder wants input (EAGAIN), or failed on earlier data: read on. */
    arm_read_timer(r);
    ret = av_read_frame(vid->pFormatCtx, vid->packet);
    if (ret < 0) {
      r->input_end = input_end_of(r, vid->pFormatCtx, ret);
      r->read_error = ret;
      if (r->input_end == VIDEO_END_STOP) break;
      /* End of input, read error or timeout: deliver what the decoder holds. */
      vid->draining = 1;
      avcodec_send_packet(ctx, nullptr);
      continue;
    }
    if (vid->packet->stream_index == vid->videoStream) {
      look_at_packet(vid, vid->packet);
      /* Output was drained to EAGAIN above, so the decoder accepts the
       * packet; an error means corrupt data: the packet is dropped, and a
       * file is damaged. */
      ret = avcodec_send_packet(ctx, vid->packet);
      if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        char err[kErrorTextSize];
        note_damage(vid, "the data of frame %ld cannot be decoded: %s", r->video_packets,
                    error_text(ret, err, sizeof err));
      }
    }
    av_packet_unref(vid->packet);
  }
  r->decoded_all = true;
  *why = r->input_end != VIDEO_END_NONE ? r->input_end : VIDEO_END_STREAM;
  /* A file that ends in a read error, or before what its header declares,
   * or that showed damage on the way, is damaged. */
  if (!vid->live && (*why == VIDEO_END_STREAM || *why == VIDEO_END_ERROR)) {
    if (*why == VIDEO_END_ERROR) {
      char err[kErrorTextSize];
      note_damage(vid, "reading it failed after frame %ld: %s", r->video_packets,
                  error_text(r->read_error, err, sizeof err));
    } else {
      check_declared_length(vid);
    }
    if (!r->damage.empty()) *why = VIDEO_END_DAMAGED;
  }
  return false;
}
