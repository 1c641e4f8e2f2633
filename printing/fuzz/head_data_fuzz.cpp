// Arbitrary job descriptions and raster lines as a RIP sends them: the job set-up takes the description
// (every field from the bytes), and when it accepts the job, the line (the rest of the bytes, in a ring
// slot of the job's line size) goes through every pass of the mode's row conversion with random pass
// masks. Nothing may crash, divide by zero or read or write outside the line, the mask or the row.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "printing/engine/head_data.h"
#include "printing/engine/job_setup.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    template <typename T>
    T Take() {
        T value{};
        const size_t n = size < sizeof(T) ? size : sizeof(T);
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const int model = in.Take<uint8_t>() % 15;
    const bool dual = in.Take<uint8_t>() & 1;
    printmode::PrintModeLists lists(model);
    lists.Build({model, dual, (model & 1) != 0, 1 + in.Take<uint8_t>() % 8}, {});
    printjob::JobSettings s;
    s.model = model;
    s.dualCmyk = dual;
    s.printWidth = in.Take<uint16_t>() % 4000;
    s.banks = 1 + in.Take<uint8_t>() % 8;
    s.activeNozzles = 1 + in.Take<uint16_t>() % 2558;
    s.shadedPassSize = in.Take<int16_t>();
    s.smartBidiOffset = in.Take<uint16_t>() % 700;
    for (int& colour : s.rowColour) colour = in.Take<uint8_t>() % 25;
    printjob::JobRequest r;
    if (in.Take<uint8_t>() & 1 && !lists.Listed().empty()) {
        // A listed mode, so that the conversion is reached.
        const auto& m = lists.Table()[lists.Listed()[in.Take<uint8_t>() % lists.Listed().size()]];
        r.xResolution = m.xResolution, r.yResolution = m.yResolution, r.passes = m.passes;
        r.levelsIndex = m.levelsIndex, r.hq = m.hq, r.direction = in.Take<uint8_t>() % 3;
        r.width = in.Take<uint16_t>() % 2000;
        r.bitsPerPixel = in.Take<uint8_t>() & 1 ? 4 : 2;
    } else {
        r.xResolution = in.Take<int32_t>(), r.yResolution = in.Take<int32_t>(), r.passes = in.Take<int32_t>();
        r.levelsIndex = in.Take<int32_t>(), r.hq = in.Take<int32_t>(), r.direction = in.Take<int32_t>();
        r.width = in.Take<int32_t>();
        r.bitsPerPixel = in.Take<uint8_t>() & 1 ? 4 : 2;
    }
    r.height = in.Take<int32_t>();
    r.testFlags = in.Take<int32_t>();
    for (int32_t& level : r.levels) level = in.Take<uint8_t>() % 5;
    printjob::JobGeometry g;
    int subCode = 0;
    if (!printjob::SetUpJob(r, s, lists, g, subCode)) return 0;
    const printjob::Conversion conversion(g);
    std::vector<uint8_t> line(static_cast<size_t>(g.bytesPerLine), 0);
    std::memcpy(line.data(), in.data, in.size < line.size() ? in.size : line.size());
    std::vector<uint8_t> mask(static_cast<size_t>(g.maskLineBytes));
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = line.empty() ? 0 : line[i % line.size()];
    std::vector<uint8_t> row(conversion.RowBytes());
    for (int p = 0; p < g.passes; ++p)
        for (int table = 0; table < 2; ++table) conversion.ConvertRow(line, mask, p, table, row);
    return 0;
}
