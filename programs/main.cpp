/* Process entry: SDL 1.2 on this platform has no entry wrapper of its own,
 * so main hands the command line to the program. */
#include "ambulo.h"

int main(int argc, char **argv) { return SDL_main(argc, argv); }
