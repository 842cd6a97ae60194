/* Small shared helpers for the tests: scratch folders, child processes,
 * in-memory surfaces and file bytes. */
#ifndef AMBULO_TESTUTIL_H
#define AMBULO_TESTUTIL_H

#include <SDL.h>

#include <map>
#include <string>
#include <vector>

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
  int status = -1;   /* exit status 0..255, or 128 + signal when killed */
  std::string out;   /* standard output */
  std::string err;   /* standard error */
};

/* Runs argv[0] (looked up in PATH) with the given arguments in cwd, extra
 * environment variables added, standard input from /dev/null. A child still
 * running after timeout_s seconds is killed (status 128 + SIGKILL). */
RunResult run_command(const std::vector<std::string> &argv, const std::string &cwd = ".",
                      const std::map<std::string, std::string> &env = {}, int timeout_s = 300);

/* A software surface of the given bytes per pixel (1..4), zero-filled.
 * 4 bytes: blue, green, red masks in bytes 0..2. Free with SDL_FreeSurface. */
SDL_Surface *make_surface(int w, int h, int bytes_per_pixel);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);
void copy_file(const std::string &from, const std::string &to);

#endif
