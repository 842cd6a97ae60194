/* Small shared helpers for the tests: scratch folders, child processes,
 * file bytes and image comparisons. No window library: the surfaces are
 * testutil_ui.h's. */
#ifndef AMBULO_TESTUTIL_H
#define AMBULO_TESTUTIL_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bgr16.h"
#include "bit32.h"
#include "cca.h"
#include "gs16.h"

/* Builds test against the address sanitizer, which reserves far more
 * address space than a memory limit leaves room for. */
#if defined(__SANITIZE_ADDRESS__)
#define AMBULO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AMBULO_ASAN 1
#endif
#endif

/* Owning pointers for the program's records. */
struct RecordFree {
  void operator()(BGR16IMAGE *p) const { free_BGR16IMAGE(p); }
  void operator()(HSV16IMAGE *p) const { free_HSV16IMAGE(p); }
  void operator()(GS16IMAGE *p) const { free_GS16IMAGE(p); }
  void operator()(BIT32IMAGE *p) const { free_BIT32IMAGE(p); }
  void operator()(CCAOBJS *p) const { free_CCAOBJS(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, RecordFree>;
using Bgr = Owned<BGR16IMAGE>;
using Hsv = Owned<HSV16IMAGE>;
using Gs = Owned<GS16IMAGE>;
using Mask = Owned<BIT32IMAGE>;
using Table = Owned<CCAOBJS>;

/* A w x h greyscale image with every sample `fill`, or holding `samples`
 * row by row. */
Gs gs_image(int w, int h, int16_t fill = 0);
Gs gs_image(int w, int h, const std::vector<int16_t> &samples);

/* A test failure unless a and b have the same size and every sample (every
 * mask bit) alike; the failure names what and the frame. */
void expect_same(const BGR16IMAGE *a, const BGR16IMAGE *b, const char *what, long frame);
void expect_same(const BIT32IMAGE *a, const BIT32IMAGE *b, const char *what, long frame);

/* A fresh folder under /tmp, removed with everything in it at scope end. */
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

/* Changes the working directory for the scope's lifetime. */
struct ChdirGuard {
  std::string old;
  explicit ChdirGuard(const std::string &dir);
  ~ChdirGuard();
};

struct RunResult {
  int status = -1; /* exit status 0..255, or 128 + signal when killed */
  std::string out; /* standard output */
  std::string err; /* standard error */
};

/* Runs argv[0] (looked up in PATH) with the given arguments in cwd, extra
 * environment variables added, standard input from /dev/null. A child still
 * running after timeout_s seconds is killed (status 128 + SIGKILL). */
RunResult run_command(const std::vector<std::string> &argv, const std::string &cwd = ".",
                      const std::map<std::string, std::string> &env = {}, int timeout_s = 300);

/* The file name of a rendered walk: "s<subject>w<walk>.mp4". */
std::string walk_file(int subject, int walk);

/* A walk rendered by walkgen with args (everything after the output name;
 * the file's extension picks the container), made once and kept in the
 * shared folder of rendered walks: every test and every test program of a
 * run, and the sanitizer pass after it, read the same file. The folder is
 * $AMBULO_WALK_CACHE, else the build's "walks"; the renderer
 * $AMBULO_WALKGEN, else the build's own. A file is named for the renderer
 * (its size and time) and the arguments, so a rebuilt renderer makes new
 * ones. Returns the file's path; a failed rendering is a test failure and
 * returns "". */
std::string rendered_walk(const std::vector<std::string> &args, const std::string &ext = "mp4");

/* The same walk linked into a folder under the name a test expects. */
void link_walk(const std::vector<std::string> &args, const std::string &to);

/* A walk's masks rendered by walkgen --masks with args (SUBJECT WALK and
 * options such as --size, --centre, --mask-format) into a folder of the
 * shared folder of rendered walks, made once as rendered_walk makes a
 * video: frame-0001.png, frame-0002.png, ... Returns the folder's path; a
 * failed rendering is a test failure and returns "". */
std::string rendered_masks(const std::vector<std::string> &args);

/* The same masks linked as the folder to, a source of silhouettes. */
void link_masks(const std::vector<std::string> &args, const std::string &to);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);
void copy_file(const std::string &from, const std::string &to);

/* The size of one database record of a 256 x 256 signature: the header
 * (name, subject, anchor, size) and its 16-bit samples. */
constexpr size_t kRecordBytes = 76 + 2 * 256 * 256;

/* The CRC-32 of zlib and PNG (reflected polynomial 0xedb88320), bit by bit:
 * for files a test makes with a right checksum. */
uint32_t crc32_of(const std::string &bytes);

/* The subjects of every "most likely subject id=N" line of a classification's
 * output, in order ("unknown" lines left out). */
std::vector<int> answers(const std::string &out);

/* Sends standard error (file descriptor 2) to a file while alive; finish()
 * puts it back and returns what was written. */
struct StderrCapture {
  std::string path;
  int saved;
  explicit StderrCapture(const std::string &file);
  std::string finish();
  ~StderrCapture() { finish(); }
};

#endif
