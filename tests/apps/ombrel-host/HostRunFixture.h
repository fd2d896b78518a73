#pragma once
// Runs the staged ombrel-host as a child process from a scratch folder of the test's own, and
// reads back what it wrote.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct Png {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // top row first

    // 0xRRGGBBAA, for readable failure messages.
    std::uint32_t At(int x, int y) const;
};

// The PNG's pixels; empty (0 x 0) if it can't be read.
Png LoadPng(const fs::path& path);

std::string ReadFile(const fs::path& path);

// A new GUID text, upper-case in braces, different for every call and every process.
std::string NewGuidText();

class HostRunTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The test's own staged tree: program, HostApi, plugin, shader; no companion.
    static fs::path Stage();
    static fs::path HostProgram();
    // A stand-in plugin built beside the tests: "FakePluginLogging" and so on.
    static fs::path FakePlugin(const std::string& name);

    // Runs ombrel-host with the scratch folder as the directory it starts from.
    ChildResult RunHost(const std::vector<std::string>& args);
    fs::path Write(const std::string& name, const std::string& bytes);
    fs::path Scratch() const { return scratch; }

private:
    fs::path scratch;
};
