// The stand-in application: registered classes, scenes and their items, and the host globals.
#include "hostkit/HostKit.h"

#include <gtest/gtest.h>

namespace {

using hostkit::ConfigTree;
using hostkit::HostApplication;
using hostkit::HostScene;

// Stub callbacks whose addresses the registry must hand back unchanged.
ImageSource* CreateNothing(XElement*) { return nullptr; }
bool ConfigureNothing(XElement*, bool) { return true; }

// Only the first registration is kept: a repeated class name, a null name and a null create
// function are all refused. Lookup goes by the class name, not the display name, and a null name
// finds nothing.
TEST(HostApplication, KeepsRegisteredClasses) {
    HostApplication app;
    EXPECT_TRUE(app.AddSourceClass(L"QueltaOmbrel\u6E90\u63D2\u4EF6", L"QueltaOmbrel", CreateNothing, ConfigureNothing));
    EXPECT_FALSE(app.AddSourceClass(L"QueltaOmbrel\u6E90\u63D2\u4EF6", L"again", CreateNothing, nullptr));
    EXPECT_FALSE(app.AddSourceClass(nullptr, L"x", CreateNothing, nullptr));
    EXPECT_FALSE(app.AddSourceClass(L"NoCreate", L"x", nullptr, nullptr));
    ASSERT_EQ(app.SourceClasses().size(), 1u);
    const hostkit::SourceClass* found = app.FindClass(L"QueltaOmbrel\u6E90\u63D2\u4EF6");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->displayName, L"QueltaOmbrel");
    EXPECT_EQ(found->create, &CreateNothing);
    EXPECT_EQ(found->configure, &ConfigureNothing);
    EXPECT_EQ(app.FindClass(L"QueltaOmbrel"), nullptr);
    EXPECT_EQ(app.FindClass(nullptr), nullptr);
}

// The first scene added becomes current without a call to SetCurrentScene, and adding the second
// does not replace it. SetCurrentScene accepts null. The expected count of 4 matches the four
// GetCurrentScene calls made in this test.
TEST(HostApplication, FirstSceneBecomesCurrent) {
    ConfigTree tree;
    HostApplication app;
    EXPECT_EQ(app.GetCurrentScene(), nullptr);
    HostScene* first = app.AddScene(tree.Root()->CreateElement(L"first"));
    HostScene* second = app.AddScene(tree.Root()->CreateElement(L"second"));
    EXPECT_EQ(app.GetCurrentScene(), first);
    app.SetCurrentScene(second);
    EXPECT_EQ(app.GetCurrentScene(), second);
    app.SetCurrentScene(nullptr);
    EXPECT_EQ(app.GetCurrentScene(), nullptr);
    EXPECT_EQ(app.GetCurrentSceneCount(), 4);
    EXPECT_STREQ(second->GetElement()->GetName(), L"second");
}

TEST(HostScene, ItemsAreTheSceneElementsChildren) {
    ConfigTree tree;
    XElement* sceneElement = tree.Root()->CreateElement(L"scene");
    XElement* item = sceneElement->CreateElement(L"Poll \u6E90");
    item->SetInt(L"x", 10);
    item->SetInt(L"y", 20);
    item->SetInt(L"cx", 640);
    item->SetInt(L"cy", 360);
    // Each child element of the scene element is an item, looked up by the child's exact name. Its
    // position comes from the integers x and y, and its size from cx and cy.
    HostScene scene(sceneElement);

    EXPECT_TRUE(scene.BeforeItemUpdate());
    EXPECT_EQ(scene.BeforeItemUpdateCount(), 1);
    SceneItem* found = scene.GetSceneItem(L"Poll \u6E90");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, scene.GetSceneItem(L"Poll \u6E90")); // the same item every time
    EXPECT_EQ(found->GetElement(), item);
    EXPECT_EQ(scene.GetSceneItem(L"Other"), nullptr);
    EXPECT_EQ(scene.GetSceneItem(nullptr), nullptr);

    hostkit::HostSceneItem* hostItem = scene.Item(L"Poll \u6E90");
    EXPECT_EQ(hostItem, found);
    EXPECT_EQ(hostItem->Position().x, 10.0f);
    EXPECT_EQ(hostItem->Position().y, 20.0f);
    EXPECT_EQ(hostItem->Size().x, 640.0f);

    // Values read when the item is made are kept in the item. Changing the element has no effect
    // until Update(), which also picks up cy stored as a float.
    item->SetInt(L"cx", 800);
    item->SetFloat(L"cy", 450.5f);
    EXPECT_EQ(hostItem->Size().x, 640.0f); // not yet taken over
    found->Update();
    EXPECT_EQ(hostItem->Size().x, 800.0f);
    EXPECT_EQ(hostItem->Size().y, 450.5f);
    EXPECT_EQ(hostItem->UpdateCount(), 1);
}

TEST(HostScene, SceneWithoutElementHasNoItems) {
    HostScene scene(nullptr);
    EXPECT_EQ(scene.GetSceneItem(L"any"), nullptr);
}

TEST(HostGlobals, StartEmptyAndColourControlRecordsItsCaller) {
    // Nothing shown here sets these globals, so they are still null.
    EXPECT_EQ(API, nullptr);
    EXPECT_EQ(MainAllocator, nullptr);
    EXPECT_EQ(GS, nullptr);
    // The init count is read first because it keeps counting across the whole process.
    // InitColorControl stores whatever pointer it is given, null included.
    const int before = hostkit::ColorControlInitCount();
    int module = 0;
    InitColorControl(&module);
    EXPECT_EQ(hostkit::ColorControlInitCount(), before + 1);
    EXPECT_EQ(hostkit::ColorControlInstance(), &module);
    InitColorControl(nullptr);
    EXPECT_EQ(hostkit::ColorControlInstance(), nullptr);
}

// Only the pure operation is given: every other slot keeps the host's default.
class MinimalSource : public ImageSource {
public:
    void Render(const Vect2&, const Vect2&) override {}
    Vect2 GetSize() const override { return Vect2(4, 3); }
};

// Each default getter returns false and leaves its output untouched, so f keeps its 5. Vect2 *=
// multiplies component by component: (2,3) times (4,0.5) gives (8,1.5).
TEST(ImageSource, DefaultsDoNothingAndReportNoValue) {
    std::unique_ptr<ImageSource> source(new MinimalSource);
    source->Preprocess();
    source->Tick(0.016f);
    source->UpdateSettings();
    source->Start();
    source->Stop();
    source->SetFloat(L"a", 1.0f);
    float f = 5.0f;
    int i = 5;
    String s;
    EXPECT_FALSE(source->GetFloat(L"a", f));
    EXPECT_FALSE(source->GetInt(L"a", i));
    EXPECT_FALSE(source->GetString(L"a", s));
    EXPECT_EQ(f, 5.0f);
    EXPECT_EQ(source->GetSize().x, 4.0f);
    Vect2 v(2, 3);
    v *= Vect2(4, 0.5f);
    EXPECT_EQ(v.x, 8.0f);
    EXPECT_EQ(v.y, 1.5f);
}

} // namespace
