#include "libutil/UrlAccess.h"
