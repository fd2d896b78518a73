/*
 * Draws the picture that a scene's shared frame channel delivers, either plainly or through a
 * colour-key shader, and keeps the scene item's size in step with it. Settings are read from the
 * settings element into fields, and the scene element above it supplies the channel's key and the
 * companion to launch. Each Tick polls the image. A change in frame size refits the item element
 * and asks the host's current scene to update that item. Render then draws whatever texture the
 * image holds.
 */
#include "source/OmbrelImageSource.h"

#include "companion/CompanionLauncher.h"
#include "companion/GuidKey.h"

#include <cmath>
#include <cstdint>

namespace {

// Frame sizes come from a header the companion writes: clamp rather than convert out of range.
int TruncateToInt(float value) {
    // NaN matches none of the comparisons below, so it is caught first and becomes 0.
    if (std::isnan(value)) {
        return 0;
    }
    // 2^31 is the first float past INT32_MAX, which a float cannot hold exactly. For example, 3e9
    // clamps to INT32_MAX, while -1.5 truncates toward zero to -1.
    if (value >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (value < -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int>(value);
}

} // namespace

// Only image and data are set here; the other fields rely on the zero fill done by the create
// callback until UpdateSettings fills them.
OmbrelImageSource::OmbrelImageSource(XElement* settings) : image(), data(settings) {
    UpdateSettings();
    colorKeyShader = GS->CreatePixelShaderFromFile(L"shaders\\ColorKey_RGB.pShader");
    if (SceneElementOf(data) == nullptr) {
        AppWarning(L"OmbrelImageSource: the settings element has no scene element two levels above it; "
                   L"the overlay gets no frames and starts no companion");
    }
    Log(L"Using bitmap image");
}

OmbrelImageSource::~OmbrelImageSource() {
    // colorKeyShader may be null when the shader file did not load, and deleting null does
    // nothing.
    delete colorKeyShader;
    colorKeyShader = nullptr;
}

// Runs after the destructor when the host deletes the source, returning the storage to the
// allocator it came from.
void OmbrelImageSource::operator delete(void* storage) noexcept {
    MainAllocator->Free(storage);
}

void OmbrelImageSource::operator delete(void* storage, void* place) noexcept {
    // Only reached if construction failed; the storage stays with whoever took it.
    (void)storage;
    (void)place;
}

void OmbrelImageSource::UpdateSettings() {
    if (XElement* scene = SceneElementOf(data)) {
        image.SetPath(EnsureGuidKey(scene, L"sceneGuid"));
    }

    // A negative stored value wraps to a huge unsigned number and is clamped too. For example, -5
    // becomes 4294967291, which is then set to 100.
    opacity = static_cast<std::uint32_t>(data->GetInt(L"opacity", 100));
    if (opacity > 100) {
        opacity = 100;
    }
    // The default of -1 becomes 0xFFFFFFFF, which is white in the low 24 bits.
    color = static_cast<std::uint32_t>(data->GetInt(L"color", -1));
    useColorKey = data->GetInt(L"useColorKey", 0) != 0;
    keyColor = static_cast<std::uint32_t>(data->GetInt(L"keyColor", -1));
    keySimilarity = static_cast<std::uint32_t>(data->GetInt(L"keySimilarity", 10));
    keyBlend = static_cast<std::uint32_t>(data->GetInt(L"keyBlend", 0));
}

void OmbrelImageSource::Tick(float seconds) {
    // fullSize is read around image.Tick so that only a change caused by this tick triggers a
    // refit.
    const Vect2 before = image.fullSize;
    image.Tick(seconds);
    const Vect2 after = image.fullSize;
    // Written as a negated equality so that a NaN on either side counts as a change.
    if (!(after.x != before.x || after.y != before.y)) {
        return;
    }

    // The item element is the parent of the settings element, and FitSceneItem rewrites its cx,
    // cy, orix and oriy.
    XElement* itemElement = data->GetParent();
    if (itemElement == nullptr) {
        return;
    }
    FitSceneItem(itemElement, TruncateToInt(after.x), TruncateToInt(after.y));

    if (API == nullptr) {
        return;
    }
    Scene* scene = API->GetCurrentScene();
    if (scene == nullptr) {
        return;
    }
    scene->BeforeItemUpdate();
    // The current scene is looked up again instead of reusing the pointer from before
    // BeforeItemUpdate, and it is null-checked once more.
    scene = API->GetCurrentScene();
    if (scene == nullptr) {
        return;
    }
    if (SceneItem* item = scene->GetSceneItem(itemElement->GetName())) {
        item->Update();
    }
}

void OmbrelImageSource::Render(const Vect2& pos, const Vect2& size) {
    Texture* texture = image.texture;
    if (texture == nullptr) {
        return;
    }

    // Both paths put the texture's first row at the bottom: companions store their pictures
    // bottom row first, so the picture shows upright whichever path is chosen.
    const float x1 = pos.x;
    const float y1 = pos.y + size.y;
    const float x2 = pos.x + size.x;
    const float y2 = pos.y;

    if (!useColorKey || colorKeyShader == nullptr) {
        // This path forces full alpha and ignores opacity.
        GS->DrawSprite(texture, color | 0xFF000000u, x1, y1, x2, y2);
        return;
    }

    Shader* previous = GS->GetPixelShader();
    // The percentage is mapped to 0-255 with integer division. For example, an opacity of 50 gives
    // 12750 / 100 = 127.
    const std::uint32_t alpha = (opacity * 255u) / 100u;
    const std::uint32_t spriteColor = (alpha << 24) | (color & 0xFFFFFFu);
    GS->SetPixelShader(colorKeyShader);
    colorKeyShader->SetColor(colorKeyShader->GetParameter(2), keyColor);
    // Similarity and blend are stored as percentages and passed as fractions. For example, the
    // default similarity of 10 becomes 0.1.
    colorKeyShader->SetFloat(colorKeyShader->GetParameter(3), static_cast<float>(keySimilarity) * 0.01f);
    colorKeyShader->SetFloat(colorKeyShader->GetParameter(4), static_cast<float>(keyBlend) * 0.01f);
    GS->DrawSprite(texture, spriteColor, x1, y1, x2, y2);
    // The shader that was bound before is restored so that other sources draw with it.
    GS->SetPixelShader(previous);
}

Vect2 OmbrelImageSource::GetSize() const {
    // This is the same size that Tick watches, so the host sees a new frame size from the first
    // tick that reports it.
    return image.fullSize;
}

// Gives the settings element and the scene element their keys, then starts the companion for the
// scene's key, just as the configure callback does.
void OmbrelImageSource::Start() {
    EnsureGuidKey(data, L"guid");
    if (XElement* scene = SceneElementOf(data)) {
        LaunchCompanion(EnsureGuidKey(scene, L"sceneGuid"));
    }
}

void OmbrelImageSource::Stop() {}
