/* file_io — what the gallery's two files (the database, the projection)
 * share in writing: the folder a file is in, writes that go on after short
 * ones, and syncing a folder so that a new name survives a power cut. Not
 * for use outside gallery/.
 */
#ifndef AMBULO_FILE_IO_H
#define AMBULO_FILE_IO_H

#include <cstddef>
#include <string>

namespace file_io {

/* The folder of path as written: "." for a bare name, "/" at the root. */
std::string folder_of(const std::string &path);

/* Writes len bytes, going on after short writes and interruptions; returns
 * how many were written before a failure (errno then describes it; EIO when
 * the system wrote nothing and gave no error), or len. */
size_t write_all(int fd, const void *buf, size_t len);

/* Syncs the folder dir; true when it was synced, cannot sync (EINVAL,
 * EROFS) or cannot be opened for it, false with errno set when the sync
 * failed. */
bool sync_folder(const std::string &dir);

}  // namespace file_io

#endif
