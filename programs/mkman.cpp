/* mkman — writes a program's manual page from its help (help.h).
 *
 *   mkman PROGRAM FILE      PROGRAM: ambulo, ambulo-eval or ambulo-train
 */
#include <cstdio>
#include <cstring>

#include "help.h"

int main(int argc, char **argv) {
  const PROGRAM_HELP *pages[] = {&AMBULO_HELP, &AMBULO_EVAL_HELP, &AMBULO_TRAIN_HELP};
  if (argc != 3) {
    fputs("usage: mkman PROGRAM FILE\n", stderr);
    return 2;
  }
  for (const PROGRAM_HELP *h : pages) {
    if (strcmp(h->name, argv[1]) != 0) continue;
    FILE *out = fopen(argv[2], "w");
    if (!out) {
      perror(argv[2]);
      return 1;
    }
    write_man(h, out);
    if (fclose(out) != 0) {
      perror(argv[2]);
      return 1;
    }
    return 0;
  }
  fprintf(stderr, "mkman: no program \"%s\"\n", argv[1]);
  return 2;
}
