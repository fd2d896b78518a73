#pragma once
// A source class that records what the host does with it, driven by keys of its item and data:
//   item "refuseConfigure": the configure callback returns false
//   item "noSource":        the create callback returns null
//   data "naturalW"/"naturalH": what GetSize reports
//   data "fitCx":           the first Tick writes this cx into the item, as the plugin's fitting does
//   data "draw":            Render draws FakeTexture() over the rectangle, on frames up to this count
#include "hostkit/HostKit.h"

#include <string>
#include <vector>

namespace fakes {

extern const wchar_t* const kClassName;

// Every call, in order: "configure Poll 1", "create Poll", "start Poll", "tick Poll",
// "render Poll 10 20 30 40", "stop Poll", "destroy Poll".
std::vector<std::string>& Calls();
// The seconds each Tick was given, in order.
std::vector<float>& TickSeconds();
void Reset();

// Registers the fake class with the application.
void Register(hostkit::HostApplication& app);

// The texture drawing sources use; made by the test on its canvas.
Texture*& FakeTexture();

} // namespace fakes
