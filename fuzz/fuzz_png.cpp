/* PNG files read as masks, over arbitrary bytes as a file: the header read
 * and the whole read agree (the same size, or a whole read that fails where
 * the header did), a mask that is read has no padding bits set, and every
 * failure comes with its one-line message. libpng's errors jump back out of
 * the reader, so the sanitizers watch that nothing leaks or is skipped. */
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "png_input.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  enter_scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  write_bytes("frame.png", data, size);
  PNG_HEADER hdr;
  std::string message;
  const PNG_STATUS head = read_png_header("frame.png", &hdr, &message);
  if (head != PNG_READ_OK && (message.empty() || message.find('\n') != std::string::npos))
    mismatch("one-line message of the header", (long)message.size(), 1, head);
  message.clear();
  PNG_STATUS whole = PNG_READ_OK;
  BIT32IMAGE *mask = read_png_mask("frame.png", &message, &whole);
  if (!mask) {
    if (whole == PNG_READ_OK) mismatch("status of a failed read", whole, -1, 0);
    if (message.empty() || message.find('\n') != std::string::npos)
      mismatch("one-line message", (long)message.size(), 1, whole);
    if (head != PNG_READ_OK && whole != head) mismatch("status after the header's", whole, head, 0);
    return 0;
  }
  if (head != PNG_READ_OK) mismatch("a mask where the header failed", head, 0, 0);
  if (mask->w != hdr.w || mask->h != hdr.h) mismatch("mask width", mask->w, hdr.w, mask->h);
  for (int y = 0; y < mask->h; ++y) {
    const uint32_t last = mask->bits[(size_t)y * mask->l + mask->l - 1];
    const int used = mask->w - 32 * (mask->l - 1);
    if (used < 32 && (last >> used) != 0) mismatch("padding bits", (long)(last >> used), 0, y);
  }
  free_BIT32IMAGE(mask);
  return 0;
}
