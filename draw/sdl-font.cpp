#include "sdl-font.h"
