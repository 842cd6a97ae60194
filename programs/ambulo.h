/* ambulo — the window program: a walk shown view by view while it is
 * segmented and followed, its gait cycle enrolled or classified. */
#ifndef AMBULO_AMBULO_H
#define AMBULO_AMBULO_H

/* The program: returns 0 at the normal end of the run, -1 when it could not
 * go on; other failures end the process from inside. */
int SDL_main(int argc, char **argv);

#endif
