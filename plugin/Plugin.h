#pragma once
#include "host/HostApi.h"

// The module's only exports. Windows names them in Ombrel.def; on Linux everything is built
// hidden and these two alone are made visible (the version script keeps the rest local).
#if defined(_WIN32)
#  define OMBREL_EXPORT
#else
#  define OMBREL_EXPORT __attribute__((visibility("default")))
#endif

// The two exported functions the host calls, and the callbacks it receives at registration.
extern "C" OMBREL_EXPORT bool LoadPlugin();
extern "C" OMBREL_EXPORT void UnloadPlugin();

ImageSource* CreateBitmapSource(XElement* data);
bool ConfigureBitmapSource(XElement* element, bool creating);

// The module's instance handle, stored at process attach.
extern void* moduleInstance;
