#pragma once
// How the stand-in plugins export their entry points, as the real module does.
#if defined(_WIN32)
#  define FAKE_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#  define FAKE_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif
