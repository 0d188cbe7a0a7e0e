#pragma once
// The canvas the verbs draw PNG pictures on: cairo's when the build has it, else the own raster.
#ifdef VARNOK_HAVE_CAIRO
#include "plot/CairoCanvas.h"
#else
#include "plot/RasterCanvas.h"
#endif

namespace Varnok {

#ifdef VARNOK_HAVE_CAIRO
using PngCanvas = CairoCanvas;
#else
using PngCanvas = RasterCanvas;
#endif

} // namespace Varnok
