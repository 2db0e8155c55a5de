#pragma once
// The support library: errors, pixel buffers, threads, text conversion, files.

#include "libutil/BlockPool.h"
#include "libutil/DetachedWork.h"
#include "libutil/Exceptions.h"
#include "libutil/Executor.h"
#include "libutil/FileHandling.h"
#include "libutil/ImageData.h"
#include "libutil/MemoryBlock.h"
#include "libutil/PixelFormat.h"
#include "libutil/PowerOfTwo.h"
#include "libutil/ServerTimeouts.h"
#include "libutil/StringConversion.h"
#include "libutil/Thread.h"
#include "libutil/Translate.h"
#include "libutil/UrlAccess.h"
#include "libutil/UrlForDisplay.h"
#include "libutil/time_strings.h"
