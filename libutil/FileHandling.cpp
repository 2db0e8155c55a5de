#include "libutil/FileHandling.h"
