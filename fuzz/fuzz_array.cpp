/* Walk files over arbitrary bytes, read from memory as a pickle and as a
 * .npy file and through a file as its first bytes say: each is either
 * refused with a one-line reason and nothing kept, or gives frames of
 * 1 .. 65535 pixels a side holding exactly frames x height x width pixels,
 * the file read the same as the bytes, and every frame a mask without
 * padding bits set. No input may make the reader call anything, allocate
 * without bound or read past the bytes (the sanitizers watch). */
#include <cstdint>
#include <string>

#include "array_input.h"
#include "fuzz_input.h"

namespace {

void check(const char *what, int status, const FRAME_ARRAY &a, const std::string &why) {
  if (status != 0) {
    if (why.empty() || why.find('\n') != std::string::npos)
      mismatch(what, (long)why.size(), 1, status);
    if (a.frames != 0 || !a.pixels.empty()) mismatch("nothing kept", a.frames, 0, (long)a.pixels.size());
    return;
  }
  if (a.frames < 1 || a.h < 1 || a.w < 1 || a.h > ARRAY_LARGEST_SIDE || a.w > ARRAY_LARGEST_SIDE)
    mismatch("sides", a.w, a.h, a.frames);
  if (a.pixels.size() != (size_t)a.frames * a.h * a.w)
    mismatch("pixels", (long)a.pixels.size(), (long)a.frames * a.h * a.w, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  enter_scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FRAME_ARRAY pickle, npy, file;
  std::string why;
  check("pickle's reason", parse_ARRAY_PICKLE(data, size, &pickle, &why), pickle, why);
  why.clear();
  check("npy's reason", parse_ARRAY_NPY(data, size, &npy, &why), npy, why);
  write_bytes("walk.pkl", data, size);
  why.clear();
  const int status = read_ARRAY_FILE("walk.pkl", &file, &why);
  check("file's reason", status, file, why);
  const FRAME_ARRAY &same = size > 0 && data[0] == 0x93 ? npy : pickle;
  if ((status == 0) != (same.frames > 0) || file.pixels != same.pixels)
    mismatch("the file as its bytes", status, same.frames, (long)file.pixels.size());
  if (status != 0 || file.frames > 4) return 0;
  BIT32IMAGE *mask = create_BIT32IMAGE((uint16_t)file.w, (uint16_t)file.h);
  if (!mask) return 0;
  for (int f = 0; f < file.frames; ++f) {
    if (!mask_of_ARRAY_FRAME(&file, f, mask)) mismatch("a frame's mask", f, file.frames, 0);
    const int used = mask->w - 32 * (mask->l - 1);
    for (int y = 0; y < mask->h && used < 32; ++y)
      if (mask->bits[(size_t)y * mask->l + mask->l - 1] >> used) mismatch("padding bits", y, 0, f);
  }
  free_BIT32IMAGE(mask);
  return 0;
}
