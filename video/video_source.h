/* video_source — what a video source name on the command line stands for.
 *
 *   "-"                 standard input
 *   /dev/video*         a V4L2 capture device
 *   FORMAT:DEVICE       a capture device of an input device format that
 *                       libavdevice registered ("v4l2:/dev/video0",
 *                       "x11grab::0.0", "lavfi:testsrc")
 *   PROTOCOL:...        a URL of one of FFmpeg's protocols ("tcp://...",
 *                       "udp://...", "http://...", "pipe:3"), or any
 *                       "scheme://..." that a demuxer takes ("rtsp://...")
 *   anything else       a file; a name whose text before its first ':' is no
 *                       protocol ("take:2.mp4") is opened as "file:" + name
 *                       so that FFmpeg does not read it as a URL
 *
 * A source is live when it delivers at its own pace: a capture device, a
 * network protocol, a pipe or standard input (unless standard input is a
 * regular file).
 */
#ifndef AMBULO_VIDEO_SOURCE_H
#define AMBULO_VIDEO_SOURCE_H

typedef enum _VIDEO_SOURCE_KIND {
  VIDEO_SOURCE_FILE = 0,
  VIDEO_SOURCE_STDIN,
  VIDEO_SOURCE_URL,
  VIDEO_SOURCE_DEVICE
} VIDEO_SOURCE_KIND;

typedef struct _VIDEO_SOURCE {
  VIDEO_SOURCE_KIND kind;
  int live;           /* delivers at its own pace */
  int file_prefix;    /* 1: open "file:" + path */
  char format[32];    /* a device's input format name ("v4l2"); empty otherwise */
  const char *path;   /* what FFmpeg opens: the name itself, or the device after
                         "FORMAT:"; points into the name given to the parser */
} VIDEO_SOURCE;

/* Fills src from name. Pure apart from loading libavdevice and registering
 * its formats the first time a name could be a device; never fails (an
 * unknown name is a file, to be found or not when opened). */
void parse_video_source(const char *name, VIDEO_SOURCE *src);

/* Whether name (a format name, compared as FFmpeg compares them) is an input
 * device format that libavdevice registered for video. */
int is_video_device_format(const char *name);

/* Loads libavdevice and registers its formats with libavformat, once; safe
 * from any thread, any number of times. 1 when the device formats are
 * there, 0 when the library could not be loaded. */
int register_video_devices(void);

#endif
