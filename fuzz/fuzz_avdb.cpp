/* The database reader over arbitrary bytes: every input is written as
 * "avdb.bin" and classified against one small query signature. Whatever the
 * file holds, the scan must end without a fault (it exits only when the file
 * cannot be opened, which never happens here). */
#include <cstdint>

#include "avdb.h"
#include "fuzz_input.h"

namespace {

GS16IMAGE *query;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  enter_scratch_dir();
  query = create_GS16IMAGE(24, 16);
  for (int i = 0; i < 24 * 16; ++i) query->gs[i] = (Sint16)(i * 97 - 9000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  write_bytes("avdb.bin", data, size);
  const Sint16 id = classify_AVDB_ITEM(query, 12, 8);
  (void)id;
  return 0;
}
