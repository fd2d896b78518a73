#include "companion/FrameChannel.h"

#include "os/Os.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

namespace framechannel {

std::size_t BlockNameUnits(std::size_t sceneTextUnits) { return kBlockPrefixUnits + sceneTextUnits + 1; }

void WriteBlockName(const wchar_t* sceneText, std::size_t sceneTextUnits, wchar_t* out) {
    std::memcpy(out, kBlockPrefix, kBlockPrefixUnits * sizeof(wchar_t));
    if (sceneTextUnits > 0)
        std::memcpy(out + kBlockPrefixUnits, sceneText, sceneTextUnits * sizeof(wchar_t));
    out[kBlockPrefixUnits + sceneTextUnits] = L'\0';
}

int FormatCommandLine(std::uint32_t processId, const char* sceneText, char* out, std::size_t capacity) {
    return std::snprintf(out, capacity, "%s %d %s", kCommandLineMode, static_cast<int>(processId), sceneText);
}

int FormatHeader(std::int32_t sequence, std::int32_t width, std::int32_t height, char* out, std::size_t capacity) {
    return std::snprintf(out, capacity, "%d|0|%d|%d|0|0", static_cast<int>(sequence), static_cast<int>(width),
                         static_cast<int>(height));
}

bool WriteFrame(void* block, const PixelView& frame, std::int32_t sequence) {
    const FrameArea whole{0, 0, frame.width, frame.height};
    return WriteFrameAreas(block, frame, sequence, &whole, 1);
}

bool WriteFrameAreas(void* block, const PixelView& frame, std::int32_t sequence, const FrameArea* areas,
                     std::size_t count) {
    if (block == nullptr || frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0 ||
        frame.stride < static_cast<std::size_t>(frame.width) * 4 ||
        static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height) * 4 > kPixelAreaSize ||
        (areas == nullptr && count != 0))
        return false;
    auto* pixels = static_cast<unsigned char*>(block) + kPixelOffset;
    const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * 4;
    for (std::size_t i = 0; i < count; ++i) {
        const int x0 = areas[i].x0 < 0 ? 0 : areas[i].x0;
        const int y0 = areas[i].y0 < 0 ? 0 : areas[i].y0;
        const int x1 = areas[i].x1 > frame.width ? frame.width : areas[i].x1;
        const int y1 = areas[i].y1 > frame.height ? frame.height : areas[i].y1;
        if (x0 >= x1)
            continue;
        const std::size_t offset = static_cast<std::size_t>(x0) * 4;
        const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * 4;
        // Bottom row first: the host draws the texture's first row at the bottom.
        for (int row = y0; row < y1; ++row)
            std::memcpy(pixels + static_cast<std::size_t>(frame.height - 1 - row) * rowBytes + offset,
                        frame.pixels + static_cast<std::size_t>(row) * frame.stride + offset, bytes);
    }
    // The whole header area is written, so nothing of a longer header before stays behind the NUL.
    char header[kHeaderSize] = {};
    FormatHeader(sequence, frame.width, frame.height, header, sizeof header);
    // The pixels must be in place before the header that announces them.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::memcpy(static_cast<unsigned char*>(block) + kHeaderOffset, header, kHeaderSize);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return true;
}

namespace {

constexpr std::size_t kMaxFields = 16;
constexpr std::size_t kMinFields = 6;
constexpr int kMinTextUnits = 6;

struct Field {
    const char* begin;
    const char* end;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Blanks, an optional sign, then digits up to the first other byte; no digits reads as 0.
// Values beyond the 32-bit range saturate.
std::int32_t ReadNumber(const Field& field) {
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    const char* p = field.begin;
    while (p < field.end && IsBlank(*p))
        ++p;
    bool negative = false;
    if (p < field.end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::int64_t value = 0;
    for (; p < field.end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > kLimit)
            value = kLimit; // keeps going through the digits without overflowing
    }
    if (negative)
        return static_cast<std::int32_t>(-value); // -2^31 at the most
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

} // namespace

FrameHeader ParseFrameHeader(const char (&header)[kHeaderSize]) {
    FrameHeader parsed;
    const void* nul = std::memchr(header, 0, kHeaderSize);
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - header) : kHeaderSize;

    int units;
    if (nul != nullptr) {
        units = os::AnsiTextLength(header);
    } else {
        // No NUL: the text is the whole header, ended here rather than by whatever follows it.
        char terminated[kHeaderSize + 1];
        std::memcpy(terminated, header, kHeaderSize);
        terminated[kHeaderSize] = '\0';
        units = os::AnsiTextLength(terminated);
    }
    parsed.lengthOk = units >= kMinTextUnits;
    if (!parsed.lengthOk)
        return parsed;

    // Fields are the runs between '|'; empty runs make no field. The first 16 are held, all count.
    Field fields[kMaxFields];
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < length) {
        if (header[i] == '|') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < length && header[i] != '|')
            ++i;
        if (count < kMaxFields)
            fields[count] = Field{header + start, header + i};
        ++count;
    }
    parsed.taken = count >= kMinFields;
    if (!parsed.taken)
        return parsed;
    parsed.sequence = ReadNumber(fields[0]);
    parsed.width = ReadNumber(fields[2]);
    parsed.height = ReadNumber(fields[3]);
    return parsed;
}


} // namespace framechannel
