#include "cca.h"
