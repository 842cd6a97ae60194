/*
 * Temporary folders, child processes, cached renderings and comparisons that the tests build on.
 * Renderings are made by an external program through run_command and kept under a name hashed from
 * that program and its arguments, so a later test or process asking for the same one gets the
 * finished result. The link functions then give a test its own name for a shared rendering.
 * Temporary folders, the working directory and a redirected stderr are process state that the
 * helper objects put back, so they have to be undone in reverse order when nested.
 */
#include "testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/ambulo-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Emptying a folder takes owner write and search permission, which a test may have removed. Only
  // the top folder gets them back; errors land in ec because a destructor must not throw.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

ChdirGuard::ChdirGuard(const std::string &dir) : old(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

ChdirGuard::~ChdirGuard() {
  std::error_code ec;
  std::filesystem::current_path(old, ec);
}

// Output goes to files, not pipes, so a child that writes a lot can't block while the parent only
// polls for its exit. Status 126 means the folder could not be entered, 127 that the program could
// not be run.
RunResult run_command(const std::vector<std::string> &argv, const std::string &cwd,
                      const std::map<std::string, std::string> &env, int timeout_s) {
  RunResult r;
  char out_name[] = "/tmp/ambulo-out-XXXXXX";
  char err_name[] = "/tmp/ambulo-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  pid_t pid = fork();
  if (pid == 0) {
    int in_fd = open("/dev/null", O_RDONLY);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    usleep(2000);
  }
  // An exit with 2 gives 2; a child killed at the deadline by SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  close(out_fd);
  close(err_fd);
  // The files are opened afresh by name, so reading starts at the beginning; this has to precede
  // the unlink.
  r.out = read_file(out_name);
  r.err = read_file(err_name);
  unlink(out_name);
  unlink(err_name);
  return r;
}

std::string walk_file(int subject, int walk) {
  char name[32];
  snprintf(name, sizeof name, "s%dw%d.mp4", subject, walk);
  return name;
}

namespace {

/* 64-bit FNV-1a over bytes, continued from h. */
uint64_t fnv1a(uint64_t h, const void *bytes, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// A variable set to an empty string counts as unset.
std::string env_or(const char *name, const char *fallback) {
  const char *v = getenv(name);
  return v && *v ? v : fallback;
}

/* What walkgen renders with args into the shared folder: a video (masks
 * false) or a folder of masks, its path named "walk-KEY.EXT" or
 * "masks-KEY" for the renderer and the arguments. Made once: one process
 * renders, the others wait for it under a lock of the key. */
std::string rendered(const std::vector<std::string> &args, const std::string &ext, bool masks) {
  const std::string walkgen = env_or("AMBULO_WALKGEN", WALKGEN_BIN);
  const std::string cache = env_or("AMBULO_WALK_CACHE", WALK_CACHE_DIR);
  struct stat st;
  if (stat(walkgen.c_str(), &st) != 0) {
    ADD_FAILURE() << "no renderer at " << walkgen;
    return "";
  }
  uint64_t h = 0xcbf29ce484222325ull;
  // Size and modification time of the renderer go into the key, so a rebuilt walkgen gets new
  // names and older renderings are not reused.
  const long long identity[3] = {(long long)st.st_size, (long long)st.st_mtim.tv_sec,
                                 (long long)st.st_mtim.tv_nsec};
  h = fnv1a(h, identity, sizeof identity);
  // The extra byte is the terminating null, which separates arguments: {"1", "2"} and {"12"} hash
  // differently.
  for (const std::string &a : args) h = fnv1a(h, a.c_str(), a.size() + 1);
  h = fnv1a(h, ext.c_str(), ext.size());
  char key[32];
  snprintf(key, sizeof key, "%016llx", (unsigned long long)h);
  const std::string name =
      masks ? "masks-" + std::string(key) : "walk-" + std::string(key) + "." + ext;
  const std::string path = cache + "/" + name;
  // No lock is needed here, since the final name appears only by renaming a finished rendering.
  if (file_exists(path)) return path;

  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  const std::string lock_path = cache + "/.lock-" + key;
  const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    ADD_FAILURE() << "cannot lock " << lock_path << ": " << strerror(errno);
    if (lock >= 0) close(lock);
    return "";
  }
  std::string result = path;
  // Checked again under the lock, because another process may have finished the same rendering
  // while this one waited.
  if (!file_exists(path)) {
    const std::string part = cache + "/.part-" + name;
    std::filesystem::remove_all(part, ec); /* what a killed rendering left */
    std::vector<std::string> argv = {walkgen};
    if (masks)
      argv.insert(argv.end(), {"--masks", part});
    else
      argv.push_back(part);
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run_command(argv, cache);
    if (r.status != 0 || rename(part.c_str(), path.c_str()) != 0) {
      ADD_FAILURE() << "walkgen could not render " << (masks ? "the masks" : "the walk")
                    << " (status " << r.status << "): " << r.err;
      std::filesystem::remove_all(part, ec);
      result.clear();
    }
  }
  flock(lock, LOCK_UN);
  close(lock);
  return result;
}

}  // namespace

std::string rendered_walk(const std::vector<std::string> &args, const std::string &ext) {
  return rendered(args, ext, false);
}

std::string rendered_masks(const std::vector<std::string> &args) {
  return rendered(args, "masks", true);
}

// The target's extension picks the format: "walk.mp4" asks for "mp4". A target without one makes
// substr throw. If rendering fails, the failure is already recorded and no link is made, which
// callers can detect with file_exists.
void link_walk(const std::vector<std::string> &args, const std::string &to) {
  const std::string from = rendered_walk(args, std::filesystem::path(to).extension().string().substr(1));
  if (from.empty()) return;
  std::error_code ec;
  std::filesystem::remove(to, ec);
  std::filesystem::create_symlink(from, to, ec);
  EXPECT_FALSE(ec) << "cannot link " << to << ": " << ec.message();
}

void link_masks(const std::vector<std::string> &args, const std::string &to) {
  const std::string from = rendered_masks(args);
  if (from.empty()) return;
  std::error_code ec;
  std::filesystem::remove(to, ec);
  std::filesystem::create_directory_symlink(from, to, ec);
  EXPECT_FALSE(ec) << "cannot link " << to << ": " << ec.message();
}

// A file that can't be opened reads as "", just like an empty one.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Bit-by-bit reflected CRC-32: "123456789" gives 0xcbf43926, and empty input gives 0.
uint32_t crc32_of(const std::string &bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; k++) crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
  }
  return ~crc;
}

// Collects the ids in printed order, repeats included. The pattern needs the newline, so an
// unfinished last line is not counted.
std::vector<int> answers(const std::string &out) {
  std::vector<int> got;
  const std::regex line("most likely subject id=(-?\\d+)\n");
  for (std::sregex_iterator i(out.begin(), out.end(), line), end; i != end; ++i)
    got.push_back(std::stoi((*i)[1]));
  return got;
}

// Redirects descriptor 2 itself, so output from C libraries and child processes is caught too.
// Flushing first sends text already buffered to the old target.
StderrCapture::StderrCapture(const std::string &file) : path(file) {
  fflush(stderr);
  saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
}

std::string StderrCapture::finish() {
  // A second call skips the restoring and just reads the file again.
  if (saved >= 0) {
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
  }
  return read_file(path);
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

void copy_file(const std::string &from, const std::string &to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

Gs gs_image(int w, int h, int16_t fill) {
  Gs img(create_GS16IMAGE((uint16_t)w, (uint16_t)h));
  if (img) std::fill(img->gs, img->gs + (size_t)w * h, fill);
  return img;
}

Gs gs_image(int w, int h, const std::vector<int16_t> &samples) {
  Gs img(create_GS16IMAGE((uint16_t)w, (uint16_t)h));
  // Surplus samples are dropped: a 2x2 image given 6 takes the first 4. With too few, the
  // remaining pixels stay as create_GS16IMAGE left them.
  if (img)
    std::copy(samples.begin(), samples.begin() + std::min(samples.size(), (size_t)w * h), img->gs);
  return img;
}

void expect_same(const BGR16IMAGE *a, const BGR16IMAGE *b, const char *what, long frame) {
  // Sizes must match first, as memcmp takes its length from a alone. A failed ASSERT leaves only
  // this function; the calling test carries on.
  ASSERT_TRUE(a->w == b->w && a->h == b->h) << what << " sizes differ at frame " << frame;
  ASSERT_EQ(0, memcmp(a->bgr, b->bgr, sizeof(int16_t) * 3 * a->w * a->h))
      << what << " differs at frame " << frame;
}

void expect_same(const BIT32IMAGE *a, const BIT32IMAGE *b, const char *what, long frame) {
  ASSERT_TRUE(a->w == b->w && a->h == b->h && a->l == b->l)
      << what << " sizes differ at frame " << frame;
  ASSERT_EQ(0, memcmp(a->bits, b->bits, sizeof(uint32_t) * a->l * a->h))
      << what << " differs at frame " << frame;
}
