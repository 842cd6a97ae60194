/* projection — the file "projection.bin", and embeddings and their
 * distance.
 *
 * The file, little-endian, every field an unsigned 32-bit integer unless
 * said otherwise:
 *
 *   offset  bytes
 *        0      8  the mark "AMBPROJ" and the byte 0x1a
 *        8      4  version (PROJECTION_VERSION)
 *       12      4  grid size (GRID_SIZE)
 *       16      4  bands (PROJECTION_BANDS)
 *       20      4  rows a band (grid size / bands)
 *       24      4  inputs a band (rows a band x grid size)
 *       28      4  dimensions a band (1 .. inputs)
 *       32      4  people trained on (2 or more)
 *       36      4  walks trained on (2 a person or more)
 *       40      4  shifts (0 .. grid size / 2)
 *       44      4  mirrored (0 or 1)
 *       48      4  the scale kept for small galleries (version 3; see projection.h):
 *                  0 .. 2000000, or 0xffffffff for none
 *       52         for each band: its mean (inputs 32-bit IEEE floats), then its
 *                  matrix (inputs x dimensions floats, input by input)
 *              ..  the facing grid (grid size x grid size floats, row by row)
 *   end - 4     4  the CRC-32 of every byte before it (zlib's crc32)
 *
 * so a file is 56 + 4 x bands x inputs x (1 + dimensions) + 4 x grid size^2
 * bytes: 1.2 MB for 73 dimensions. A file of version 2 has the same layout
 * without the scale (its bands start at 48), and is read with none. A
 * band's embedding is z = W^T (x - mean) for its inputs x (the band's grid
 * rows, row by row), scaled to unit length.
 */
#include "projection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "file_io.h"

using file_io::folder_of;
using file_io::sync_folder;
using file_io::write_all;

struct PROJECTION {
  PROJECTION_INFO info;
  std::vector<float> means;    /* bands x inputs */
  std::vector<float> matrices; /* bands x inputs x dims */
  std::vector<float> facing;   /* GRID_SIZE x GRID_SIZE: the grid of a walker facing the
                                  projection's way */
};

namespace {

const char kMark[8] = {'A', 'M', 'B', 'P', 'R', 'O', 'J', 0x1a};
constexpr size_t kHeaderBytes = 52;
constexpr size_t kHeaderBytes2 = 48; /* version 2: no kept scale */
constexpr uint32_t kNoScale = 0xffffffffu;
constexpr int kMostScale = 2000000; /* the largest distance: 2 x the distances' scale */
constexpr size_t kChecksumBytes = 4;
constexpr size_t kFacingFloats = (size_t)GRID_SIZE * GRID_SIZE;
constexpr int kMostPeople = 1 << 20;
constexpr int kMostWalks = 1 << 28;

uint32_t get_u32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put_u32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

uint32_t checksum(const unsigned char *bytes, size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (n > 0) {
    const uInt chunk = n > (1u << 30) ? (1u << 30) : (uInt)n;
    crc = crc32(crc, bytes, chunk);
    bytes += chunk;
    n -= chunk;
  }
  return (uint32_t)crc;
}

std::string quoted(const char *path) { return std::string("\"") + path + "\""; }

/* Bytes of a file of this header size with these fields (which are in
 * range). */
size_t file_bytes(const PROJECTION_INFO &i, size_t header = kHeaderBytes) {
  return header + 4 * (size_t)i.bands * i.inputs * (1 + (size_t)i.dims) + 4 * kFacingFloats +
         kChecksumBytes;
}

/* "" when every field is in range, else which is not and what it must be. */
std::string field_out_of_range(const PROJECTION_INFO &i) {
  auto bad = [](const char *field, long v, const std::string &must) {
    return std::string(field) + " " + std::to_string(v) + " (must be " + must + ")";
  };
  if (i.grid_size != GRID_SIZE) return bad("grid size", i.grid_size, std::to_string(GRID_SIZE));
  if (i.bands != PROJECTION_BANDS) return bad("bands", i.bands, std::to_string(PROJECTION_BANDS));
  if (i.band_rows != PROJECTION_BAND_ROWS)
    return bad("rows a band", i.band_rows, std::to_string(PROJECTION_BAND_ROWS));
  if (i.inputs != PROJECTION_INPUTS)
    return bad("inputs a band", i.inputs, std::to_string(PROJECTION_INPUTS));
  if (i.dims < 1 || i.dims > i.inputs)
    return bad("dimensions a band", i.dims, "1 to " + std::to_string(i.inputs));
  if (i.people < 2 || i.people > kMostPeople)
    return bad("people", i.people, "2 to " + std::to_string(kMostPeople));
  if (i.walks < 2 * i.people || i.walks > kMostWalks)
    return bad("walks", i.walks,
               "2 a person to " + std::to_string(kMostWalks) + ", for " + std::to_string(i.people) +
                   " people");
  if (i.shifts < 0 || i.shifts > GRID_SIZE / 2)
    return bad("shifts", i.shifts, "0 to " + std::to_string(GRID_SIZE / 2));
  if (i.mirrored != 0 && i.mirrored != 1) return bad("mirrored", i.mirrored, "0 or 1");
  if (i.scale < -1 || i.scale > kMostScale)
    return bad("scale", i.scale, "0 to " + std::to_string(kMostScale) + ", or none");
  return "";
}

/* The header's fields, read as unsigned numbers; a value beyond int's range
 * becomes -1, which no field takes. */
PROJECTION_INFO read_header(const unsigned char *h) {
  auto field = [h](size_t at) {
    const uint32_t v = get_u32(h + at);
    return v > 0x7fffffffu ? -1 : (int)v;
  };
  PROJECTION_INFO i;
  i.grid_size = field(12);
  i.bands = field(16);
  i.band_rows = field(20);
  i.inputs = field(24);
  i.dims = field(28);
  i.people = field(32);
  i.walks = field(36);
  i.shifts = field(40);
  i.mirrored = field(44);
  return i;
}

/* The kept scale of a version 3 header. */
int read_scale(const unsigned char *h) {
  const uint32_t v = get_u32(h + 48);
  return v == kNoScale ? -1 : v > 0x7fffffffu ? -2 : (int)v;
}

bool all_finite(const std::vector<float> &v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

/* The magnitudes a projection's values may take. The means and the facing
 * grid are averages of grid cells, which lie in 0 .. 1 (a little room is
 * left for rounding). A band's embedding sums inputs x weights over the
 * band's PROJECTION_INPUTS inputs, each input minus its mean within -2 .. 2
 * here, in floats: with weights within kMostWeight every sum lies within
 * 512 x 2 x 1e20 = 1e23, far inside a float's range, so every embedding is
 * finite, each band is scaled to unit length (or stays 0), and every
 * distance, 1 - the mean of the bands' dot products, lies in 0 .. 2. A
 * learned projection's weights stay many orders below (its variances are
 * floored before they are inverted). */
constexpr float kLeastCell = -1.0f, kMostCell = 2.0f;
constexpr float kMostWeight = 1e20f;

/* "" when every value of p is within its magnitude, else the first that is
 * not, where it is and what it must be. */
std::string value_out_of_range(const PROJECTION *p) {
  const PROJECTION_INFO &i = p->info;
  char line[160];
  for (size_t k = 0; k < p->means.size(); k++)
    if (!(p->means[k] >= kLeastCell && p->means[k] <= kMostCell)) {
      snprintf(line, sizeof line, "mean %g of band %zu, input %zu (must be %g to %g)",
               (double)p->means[k], k / i.inputs, k % i.inputs, (double)kLeastCell,
               (double)kMostCell);
      return line;
    }
  const size_t matrix = (size_t)i.inputs * i.dims;
  for (size_t k = 0; k < p->matrices.size(); k++)
    if (!(std::fabs(p->matrices[k]) <= kMostWeight)) {
      snprintf(line, sizeof line, "weight %g of band %zu, input %zu (must be within +-%g)",
               (double)p->matrices[k], k / matrix, k % matrix / i.dims, (double)kMostWeight);
      return line;
    }
  for (size_t k = 0; k < p->facing.size(); k++)
    if (!(p->facing[k] >= kLeastCell && p->facing[k] <= kMostCell)) {
      snprintf(line, sizeof line, "facing grid's cell %g at row %zu, column %zu (must be %g to %g)",
               (double)p->facing[k], k / GRID_SIZE, k % GRID_SIZE, (double)kLeastCell,
               (double)kMostCell);
      return line;
    }
  return "";
}

/* The whole file of p. */
std::vector<unsigned char> file_of(const PROJECTION *p) {
  const PROJECTION_INFO &i = p->info;
  std::vector<unsigned char> bytes(file_bytes(i));
  unsigned char *b = bytes.data();
  memcpy(b, kMark, sizeof kMark);
  const int fields[] = {PROJECTION_VERSION, i.grid_size, i.bands,  i.band_rows, i.inputs, i.dims,
                        i.people,           i.walks,     i.shifts, i.mirrored};
  for (size_t k = 0; k < sizeof fields / sizeof fields[0]; k++)
    put_u32(b + 8 + 4 * k, (uint32_t)fields[k]);
  put_u32(b + 48, i.scale < 0 ? kNoScale : (uint32_t)i.scale);
  unsigned char *at = b + kHeaderBytes;
  const size_t matrix = (size_t)i.inputs * i.dims;
  auto put_floats = [&at](const float *f, size_t n) {
    for (size_t k = 0; k < n; k++, at += 4) {
      uint32_t u;
      memcpy(&u, &f[k], 4);
      put_u32(at, u);
    }
  };
  for (int band = 0; band < i.bands; band++) {
    put_floats(p->means.data() + (size_t)band * i.inputs, i.inputs);
    put_floats(p->matrices.data() + (size_t)band * matrix, matrix);
  }
  put_floats(p->facing.data(), kFacingFloats);
  put_u32(at, checksum(b, bytes.size() - kChecksumBytes));
  return bytes;
}

/* Reads n bytes at offset into buf: 0, or -1 with errno set (EIO for a file
 * that ended early). */
int read_at(int fd, unsigned char *buf, size_t n, off_t offset) {
  while (n > 0) {
    const ssize_t got = pread(fd, buf, n, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return -1;
    }
    buf += got;
    n -= (size_t)got;
    offset += got;
  }
  return 0;
}

/* The file's bytes, checked up to its checksum; NULL with *why. */
PROJECTION *read_projection(int fd, const char *path, size_t size, std::string *why) {
  const std::string name = quoted(path);
  auto fail = [why](const std::string &line) {
    *why = line;
    return nullptr;
  };
  unsigned char header[kHeaderBytes];
  const size_t head = size < kHeaderBytes2 ? size : kHeaderBytes2;
  if (read_at(fd, header, head, 0) < 0)
    return fail("cannot read the projection " + name + ": " + strerror(errno));
  const size_t marked = head < sizeof kMark ? head : sizeof kMark;
  if (size == 0 || memcmp(header, kMark, marked) != 0)
    return fail(name + " is not a projection (" +
                (size == 0 ? std::string("it is empty") : "it does not start with its mark") + ")");
  if (size < kHeaderBytes2)
    return fail(name + " is truncated: " + std::to_string(size) +
                " bytes, shorter than a projection's header of " + std::to_string(kHeaderBytes2));
  const uint32_t version = get_u32(header + 8);
  if (version != (uint32_t)PROJECTION_VERSION && version != 2)
    return fail(name + " is a projection of version " + std::to_string(version) +
                "; this program reads versions 2 and " + std::to_string(PROJECTION_VERSION) +
                (version < 2 ? ": learn it again with ambulo-train" : ""));
  const size_t header_bytes = version == 2 ? kHeaderBytes2 : kHeaderBytes;
  if (size < header_bytes)
    return fail(name + " is truncated: " + std::to_string(size) +
                " bytes, shorter than a projection's header of " + std::to_string(header_bytes));
  if (header_bytes > head && read_at(fd, header, header_bytes, 0) < 0)
    return fail("cannot read the projection " + name + ": " + strerror(errno));
  PROJECTION_INFO info = read_header(header);
  info.scale = version == 2 ? -1 : read_scale(header);
  const std::string range = field_out_of_range(info);
  if (!range.empty()) return fail(name + " has a field out of range: " + range);
  const size_t want = file_bytes(info, header_bytes);
  if (size != want)
    return fail(name + (size < want ? " is truncated: " : " has the wrong size: ") +
                std::to_string(size) + " bytes where its header says " + std::to_string(want));

  std::vector<unsigned char> bytes(want);
  if (read_at(fd, bytes.data(), want, 0) < 0)
    return fail("cannot read the projection " + name + ": " + strerror(errno));
  const uint32_t stored = get_u32(bytes.data() + want - kChecksumBytes);
  const uint32_t computed = checksum(bytes.data(), want - kChecksumBytes);
  if (stored != computed) {
    char line[96];
    snprintf(line, sizeof line, " fails its checksum (0x%08x stored, 0x%08x computed)", stored,
             computed);
    return fail(name + line);
  }
  PROJECTION *p = new PROJECTION;
  p->info = info;
  const size_t matrix = (size_t)info.inputs * info.dims;
  p->means.resize((size_t)info.bands * info.inputs);
  p->matrices.resize((size_t)info.bands * matrix);
  const unsigned char *at = bytes.data() + header_bytes;
  auto get_floats = [&at](float *f, size_t n) {
    for (size_t k = 0; k < n; k++, at += 4) {
      const uint32_t u = get_u32(at);
      memcpy(&f[k], &u, 4);
    }
  };
  for (int band = 0; band < info.bands; band++) {
    get_floats(p->means.data() + (size_t)band * info.inputs, info.inputs);
    get_floats(p->matrices.data() + (size_t)band * matrix, matrix);
  }
  p->facing.resize(kFacingFloats);
  get_floats(p->facing.data(), kFacingFloats);
  if (!all_finite(p->means) || !all_finite(p->matrices) || !all_finite(p->facing)) {
    delete p;
    return fail(name + " holds a value that is not a number");
  }
  const std::string beyond = value_out_of_range(p);
  if (!beyond.empty()) {
    delete p;
    return fail(name + " holds a value out of range: " + beyond);
  }
  return p;
}

}  // namespace

PROJECTION *load_PROJECTION(const char *path, std::string *why) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot read the projection " + quoted(path) + ": " + strerror(errno);
    return nullptr;
  }
  struct stat st;
  PROJECTION *p = nullptr;
  if (fstat(fd, &st) != 0)
    *why = "cannot read the projection " + quoted(path) + ": " + strerror(errno);
  else if (S_ISDIR(st.st_mode))
    *why = "cannot read the projection " + quoted(path) + ": it is a folder";
  else if (!S_ISREG(st.st_mode))
    *why = "cannot read the projection " + quoted(path) + ": it is not a regular file";
  else
    p = read_projection(fd, path, (size_t)st.st_size, why);
  close(fd);
  return p;
}

void free_PROJECTION(PROJECTION *p) { delete p; }

PROJECTION *make_PROJECTION(const PROJECTION_INFO *info, const float *means, const float *matrices,
                            const float *facing, std::string *why) {
  const std::string range = field_out_of_range(*info);
  if (!range.empty()) {
    *why = "a field of the projection is out of range: " + range;
    return nullptr;
  }
  PROJECTION *p = new PROJECTION;
  p->info = *info;
  const size_t n = (size_t)info->bands * info->inputs;
  p->means.assign(means, means + n);
  p->matrices.assign(matrices, matrices + n * info->dims);
  if (facing)
    p->facing.assign(facing, facing + kFacingFloats);
  else
    p->facing.assign(kFacingFloats, 0.0f);
  if (!all_finite(p->means) || !all_finite(p->matrices) || !all_finite(p->facing)) {
    delete p;
    *why = "the projection holds a value that is not a number";
    return nullptr;
  }
  const std::string beyond = value_out_of_range(p);
  if (!beyond.empty()) {
    delete p;
    *why = "the projection holds a value out of range: " + beyond;
    return nullptr;
  }
  return p;
}

namespace {

/* Why path must not be written over: "" when it is a regular file or there
 * is nothing there, else what it is. A symbolic link is not followed (the
 * file it names may be anyone's) and not replaced: it is refused, as a
 * FIFO, a device, a socket and a folder are. */
std::string not_a_target(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT ? "" : strerror(errno);
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
  if (S_ISSOCK(st.st_mode)) return "it is a socket";
  return "it is not a regular file";
}

}  // namespace

int save_PROJECTION(const PROJECTION *p, const char *path, std::string *why) {
  const std::string refused = not_a_target(path);
  if (!refused.empty()) {
    *why = "cannot write the projection " + quoted(path) + ": " + refused;
    return -1;
  }
  const std::vector<unsigned char> bytes = file_of(p);
  std::string temp = folder_of(path) + "/.projection-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot write the projection " + quoted(path) + ": " + strerror(errno);
    return -1;
  }
  /* mkstemp makes the file for its owner alone; a projection is read by
   * whoever runs the program, as the database is. */
  int error = 0;
  if (write_all(fd, bytes.data(), bytes.size()) < bytes.size())
    error = errno;
  else if (fchmod(fd, 0644) != 0)
    error = errno;
  else if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
    error = errno;
  if (close(fd) != 0 && !error) error = errno;
  /* Looked at again just before the new file takes the name: what was
   * checked may have been replaced while the projection was written. */
  std::string late;
  if (!error) late = not_a_target(path);
  if (!error && late.empty() && rename(temp.c_str(), path) != 0) error = errno;
  if (error || !late.empty()) {
    unlink(temp.c_str());
    *why = "cannot write the projection " + quoted(path) + ": " + (error ? strerror(error) : late);
    return -1;
  }
  /* The new name is kept once the folder is. */
  sync_folder(folder_of(path));
  return 0;
}

int check_save_PROJECTION(const char *path, std::string *why) {
  const std::string refused = not_a_target(path);
  if (!refused.empty()) {
    *why = "cannot write the projection " + quoted(path) + ": " + refused;
    return -1;
  }
  std::string probe = folder_of(path) + "/.projection-XXXXXX";
  const int fd = mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot write the projection " + quoted(path) + ": " + strerror(errno);
    return -1;
  }
  close(fd);
  unlink(probe.c_str());
  return 0;
}

const PROJECTION_INFO *info_PROJECTION(const PROJECTION *p) { return &p->info; }

const float *band_mean_PROJECTION(const PROJECTION *p, int b) {
  return p->means.data() + (size_t)b * p->info.inputs;
}

const float *band_matrix_PROJECTION(const PROJECTION *p, int b) {
  return p->matrices.data() + (size_t)b * p->info.inputs * p->info.dims;
}

long file_size_PROJECTION(const PROJECTION *p) { return (long)file_bytes(p->info); }

int embedding_size_PROJECTION(const PROJECTION *p) { return p->info.bands * p->info.dims; }

void project_GRID(const PROJECTION *p, const SIGNATURE_GRID *g, float *out) {
  const int inputs = p->info.inputs, dims = p->info.dims;
  std::vector<float> z(dims);
  for (int b = 0; b < p->info.bands; b++) {
    const float *x = g->cell + (size_t)b * inputs; /* the band's rows, row by row */
    const float *mean = band_mean_PROJECTION(p, b);
    const float *w = band_matrix_PROJECTION(p, b);
    std::fill(z.begin(), z.end(), 0.0f);
    for (int i = 0; i < inputs; i++) {
      const float v = x[i] - mean[i];
      if (v == 0) continue;
      const float *row = w + (size_t)i * dims;
      for (int j = 0; j < dims; j++) z[j] += v * row[j];
    }
    double norm = 0;
    for (int j = 0; j < dims; j++) norm += (double)z[j] * z[j];
    norm = std::sqrt(norm);
    float *o = out + (size_t)b * dims;
    for (int j = 0; j < dims; j++) o[j] = norm > 0 ? (float)(z[j] / norm) : 0.0f;
  }
}

const float *facing_PROJECTION(const PROJECTION *p) { return p->facing.data(); }

int turned_PROJECTION(const PROJECTION *p, const SIGNATURE_GRID *as_is,
                      const SIGNATURE_GRID *mirrored) {
  double a = 0, m = 0;
  for (size_t k = 0; k < kFacingFloats; k++) {
    a += (double)p->facing[k] * as_is->cell[k];
    m += (double)p->facing[k] * mirrored->cell[k];
  }
  return m > a ? 1 : 0;
}

double projected_distance(const PROJECTION *p, const float *a, const float *b) {
  const int n = embedding_size_PROJECTION(p);
  double dot = 0;
  for (int k = 0; k < n; k++) dot += (double)a[k] * b[k];
  const double d = 1 - dot / p->info.bands;
  return d < 0 ? 0 : d > 2 ? 2 : d;
}
