#include "kernels/Kernels.h"
