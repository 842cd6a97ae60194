/* pixel_kernels — which kernel sets this processor runs, and the best of
 * them, decided once. */
#include "pixel_kernels.h"

#include <cstdlib>

#include "kernels_internal.h"

namespace {

struct KernelSets {
  const PIXEL_KERNELS *sets[3];
  int count;
};

/* Asked once: the processor's units, and AMBULO_NO_AVX2 in the environment. */
KernelSets find_kernel_sets() {
  KernelSets k{{&kPlainKernels, nullptr, nullptr}, 1};
#if AMBULO_KERNELS_X86
  k.sets[k.count++] = &kSse2Kernels; /* every x86-64 processor has SSE2 */
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && !getenv("AMBULO_NO_AVX2"))
    k.sets[k.count++] = &kAvx2Kernels;
#endif
  return k;
}

const KernelSets &kernel_sets() {
  static const KernelSets sets = find_kernel_sets();
  return sets;
}

}  // namespace

const PIXEL_KERNELS *pixel_kernels(void) {
  const KernelSets &k = kernel_sets();
  return k.sets[k.count - 1];
}

const PIXEL_KERNELS *const *pixel_kernel_sets(int *count) {
  const KernelSets &k = kernel_sets();
  *count = k.count;
  return k.sets;
}
