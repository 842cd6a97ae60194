/* The one creation routine behind create_BGR16IMAGE, create_GS16IMAGE,
 * create_BIT32IMAGE and create_HSV16IMAGE: zero size refused with a message,
 * record and buffer zero-filled, nothing left allocated on failure. A caller
 * that writes every sample itself may ask for the buffer unfilled. */
#ifndef AMBULO_CREATE_IMAGE_H
#define AMBULO_CREATE_IMAGE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstdint>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <sys/mman.h>
#define AMBULO_MAPPED_IMAGES 1
#endif

/* Buffers of a megabyte and more (a colour image of 640 x 480 and larger)
 * are mapped from the kernel on whole 2 MB pages, rounded up, which the
 * kernel is asked to back with huge pages. Such images are the running
 * averages and the decoding queue's frames, swept every frame: touching a
 * fresh one then costs one fault a 2 MB instead of one a 4 KB (on a virtual
 * machine, most of a short video's start), and mapped memory comes zeroed,
 * so an image the program never draws into costs no memory at all. Under
 * the address and thread sanitizers every buffer comes from malloc, so that
 * its bounds are checked. */
constexpr size_t kLargeBufferBytes = (size_t)1 << 20;
constexpr size_t kHugePageBytes = (size_t)2 << 20;

inline size_t mapped_length(size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

/* bytes of image samples, zeroed on request; NULL when out of memory. */
inline void *alloc_image_buffer(size_t bytes, bool zero_filled) {
#ifdef AMBULO_MAPPED_IMAGES
  if (bytes >= kLargeBufferBytes) {
    /* Mapped one huge page longer than needed, then trimmed to a 2 MB
     * boundary at both ends. */
    const size_t len = mapped_length(bytes), span = len + kHugePageBytes;
    void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t start = (uintptr_t)m;
    const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t)(kHugePageBytes - 1);
    if (aligned > start) munmap(m, aligned - start);
    if (start + span > aligned + len) munmap((void *)(aligned + len), start + span - aligned - len);
#ifdef MADV_HUGEPAGE
    madvise((void *)aligned, len, MADV_HUGEPAGE); /* a hint: without it the pages are small */
#endif
    return (void *)aligned;
  }
#endif
  return zero_filled ? calloc(bytes, 1) : malloc(bytes);
}

/* Releases a buffer of alloc_image_buffer, given the same byte count. */
inline void free_image_buffer(void *p, size_t bytes) {
#ifdef AMBULO_MAPPED_IMAGES
  if (p && bytes >= kLargeBufferBytes) {
    munmap(p, mapped_length(bytes));
    return;
  }
#endif
  (void)bytes;
  free(p);
}

/* Counted in size_t: three 16-bit sizes multiplied can exceed 32 bits. */
inline size_t image_samples(uint16_t words_per_row, uint16_t h, uint32_t samples_per_word) {
  return (size_t)words_per_row * h * samples_per_word;
}

template <typename Record, typename Sample>
Record *create_image(uint16_t w, uint16_t h, uint16_t words_per_row, uint32_t samples_per_word,
                     Sample *Record::*buffer, bool zero_filled = true) {
  if (w == 0 || h == 0) {
    fprintf(stderr, "create_image: passed w=%hd, h=%hd\n", (int16_t)w, (int16_t)h);
    return nullptr;
  }
  Record *img = static_cast<Record *>(calloc(1, sizeof(Record)));
  if (!img) {
    perror("create_image: malloc1 failed");
    return nullptr;
  }
  img->w = w;
  img->h = h;
  const size_t count = image_samples(words_per_row, h, samples_per_word);
  img->*buffer = static_cast<Sample *>(alloc_image_buffer(count * sizeof(Sample), zero_filled));
  if (!(img->*buffer)) {
    perror("create_image: malloc2 failed");
    free(img);
    return nullptr;
  }
  return img;
}

/* Releases an image of create_image, given the same row layout. */
template <typename Record, typename Sample>
void free_image(Record *img, Sample *Record::*buffer, uint16_t words_per_row,
                uint32_t samples_per_word) {
  if (!img) return;
  free_image_buffer(img->*buffer,
                    image_samples(words_per_row, img->h, samples_per_word) * sizeof(Sample));
  free(img);
}

#endif
