#include "ambulo.h"
