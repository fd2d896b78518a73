/*
 * Checks ProgressMeter's drawing on a temporary file and ProgressText's wording. Output is
 * captured by flushing, rewinding and reading the file back.
 */
#include "apps/ombrel-host/ProgressMeter.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Everything written to the stream so far.
std::string Written(std::FILE* file) {
    // The flush pushes the meter's buffered output into the file before the rewind and read.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

TEST(ProgressMeter, AShorterLineBlanksWhatTheLongerOneLeftAndClearLeavesAnEmptyLine) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        ombrelhost::ProgressMeter meter(file, true);
        meter.Show("frame 10/300");
        meter.Show("frame 9");
        meter.Clear();
        meter.Clear();
    }
    // "frame 9" is 5 characters shorter than "frame 10/300", so 5 spaces blank the rest. The first
    // Clear writes CR, 7 spaces and CR; the second writes nothing.
    EXPECT_EQ(Written(file), "\rframe 10/300\rframe 9     \rframe 9\r       \r");
    std::fclose(file);
}

TEST(ProgressMeter, DrawsNothingWhenOff) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        ombrelhost::ProgressMeter meter(file, false);
        meter.Show("frame 1/2");
        meter.Clear();
    }
    EXPECT_EQ(Written(file), "");
    std::fclose(file);
}

TEST(ProgressMeter, TextCountsFramesSourcesAndTextures) {
    // Singular for a count of 1, plural for 0 and 2.
    EXPECT_EQ(ombrelhost::ProgressText(12, 300, 1, 2), "frame 12/300  1 source  2 textures");
    EXPECT_EQ(ombrelhost::ProgressText(1, 1, 0, 1), "frame 1/1  0 sources  1 texture");
}

} // namespace
