/* video_internal — what the units of the video input share: the reading
 * state behind a handle, and the steps of opening and reading a source.
 *
 *   video_input.cpp    the source name into an open container: interrupts,
 *                      timeouts, standard input, the stream's rotation
 *   video_decoder.cpp  the first video stream's decoder, and the loop that
 *                      takes pictures out of it
 *   video_picture.cpp  decoded pictures into packed RGB24, upright, and
 *                      into the 14-bit scale
 *   video_thread.cpp   the decoding thread and its queue of pictures
 *   videowrapper.cpp   the handle: opening step by step, taking frames,
 *                      releasing
 *
 * Each step of the opening fills its part of the handle and returns
 * VIDEO_END_NONE, or, after writing one line naming the source and the
 * reason (open_failure), why it failed; what it took stays in the handle,
 * and open_video_source then releases what the steps took.
 */
#ifndef AMBULO_VIDEO_INTERNAL_H
#define AMBULO_VIDEO_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "videowrapper.h"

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
  int read_error = 0;                     /* av_read_frame's error when reading ended on one */
  bool decoded_all = false;               /* the decoder gave its last picture */

  /* Damage in a file (a live source that breaks off has simply ended), seen
   * by the thread that reads; the caller looks at it once the frames have
   * ended. */
  std::string damage;           /* the first damage found, in words; "" while none */
  long video_packets = 0;       /* packets of the video stream read so far */
  int64_t read_end = INT64_MIN; /* the end of the latest video packet read, in its time base */

  /* Standard input. */
  int fd = -1;
  AVIOContext *io = nullptr;

  /* take_picture without a decoding thread. */
  VIDEO_PICTURE *own = nullptr;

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

/* ---- messages (videowrapper.cpp) ---------------------------------------- */

/* Writes "ambulo: cannot open video "<source>": <reason>" as one line. */
void open_failure(const char *source, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* FFmpeg's text for error err, in buf. */
const char *error_text(int err, char *buf, size_t size);

/* Room for error_text's text and a few words around it. */
constexpr size_t kErrorTextSize = AV_ERROR_MAX_STRING_SIZE + 32;

/* ---- the input (video_input.cpp) ---------------------------------------- */

/* Step one: the source name into vid->pFormatCtx, its streams probed, every
 * read under the interrupt callback; makes vid->reader and sets vid->live. */
VIDEO_END open_source_input(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts);

/* Whether reading must end now: the stop flag is set or the handle is being
 * destroyed. */
bool stop_requested(const VIDEO_READER *r);

/* Starts the clock of a read that may block. */
void arm_read_timer(VIDEO_READER *r);

/* Releases the reader of standard input, if there is one. */
void close_stdin_reader(VIDEO_READER *r);

/* ---- the decoder (video_decoder.cpp) ------------------------------------ */

/* Step two: the first video stream and a decoder context of our own for it
 * (vid->videoStream, pCodec, pCodecCtx). */
VIDEO_END open_source_decoder(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts);

/* The next decoded picture into vid->pFrame: true; or false, *why saying
 * why there is none (and will be none). Runs on the reading thread. */
bool decode_next_picture(VIDEO_HANDLE *vid, VIDEO_END *why);

/* ---- pictures (video_picture.cpp) --------------------------------------- */

/* Step three: the delivered size and rotation, the decoded frame, the
 * packet, the stored-size RGB24 picture and the conversion into it. */
VIDEO_END open_source_conversion(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts);

/* The decoded picture in vid->pFrame into pic, numbered, then pFrame
 * released; false when swscale cannot convert it. Runs on the reading
 * thread. */
bool convert_picture(VIDEO_HANDLE *vid, VIDEO_PICTURE *pic);

/* A picture of the delivered size, or NULL after a message. */
VIDEO_PICTURE *create_picture(const VIDEO_HANDLE *vid);
void free_picture(VIDEO_PICTURE *pic);

/* An image of the delivered size, or NULL after a message. */
BGR16IMAGE *create_frame_image(const VIDEO_HANDLE *vid);

/* ---- the decoding thread (video_thread.cpp) ----------------------------- */

/* Step four: with VIDEO_OPTIONS.queue > 0 the thread that decodes ahead. */
VIDEO_END start_decoding_thread(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts);

/* The next picture the thread converted, or NULL, *why saying why. */
const VIDEO_PICTURE *take_queued_picture(VIDEO_HANDLE *vid, VIDEO_END *why);

/* Has the thread stop, and ends a read in progress; waits for it. */
void end_decoding_thread(VIDEO_READER *r);

#endif
