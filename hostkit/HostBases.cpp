// The host's base classes keep their destructors here, so their virtual tables live in HostApi.
#include "host/HostApi.h"

APIInterface::~APIInterface() = default;
Alloc::~Alloc() = default;
Texture::~Texture() = default;
Shader::~Shader() = default;
GraphicsSystem::~GraphicsSystem() = default;
ImageSource::~ImageSource() = default;
SceneItem::~SceneItem() = default;
Scene::~Scene() = default;
