/* file_io — folders, whole writes and folder syncs for the gallery's files. */
#include "file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace file_io {

// Stateless helpers for replacing a file durably: a temporary file is made in the target's folder
// and written whole, and the folder is synced after the rename.
std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/a" the slash is at 0 and substr would give an empty name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

size_t write_all(int fd, const void *buf, size_t len) {
  const char *b = static_cast<const char *>(buf);
  size_t done = 0;
  while (done < len) {
    const ssize_t n = write(fd, b + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 ends the loop too, since retrying it might never finish.
    if (n <= 0) {
      if (n == 0) errno = EIO;
      break;
    }
    done += (size_t)n;
  }
  return done;
}

bool sync_folder(const std::string &dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  // Kept because close may change errno.
  const int err = errno;
  close(fd);
  errno = err;
  return ok;
}

}  // namespace file_io
