// The picture record, its blits and the three loaders.
#pragma once

#include "app/images/image.h"
#include "app/images/jpeg.h"
#include "app/images/j2k.h"
#ifndef _WIN32
#include "app/images/bmp.h"
#endif
