#include "source/OmbrelImageSource.h"

#include <cmath>

namespace {

// The scale the user gave the item against the last fitted frame size. A scale of 0 or below is
// the user's too (a collapsed or mirrored item) and is kept; only a scale that is no number (a
// stored frame size of 0, a NaN) is unusable, and that axis is fitted afresh.
float AxisRatio(float displayed, float fitted) {
    const float ratio = displayed / fitted;
    return std::isfinite(ratio) ? ratio : 1.0f;
}

// Whether the scaled size survives the conversion to int.
bool FitsInt(float value) {
    return value >= -2147483648.0f && value < 2147483648.0f;
}

void LogValue(const wchar_t* label, int value) {
    String line(label);
    line << value;
    Log(line.Array());
}

} // namespace

void FitSceneItem(XElement* item, int width, int height) {
    if (width > 0 && height > 0) {
        const float cx = item->GetFloat(L"cx", 32.0f);
        const float cy = item->GetFloat(L"cy", 32.0f);
        const float orix = item->GetFloat(L"orix", cx);
        const float oriy = item->GetFloat(L"oriy", cy);

        Vect2 size(static_cast<float>(width), static_cast<float>(height));
        size *= Vect2(AxisRatio(cx, orix), AxisRatio(cy, oriy));
        // A scaled size beyond the int range falls back to the frame size on that axis.
        const int newCx = FitsInt(size.x) ? static_cast<int>(size.x) : width;
        const int newCy = FitsInt(size.y) ? static_cast<int>(size.y) : height;

        item->SetInt(L"cx", newCx);
        item->SetInt(L"cy", newCy);
        item->SetInt(L"orix", width);
        item->SetInt(L"oriy", height);
    }

    LogValue(L"Width: ", width);
    LogValue(L"Height: ", height);
    LogValue(L"cx: ", item->GetInt(L"cx", 0));
    LogValue(L"cy: ", item->GetInt(L"cy", 0));
}
