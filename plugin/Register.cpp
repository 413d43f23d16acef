#include "LBitmap.h"
