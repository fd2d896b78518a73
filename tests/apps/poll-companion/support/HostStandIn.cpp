// Stands in for the host process in the companion's lifetime tests: runs until its standard
// input ends, so the test decides when "the host" goes by closing the pipe.
#include <cstdio>

int main() {
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
}
