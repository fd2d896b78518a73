// The hook tests use to make file steps fail, shared by both backends of DurableFile.
#include "platform/DurableFile.h"

namespace pollcompanion::platform {

namespace {

std::function<bool(FileStep, const std::filesystem::path&)>& Hook() {
    static std::function<bool(FileStep, const std::filesystem::path&)> hook;
    return hook;
}

} // namespace

void SetFileFaultsForTests(std::function<bool(FileStep, const std::filesystem::path&)> hook) { Hook() = std::move(hook); }

bool FileFaultInjected(FileStep step, const std::filesystem::path& path, std::string& error) {
    if (Hook() && Hook()(step, path)) {
        error = "injected fault";
        return true;
    }
    return false;
}

} // namespace pollcompanion::platform
