/*
 * Provides the shared helpers for the ombrel-host end-to-end tests: reading files, decoding PNGs
 * to RGBA bytes, making GUID-shaped text, and the HostRunTest fixture. SetUp gives each test a
 * fresh scratch folder under the build's test-scratch tree and checks that the staged host program
 * exists. Write puts input files into that folder. RunHost then runs the host as a child process
 * there and normalizes line ends in what it printed. TearDown deletes the folder only when the
 * test passed, so a failing run keeps its files.
 */
#include "HostRunFixture.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include "stb/stb_image.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

std::uint32_t Png::At(int x, int y) const {
    // Coordinates outside the image give 0, which reads as transparent black in a failure message.
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return 0;
    }
    // Rows are width * 4 bytes, so in a 10-wide image, (3, 2) starts at byte (2 * 10 + 3) * 4 =
    // 92. The cast to size_t comes before the multiply so large images don't overflow int.
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    // R, G, B and A are packed from high byte to low, so opaque red reads 0xFF0000FF.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Png LoadPng(const fs::path& path) {
    Png png;
    const std::string bytes = ReadFile(path);
    int channels = 0;
    // The final 4 makes stb convert whatever channel count the file has to RGBA; channels receives
    // the file's own count.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &png.width, &png.height, &channels, 4);
    if (!pixels) {
        // The sizes are zeroed so that a failed decode always reads as 0 x 0 with empty rgba.
        png.width = png.height = 0;
        return png;
    }
    // stb's width * height * 4 bytes are copied and its buffer is freed, so the Png owns its
    // pixels.
    png.rgba.assign(pixels, pixels + static_cast<std::size_t>(png.width) * png.height * 4);
    stbi_image_free(pixels);
    return png;
}

std::string NewGuidText() {
    // The process-wide counter goes into the seed, so two calls in the same clock tick still seed
    // differently.
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           counter++);
    const std::uint64_t a = random(), b = random();
    char text[64];
    // Lays out 8-4-4-4-12 hex digits from a's three parts, b's top 16 bits and b's low 48 bits.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

void HostRunTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterized test names contain '/', which would otherwise create nested folders.
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
        if (c == '/') {
            c = '-';
        }
    }
    // The tests run in the build's bin folder.
    scratch = (fs::absolute("../test-scratch/ombrel-host") / (name + "-" + NewGuidText().substr(1, 8))).lexically_normal();
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // An ASSERT in SetUp stops the test before its body when the host isn't staged, and prints the
    // path it looked for.
    ASSERT_TRUE(fs::exists(HostProgram())) << HostProgram();
}

void HostRunTest::TearDown() {
    if (!HasFailure()) {
        // The error_code overload keeps a failed delete from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }
}

fs::path HostRunTest::Stage() {
    return fs::absolute("../test-stage/ombrel-host").lexically_normal();
}

fs::path HostRunTest::HostProgram() {
#if defined(_WIN32)
    return Stage() / "ombrel-host.exe";
#else
    return Stage() / "ombrel-host";
#endif
}

fs::path HostRunTest::FakePlugin(const std::string& name) {
#if defined(_WIN32)
    // Resolved against the current directory, the bin folder the tests run in, not against the
    // scratch folder.
    return fs::absolute(name + ".dll");
#else
    return fs::absolute(name + ".so");
#endif
}

namespace {

// Windows writes text streams with CR LF; the tests compare lines alike on both platforms.
std::string WithoutCarriageReturns(const std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped, and a lone CR is kept: "a\r\nb\r" becomes
        // "a\nb\r".
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            lines.push_back(text[i]);
        }
    }
    return lines;
}

} // namespace

ChildResult HostRunTest::RunHost(const std::vector<std::string>& args) {
    ChildResult result = RunChild(HostProgram(), args, scratch, scratch);
    result.out = WithoutCarriageReturns(result.out);
    result.err = WithoutCarriageReturns(result.err);
    return result;
}

fs::path HostRunTest::Write(const std::string& name, const std::string& bytes) {
    // u8path makes a UTF-8 name map to the same file on Windows as elsewhere.
    const fs::path path = scratch / fs::u8path(name);
    std::ofstream out(path, std::ios::binary);
    // Binary mode writes the bytes unchanged; the stream closes on return, so the file is complete
    // before RunHost reads it.
    out << bytes;
    return path;
}
