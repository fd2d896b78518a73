#pragma once
#include "Export.h"

class XElement;

class HOSTAPI SceneItem {
public:
    virtual ~SceneItem();
    virtual XElement* GetElement() const = 0;
    // The item takes over its element's cx and cy.
    virtual void Update() = 0;
};

class HOSTAPI Scene {
public:
    virtual ~Scene();
    // Called right before items are looked up and changed.
    virtual bool BeforeItemUpdate() = 0;
    // The item of that name, or null.
    virtual SceneItem* GetSceneItem(const wchar_t* name) = 0;
};
