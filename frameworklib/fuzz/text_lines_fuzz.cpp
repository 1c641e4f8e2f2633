// Arbitrary bytes as a text-line file, split into lines and every line into fields: each line and each
// field lies within the file's bytes and holds no line end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frameworklib/app/utilities.h"
#include "frameworklib/fuzz/sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::fs::path file = fuzz::InputFile("text_lines_fuzz", "lines.txt");
    fuzz::WriteInput(file, data, size);
    TextLines lines;
    lines.Load(file.string());
    if (static_cast<size_t>(lines.lineCount()) > size) __builtin_trap();
    std::array<const char*, 8> fields{};
    for (int32_t i = 0; i < lines.lineCount(); ++i) {
        if (std::strchr(lines.line(i), '\n') != nullptr) __builtin_trap();
        const int32_t n = lines.SplitLine(
            i, size > 0 ? std::string_view(reinterpret_cast<const char*>(data), 1) : ",", fields);
        if (n < 0 || n > static_cast<int32_t>(fields.size())) __builtin_trap();
        for (int32_t k = 0; k < n; ++k)
            if (fields[static_cast<size_t>(k)] == nullptr || *fields[static_cast<size_t>(k)] == '\0')
                __builtin_trap();
    }
    return 0;
}
