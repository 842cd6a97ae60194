/* video_source — source names: standard input, capture devices, URLs, files. */
#include "video_source.h"

#include <dlfcn.h>

#include <cstring>

extern "C" {
#include <libavdevice/version.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

/* libavdevice is loaded when a name may be a device, not linked: its own
 * dependencies (filters, capture and sound libraries) would add some 15 MB
 * to the resident memory of every run, device or not. Once its formats are
 * registered, libavformat finds them by name. */
struct DeviceLibrary {
  void (*register_all)(void) = nullptr;
  const AVInputFormat *(*video_device_next)(const AVInputFormat *) = nullptr;
};

static const DeviceLibrary &device_library() {
  static const DeviceLibrary lib = [] {
    DeviceLibrary l;
    void *h = dlopen("libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!h) return l;
    l.register_all = reinterpret_cast<void (*)(void)>(dlsym(h, "avdevice_register_all"));
    l.video_device_next = reinterpret_cast<const AVInputFormat *(*)(const AVInputFormat *)>(
        dlsym(h, "av_input_video_device_next"));
    if (!l.register_all || !l.video_device_next) return DeviceLibrary{};
    l.register_all();
    return l;
  }();
  return lib;
}

int register_video_devices(void) { return device_library().register_all != nullptr; }

int is_video_device_format(const char *name) {
  if (!name || !*name) return 0;
  const DeviceLibrary &lib = device_library();
  if (!lib.video_device_next) return 0;
  for (const AVInputFormat *f = lib.video_device_next(nullptr); f; f = lib.video_device_next(f)) {
    if (av_match_name(name, f->name)) return 1;
  }
  return 0;
}

/* Protocols that read local data at the reader's pace. */
static bool is_local_protocol(const char *proto) {
  static constexpr const char *local[] = {"file", "data",  "concat", "concatf",
                                          "subfile", "cache", "crypto", "md5"};
  for (const char *p : local)
    if (strcmp(proto, p) == 0) return true;
  return false;
}

/* Length of the leading run of characters a format name or a URL scheme
 * may hold. */
static size_t scheme_length(const char *name) {
  return strspn(name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-._");
}

void parse_video_source(const char *name, VIDEO_SOURCE *src) {
  memset(src, 0, sizeof *src);
  src->path = name ? name : "";
  name = src->path;

  if (strcmp(name, "-") == 0) {
    src->kind = VIDEO_SOURCE_STDIN;
    src->live = 1;
    return;
  }
  if (strncmp(name, "/dev/video", 10) == 0) {
    src->kind = VIDEO_SOURCE_DEVICE;
    src->live = 1;
    strcpy(src->format, "v4l2");
    return;
  }

  const size_t n = scheme_length(name);
  const char *proto = avio_find_protocol_name(name);
  if (proto && strcmp(proto, "file") != 0) {
    src->kind = VIDEO_SOURCE_URL;
    src->live = !is_local_protocol(proto);
    return;
  }
  /* Only a name with "word:" in front may be a device: the device library
   * is loaded for no other. */
  if (!proto && n > 0 && n < sizeof src->format && name[n] == ':') {
    char format[sizeof src->format];
    memcpy(format, name, n);
    format[n] = '\0';
    if (is_video_device_format(format)) {
      src->kind = VIDEO_SOURCE_DEVICE;
      src->live = 1;
      memcpy(src->format, format, n + 1);
      src->path = name + n + 1;
      return;
    }
  }
  if (!proto && n > 0 && strncmp(name + n, "://", 3) == 0) {
    /* A scheme no protocol takes but a demuxer does ("rtsp://"). */
    src->kind = VIDEO_SOURCE_URL;
    src->live = 1;
    return;
  }
  src->kind = VIDEO_SOURCE_FILE;
  /* FFmpeg reads "word:..." as a URL of protocol "word" and finds none. */
  src->file_prefix = proto == nullptr;
}
