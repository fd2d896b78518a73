#pragma once
#include "Export.h"

class ImageSource;
class Scene;
class XElement;

// The host's create callback: a new source over its settings element, or null.
typedef ImageSource* (*CreateImageSourceProc)(XElement* data);
// The host's configure callback, called with a scene item's element (creating: the user just added it).
typedef bool (*ConfigureImageSourceProc)(XElement* element, bool creating);

class HOSTAPI APIInterface {
public:
    virtual ~APIInterface();
    virtual bool AddSourceClass(const wchar_t* className, const wchar_t* displayName, CreateImageSourceProc create,
                                ConfigureImageSourceProc configure) = 0;
    // The current scene, or null.
    virtual Scene* GetCurrentScene() = 0;
};
