// Loading .pShader files: which texts make a shader and where the file is looked for.
#include "hostkit/HostKit.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using hostkit::CpuGraphicsSystem;

// One shader file body, and whether loading it must give a shader.
struct ShaderText {
    const char* name;
    // A std::string, so the Binary case can hold a zero byte: the 14 bytes of the program line
    // plus a zero byte and a 0x01 byte make the 16 given.
    std::string text;
    bool loads;
};

void PrintTo(const ShaderText& c, std::ostream* os) { *os << c.name; }

class PixelShaderFile : public ::testing::TestWithParam<ShaderText> {};

// Writes the text to a fresh folder and loads it through a wide path made from the folder's UTF-8
// path; the unique_ptr deletes any shader that is made.
TEST_P(PixelShaderFile, LoadsOnlyWellFormedPrograms) {
    TempDir dir;
    TempDir::Write(dir.Path() / "s.pShader", GetParam().text);
    CpuGraphicsSystem gs(1, 1);
    const std::wstring path = hostkit::FromUtf8(dir.File("s.pShader"));
    std::unique_ptr<Shader> shader(gs.CreatePixelShaderFromFile(path.c_str()));
    EXPECT_EQ(shader != nullptr, GetParam().loads);
}

// The three parameters colorkey needs, as index, type and name; the cases show indices may be any
// from 0 to 255 in any order, but each name must appear exactly once with its type, and plain
// takes none.
const std::string kKeyParams = "param 2 color keyColor\nparam 3 float similarity\nparam 4 float blend\n";

// Accepted: # comments, blank lines, CRLF endings, leading spaces and a UTF-8 byte order mark;
// refused, among others: an unknown statement, a second program line, stray bytes after the text,
// and a file about 70 KB long even though all but its first line is one comment.
INSTANTIATE_TEST_SUITE_P(
    Texts, PixelShaderFile,
    ::testing::Values(
        ShaderText{"ColorKey", "program colorkey\n" + kKeyParams, true},
        ShaderText{"CommentsBlankLinesAndCrLf", "# key\r\n\r\n  program colorkey # the program\r\n" + kKeyParams, true},
        ShaderText{"OtherIndices", "program colorkey\nparam 9 float blend\nparam 0 color keyColor\nparam 255 float similarity\n",
                   true},
        ShaderText{"Plain", "program plain\n", true},
        ShaderText{"ByteOrderMark", "\xEF\xBB\xBFprogram plain\n", true},
        ShaderText{"Empty", "", false},
        ShaderText{"CommentsOnly", "# nothing\n", false},
        ShaderText{"UnknownProgram", "program sepia\n", false},
        ShaderText{"TwoPrograms", "program plain\nprogram colorkey\n" + kKeyParams, false},
        ShaderText{"ProgramWithoutName", "program\n", false},
        ShaderText{"MissingParameter", "program colorkey\nparam 2 color keyColor\nparam 3 float similarity\n", false},
        ShaderText{"DuplicateIndex", "program colorkey\n" + kKeyParams + "param 4 float extra\n", false},
        ShaderText{"DuplicateName", "program colorkey\n" + kKeyParams + "param 5 float blend\n", false},
        ShaderText{"UnusedParameter", "program colorkey\n" + kKeyParams + "param 5 float gamma\n", false},
        ShaderText{"ParameterOfPlain", "program plain\nparam 2 color keyColor\n", false},
        ShaderText{"WrongType", "program colorkey\nparam 2 float keyColor\nparam 3 float similarity\nparam 4 float blend\n",
                   false},
        ShaderText{"UnknownType", "program colorkey\nparam 2 colour keyColor\nparam 3 float similarity\nparam 4 float blend\n",
                   false},
        ShaderText{"IndexTooLarge", "program colorkey\nparam 256 color keyColor\nparam 3 float similarity\nparam 4 float blend\n",
                   false},
        ShaderText{"IndexNotANumber", "program colorkey\nparam x color keyColor\nparam 3 float similarity\nparam 4 float blend\n",
                   false},
        ShaderText{"MissingWords", "program colorkey\nparam 2 color\nparam 3 float similarity\nparam 4 float blend\n", false},
        ShaderText{"UnknownStatement", "program plain\nsample linear\n", false},
        ShaderText{"Binary", std::string("program plain\n\0\x01", 16), false},
        ShaderText{"TooLarge", "program plain\n" + std::string(70000, '#'), false}),
    [](const ::testing::TestParamInfo<ShaderText>& info) { return std::string(info.param.name); });

// Runs a test with the temporary folder as the current directory.
class CurrentDirectory {
public:
    // previous is taken in the initialiser list, before the body changes directory, so the
    // destructor can return to it.
    explicit CurrentDirectory(const std::filesystem::path& path) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~CurrentDirectory() { std::filesystem::current_path(previous); }

private:
    std::filesystem::path previous;
};

TEST(PixelShaderFileLookup, RelativePathsWithEitherSeparatorFromTheCurrentDirectory) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "shaders");
    TempDir::Write(dir.Path() / "shaders" / "Key.pShader", "program colorkey\n" + kKeyParams);
    TempDir::Write(dir.Path() / std::filesystem::u8path("\xE7\x9D\x80.pShader"), "program plain\n");
    // Declared after dir, so it is destroyed first and the old directory is current again before
    // dir is destroyed.
    CurrentDirectory here(dir.Path());
    CpuGraphicsSystem gs(1, 1);
    std::unique_ptr<Shader> backslash(gs.CreatePixelShaderFromFile(L"shaders\\Key.pShader"));
    std::unique_ptr<Shader> slash(gs.CreatePixelShaderFromFile(L"shaders/Key.pShader"));
    std::unique_ptr<Shader> nonAscii(gs.CreatePixelShaderFromFile(L"\u7740.pShader"));
    EXPECT_NE(backslash, nullptr);
    EXPECT_NE(slash, nullptr);
    EXPECT_NE(nonAscii, nullptr);
    // Failures come back as null: a missing file, a folder, an empty path and a null pointer.
    EXPECT_EQ(gs.CreatePixelShaderFromFile(L"shaders\\Missing.pShader"), nullptr);
    EXPECT_EQ(gs.CreatePixelShaderFromFile(L"shaders"), nullptr); // a folder
    EXPECT_EQ(gs.CreatePixelShaderFromFile(L""), nullptr);
    EXPECT_EQ(gs.CreatePixelShaderFromFile(nullptr), nullptr);
}

// Resolved from the directory the tests run in, where the shipped shaders folder must be; the file
// must declare parameters 2, 3 and 4.
TEST(PixelShaderFileLookup, TheShippedColourKeyFileLoads) {
    CpuGraphicsSystem gs(1, 1);
    std::unique_ptr<Shader> shader(gs.CreatePixelShaderFromFile(L"shaders\\ColorKey_RGB.pShader"));
    ASSERT_NE(shader, nullptr);
    for (unsigned int index : {2u, 3u, 4u}) {
        EXPECT_NE(shader->GetParameter(index), nullptr) << index;
    }
}

} // namespace
