#include "avdb.h"
