#include "OutputStuff.h"
