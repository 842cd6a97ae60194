#include "videowrapper.h"
