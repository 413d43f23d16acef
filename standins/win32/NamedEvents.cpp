#include "Win32Kernel.h"
