/*
 * Turns the text of a .pShader file into a PixelProgram, or fails with a reason. ParsePixelProgram
 * resets the output and drops a UTF-8 byte order mark. It then reads the text line by line:
 * anything after '#' is dropped, the rest is split on whitespace, and each non-empty line must be
 * a program or a param statement. Once the whole text is read, the declared parameters are checked
 * in both directions against the fixed list for the chosen kind: kColorKeyParams for colorkey,
 * nothing for plain. ParseIndex reads the param statement's index field.
 */
#include "hostkit/PixelProgram.h"

#include <sstream>

namespace hostkit {
namespace {

// One parameter that a program kind reads: the name it must be declared under and the type it must
// have.
struct Expected {
    const char* name;
    ShaderParamType type;
};

const Expected kColorKeyParams[] = {
    {"keyColor", ShaderParamType::Color},
    {"similarity", ShaderParamType::Float},
    {"blend", ShaderParamType::Float},
};

// Accepts one to three ASCII digits with a value of at most 255, so "007" gives 7 while "256",
// "-1" and "+5" fail. Capping the length at three keeps value from overflowing before the range
// check. On failure, index is left untouched.
bool ParseIndex(const std::string& text, unsigned int& index) {
    if (text.empty() || text.size() > 3) {
        return false;
    }
    unsigned int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned int>(c - '0');
    }
    if (value > 255) {
        return false;
    }
    index = value;
    return true;
}

} // namespace

bool ParsePixelProgram(const std::string& text, PixelProgram& program, std::string& reason) {
    // Reset first, so a failed parse never keeps params from an earlier call, and kind starts as
    // Plain.
    program = PixelProgram();
    // A NUL byte anywhere rejects the whole text before any line is read.
    if (text.find('\0') != std::string::npos) {
        reason = "not a text file";
        return false;
    }
    std::string body = text;
    // compare clamps to the string's length, so texts shorter than three bytes are simply compared
    // as they are and kept.
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        body.erase(0, 3);
    }
    bool haveProgram = false;
    std::istringstream lines(body);
    std::string line;
    int lineNumber = 0;
    // getline splits on '\n' only, so a '\r' from CRLF stays at the end of the line; the
    // whitespace split below drops it.
    while (std::getline(lines, line)) {
        ++lineNumber;
        // A comment can start anywhere on a line, so "param 0 float blend # note" still gives four
        // tokens.
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string word; words >> word;) {
            tokens.push_back(word);
        }
        if (tokens.empty()) {
            continue;
        }
        // lineNumber counts every line, blank and comment lines included, so messages match the
        // file's own numbering.
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (tokens[0] == "program") {
            if (tokens.size() != 2) {
                reason = where + "expected: program <name>";
                return false;
            }
            // A second program statement is refused even when it names the same kind.
            if (haveProgram) {
                reason = where + "a second program";
                return false;
            }
            if (tokens[1] == "plain") {
                program.kind = PixelProgram::Kind::Plain;
            } else if (tokens[1] == "colorkey") {
                program.kind = PixelProgram::Kind::ColorKey;
            } else {
                reason = where + "unknown program '" + tokens[1] + "'";
                return false;
            }
            haveProgram = true;
        } else if (tokens[0] == "param") {
            ShaderParam param{0, ShaderParamType::Float, {}};
            // The token count is tested first, so tokens[1] to tokens[3] exist whenever ParseIndex
            // and the checks below read them.
            if (tokens.size() != 4 || !ParseIndex(tokens[1], param.index)) {
                reason = where + "expected: param <index 0-255> <float|color> <name>";
                return false;
            }
            if (tokens[2] == "float") {
                param.type = ShaderParamType::Float;
            } else if (tokens[2] == "color") {
                param.type = ShaderParamType::Color;
            } else {
                reason = where + "unknown parameter type '" + tokens[2] + "'";
                return false;
            }
            param.name = tokens[3];
            // Both the index and the name must be new within the file; each parameter is compared
            // with all those kept so far.
            for (const ShaderParam& other : program.params) {
                if (other.index == param.index) {
                    reason = where + "parameter index " + tokens[1] + " declared twice";
                    return false;
                }
                if (other.name == param.name) {
                    reason = where + "parameter '" + param.name + "' declared twice";
                    return false;
                }
            }
            program.params.push_back(param);
        } else {
            reason = where + "unknown statement '" + tokens[0] + "'";
            return false;
        }
    }
    if (!haveProgram) {
        reason = "no program";
        return false;
    }
    // Every declared parameter must be one the program reads, and every one it reads declared.
    std::size_t expectedCount = 0;
    // For plain, expected stays null and expectedCount zero, so any declared parameter is refused
    // below and no parameter is required.
    const Expected* expected = nullptr;
    if (program.kind == PixelProgram::Kind::ColorKey) {
        expected = kColorKeyParams;
        expectedCount = sizeof kColorKeyParams / sizeof kColorKeyParams[0];
    }
    // First direction: each declared name must be an expected one with the same type, so a
    // colorkey "blend" declared as color fails with the wrong-type reason.
    for (const ShaderParam& param : program.params) {
        bool known = false;
        for (std::size_t i = 0; i < expectedCount; ++i) {
            if (param.name == expected[i].name) {
                if (param.type != expected[i].type) {
                    // Errors found after reading carry no "line N:" prefix, because a parameter's
                    // line is not kept.
                    reason = "parameter '" + param.name + "' has the wrong type";
                    return false;
                }
                known = true;
            }
        }
        if (!known) {
            reason = "parameter '" + param.name + "' is not used by the program";
            return false;
        }
    }
    // Second direction: since declared names are unique and all known by now, this only fails when
    // fewer than three parameters were declared for colorkey.
    for (std::size_t i = 0; i < expectedCount; ++i) {
        bool found = false;
        for (const ShaderParam& param : program.params) {
            found = found || param.name == expected[i].name;
        }
        if (!found) {
            reason = std::string("missing parameter '") + expected[i].name + "'";
            return false;
        }
    }
    return true;
}

} // namespace hostkit
