// Saves the two versions of the large collection over the path given, one after the other and
// again (the version given first), the way ombrel-host saves its collection (ConfigTree::SaveFile), until it is killed.
// Gives up by itself after two minutes, so a test that died leaves nothing running for long.
#include "LargeCollection.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[2]) != "0" && std::string(argv[2]) != "1")) {
        std::fprintf(stderr, "usage: fault-collection-saver <collection file> <first version: 0 or 1>\n");
        return 2;
    }
    const int first = argv[2][0] - '0';
    const std::unique_ptr<hostkit::ConfigTree> versions[] = {LargeCollection(first), LargeCollection(1 - first)};
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < giveUp) {
        for (const auto& tree : versions) {
            std::string error;
            // A failed save (on Windows: somebody reading the file) leaves the old one; go on.
            if (!tree->SaveFile(argv[1], error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
            }
        }
    }
    return 0;
}
