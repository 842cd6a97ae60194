#include "sdl-2dgfx.h"
