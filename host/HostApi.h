#pragma once
// Everything a plugin compiles against: the host's operations and the globals the host sets
// before it calls LoadPlugin.
#include "APIInterface.h"
#include "Alloc.h"
#include "Export.h"
#include "Graphics.h"
#include "ImageSource.h"
#include "Log.h"
#include "Math.h"
#include "Scene.h"
#include "String.h"
#include "XElement.h"

extern HOSTAPI APIInterface* API;
extern HOSTAPI Alloc* MainAllocator;
extern HOSTAPI GraphicsSystem* GS;

// Prepares the host's colour control for the module with that instance handle.
HOSTAPI void InitColorControl(void* moduleInstance);
