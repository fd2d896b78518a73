/*
 * Implements the recording source class. The host's configure and create callbacks, and each
 * FakeSource method, append a line to Calls(); Tick also files its seconds in TickSeconds(). The
 * create callback builds a FakeSource from the item's data element and keeps both that element and
 * its parent item, whose keys steer each call. Calls, TickSeconds and FakeTexture are
 * function-local statics shared by every test in the process, so a test calls Reset before
 * Register and before its runs.
 */
#include "FakeSources.h"

#include <cstdio>

namespace fakes {

const wchar_t* const kClassName = L"FakeOverlay";

namespace {

std::string NameOf(XElement* element) {
    return hostkit::ToUtf8(element->GetName());
}

std::string Number(float value) {
    char text[32];
    // %g drops trailing zeros, so 10.0 prints as 10 and 2.5 as 2.5, which keeps the recorded
    // render lines short and exact to compare.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

class FakeSource : public ImageSource {
public:
    explicit FakeSource(XElement* dataIn) : data(dataIn), item(dataIn->GetParent()) {}
    ~FakeSource() override { Calls().push_back("destroy " + NameOf(item)); }

    void Tick(float seconds) override {
        Calls().push_back("tick " + NameOf(item));
        TickSeconds().push_back(seconds);
        ++frames;
        // Only the first frame writes cx, so a cx the host sets on the item later is not
        // overwritten.
        if (frames == 1 && data->HasItem(L"fitCx")) {
            item->SetInt(L"cx", data->GetInt(L"fitCx"));
        }
    }
    void Render(const Vect2& pos, const Vect2& size) override {
        Calls().push_back("render " + NameOf(item) + " " + Number(pos.x) + " " + Number(pos.y) + " " +
                          Number(size.x) + " " + Number(size.y));
        // frames counts the ticks so far, so with "draw": 1 only a Render after the first Tick
        // draws. Drawing also needs both GS and the texture the test set.
        if (frames <= data->GetInt(L"draw", 0) && GS && FakeTexture()) {
            GS->DrawSprite(FakeTexture(), 0xFFFFFFFFu, pos.x, pos.y, pos.x + size.x, pos.y + size.y);
        }
    }
    Vect2 GetSize() const override {
        return Vect2(data->GetFloat(L"naturalW", 0.0f), data->GetFloat(L"naturalH", 0.0f));
    }
    void Start() override { Calls().push_back("start " + NameOf(item)); }
    void Stop() override { Calls().push_back("stop " + NameOf(item)); }

private:
    XElement* data;
    XElement* item;
    int frames = 0;
};

ImageSource* CreateFake(XElement* data) {
    // The call is recorded before the noSource check, so a create that returns null still shows as
    // "create <item>".
    Calls().push_back("create " + NameOf(data->GetParent()));
    if (data->GetParent()->HasItem(L"noSource")) {
        return nullptr;
    }
    return new FakeSource(data);
}

bool ConfigureFake(XElement* item, bool creating) {
    Calls().push_back("configure " + NameOf(item) + " " + (creating ? "1" : "0"));
    // A refusal returns before the data element is touched, so a refused item gets no "configured"
    // key and no data element made for it.
    if (item->HasItem(L"refuseConfigure")) {
        return false;
    }
    XElement* data = item->GetElement(L"data");
    if (!data) {
        data = item->CreateElement(L"data");
    }
    data->SetInt(L"configured", 1);
    return true;
}

} // namespace

std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
}

std::vector<float>& TickSeconds() {
    static std::vector<float> seconds;
    return seconds;
}

void Reset() {
    Calls().clear();
    TickSeconds().clear();
    // Only forgets the texture; the test that made it deletes it.
    FakeTexture() = nullptr;
}

void Register(hostkit::HostApplication& app) {
    app.AddSourceClass(kClassName, L"Fake overlay", &CreateFake, &ConfigureFake);
}

Texture*& FakeTexture() {
    static Texture* texture = nullptr;
    return texture;
}

} // namespace fakes
