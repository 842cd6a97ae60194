/* video_thread — the fourth step of opening: with VIDEO_OPTIONS.queue > 0 a
 * thread decodes and converts ahead into a pool of queue + 1 pictures while
 * the caller works on the one it took, handing them over in order through a
 * queue guarded by one mutex. The thread alone touches the demuxer, decoder
 * and scaler until destroy_video_input has joined it.
 */
#include <algorithm>
#include <chrono>
#include <exception>

#include "video_internal.h"

/* How often a caller waiting for a picture looks at the stop flag, which a
 * signal handler sets without waking anyone. */
static constexpr std::chrono::milliseconds kStopLook{50};

/* Converts frames ahead of the caller into spare images of the pool. */
static void decoding_thread(VIDEO_HANDLE *vid) {
  VIDEO_READER *r = vid->reader;
  VIDEO_END why = VIDEO_END_STREAM;
  for (;;) {
    if (!decode_next_picture(vid, &why)) break;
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

VIDEO_END start_decoding_thread(VIDEO_HANDLE *vid, const char *source, const VIDEO_OPTIONS *opts) {
  VIDEO_READER *r = vid->reader;
  r->queue = std::max(0, opts->queue);
  if (r->queue == 0) return VIDEO_END_NONE;
  try {
    r->thread = std::thread(decoding_thread, vid);
  } catch (const std::exception &e) {
    open_failure(source, "cannot start the decoding thread: %s", e.what());
    return VIDEO_END_ERROR;
  }
  return VIDEO_END_NONE;
}

const VIDEO_PICTURE *take_queued_picture(VIDEO_HANDLE *vid, VIDEO_END *why) {
  VIDEO_READER *r = vid->reader;
  std::unique_lock<std::mutex> lock(r->m);
  if (r->held) {
    r->spare.push_back(r->held);
    r->held = nullptr;
    r->cv.notify_all();
  }
  vid->waited = r->ready.empty() && !r->thread_done;
  while (r->ready.empty() && !r->thread_done) {
    r->cv.wait_for(lock, kStopLook);
    if (stop_requested(r)) {
      *why = VIDEO_END_STOP;
      return nullptr;
    }
  }
  if (!r->ready.empty()) {
    r->held = r->ready.front();
    r->ready.pop_front();
    return r->held;
  }
  *why = r->thread_end;
  return nullptr;
}

void set_picture_work(VIDEO_HANDLE *vid, PICTURE_WORK fn, void *ctx) {
  if (!vid || !vid->reader) return;
  std::lock_guard<std::mutex> lock(vid->reader->m);
  vid->reader->work = fn;
  vid->reader->work_ctx = ctx;
}

void end_decoding_thread(VIDEO_READER *r) {
  /* Ends a read in progress too: the interrupt callback sees quit. */
  {
    std::lock_guard<std::mutex> lock(r->m);
    r->quit.store(true);
  }
  r->cv.notify_all();
  if (r->thread.joinable()) r->thread.join();
}
