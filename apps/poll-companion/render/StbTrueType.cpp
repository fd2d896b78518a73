// The one place the font rasteriser's implementation is compiled.
#define STB_TRUETYPE_IMPLEMENTATION
#include "stb/stb_truetype.h"
