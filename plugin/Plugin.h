#pragma once
#include "host/HostApi.h"

// The two exported functions the host calls, and the callbacks it receives at registration.
extern "C" bool LoadPlugin();
extern "C" void UnloadPlugin();

ImageSource* CreateBitmapSource(XElement* data);
bool ConfigureBitmapSource(XElement* element, bool creating);

// The module's instance handle, stored at process attach.
extern void* moduleInstance;
