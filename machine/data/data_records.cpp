/*
 * Converts jobs, ink usage, counters, machine info, environment readings and head data between
 * structs and fixed-size byte records. The larger records each have one generic lambda listing
 * offset, wire type and member; Serialize and Parse run that same list, so a changed offset moves
 * both directions together. Records that carry a raw copy write it back first and lay their fields
 * over it, so bytes without a field survive a round trip. Older job and counter layouts are read
 * by their own parsers into the present structs and are not written here.
 */
#include "machine/data/data_records.h"

#include <algorithm>
#include <string>
#include <utility>

#include "machine/data/record_bytes.h"

using machinedata::RecordReader;
using machinedata::RecordWriter;

namespace {

// The ink entries follow headGap, which fills bytes 222 and 223.
constexpr size_t kJobInks = 224;

// A layout is written once as its list of fields and walked with a RecordWriter, which puts each field,
// or a RecordReader, which takes it; `Wire` is the field's type in the record.
template <typename Wire, typename T>
void Field(RecordWriter& w, size_t at, const T& value) {
    // The value is converted to Wire here, so a member wider than its wire type must hold a value
    // that fits.
    w.Put<Wire>(at, value);
}
template <typename Wire, typename T>
void Field(const RecordReader& r, size_t at, T& value) {
    // The reverse conversion. Wire is named at each call and T deduced, so a member can be wider
    // than its stored form, as with the old 16-bit error codes.
    value = r.Get<Wire>(at);
}
// Overload resolution on the first argument picks writing or reading, which lets one field list
// serve both.
void TextField(RecordWriter& w, size_t at, size_t width, const std::string& text) {
    w.Text(at, width, text);
}
void TextField(const RecordReader& r, size_t at, size_t width, std::string& text) {
    text = r.Text(at, width);
}

template <class Io, class Ink>
void InkFields(Io& io, size_t at, Ink& ink) {
    // Offsets are relative to the entry. The last float ends at 60, the stride of the ink loop, so
    // entry 1 starts at 224 + 60 = 284 and its toPrint lies at 336.
    TextField(io, at, 32, ink.name);
    TextField(io, at + 32, 16, ink.partNumber);
    Field<uint8_t>(io, at + 48, ink.color);
    Field<uint8_t>(io, at + 49, ink.soft);
    Field<uint8_t>(io, at + 50, ink.normal);
    Field<uint8_t>(io, at + 51, ink.strong);
    Field<float>(io, at + 52, ink.toPrint);
    Field<float>(io, at + 56, ink.toClean);
}

// An ink entry of the older layouts: name, colour, three cleaning counts, then the two volumes.
JobInkEntry GetOldInk(const RecordReader& r, size_t at, size_t nameSize) {
    // The entry takes nameSize + 12 bytes: 32 with a 20-byte name, 44 with a 32-byte one. These
    // layouts hold no part number, so that member keeps its default.
    JobInkEntry ink;
    ink.name = r.Text(at, nameSize);
    ink.color = r.Get<uint8_t>(at + nameSize);
    ink.soft = r.Get<uint8_t>(at + nameSize + 1);
    ink.normal = r.Get<uint8_t>(at + nameSize + 2);
    ink.strong = r.Get<uint8_t>(at + nameSize + 3);
    ink.toPrint = r.Get<float>(at + nameSize + 4);
    ink.toClean = r.Get<float>(at + nameSize + 8);
    return ink;
}

// Direction, the four sizes of a job and its start and end, where each layout keeps them.
template <class Io, class Job>
void JobHeadFields(Io& io, Job& job, size_t direction, size_t sizes, size_t times) {
    // The offsets are parameters because the layouts place this block differently: the sizes take
    // 16 bytes and the two times another 16. Job is deduced as const when writing and as mutable
    // when reading.
    Field<uint8_t>(io, direction, job.direction);
    Field<int32_t>(io, sizes, job.printMode);
    Field<int32_t>(io, sizes + 4, job.width);
    Field<int32_t>(io, sizes + 8, job.requestedLength);
    Field<int32_t>(io, sizes + 12, job.printedLength);
    Field<int64_t>(io, times, job.startTime);
    Field<int64_t>(io, times + 8, job.endTime);
}

// A print job record of the present layout.
constexpr auto kJobFields = [](auto& io, auto& job) {
    TextField(io, 0, 128, job.name);
    TextField(io, 128, 31, job.user);
    JobHeadFields(io, job, 159, 160, 176);
    TextField(io, 192, 30, job.media);
    Field<int16_t>(io, 222, job.headGap);
    for (size_t i = 0; i < PrintJobRecord::kInkCount; ++i)
        InkFields(io, kJobInks + i * JobInkEntry::kSize, job.inks[i]);
    Field<uint8_t>(io, 704, job.status);
    Field<uint8_t>(io, 705, job.inkCount);
    Field<uint8_t>(io, 706, job.reserved);
    Field<uint8_t>(io, 707, job.activeRows);
    Field<uint16_t>(io, 708, job.foldDetected);
    Field<uint16_t>(io, 710, job.pauseCounter);
    Field<int32_t>(io, 712, job.pauseTime);
    Field<int32_t>(io, 716, job.errorCode);
    Field<int32_t>(io, 720, job.errorSub1);
    Field<int32_t>(io, 724, job.errorSub2);
    Field<int32_t>(io, 728, job.firstEvent);
    Field<int32_t>(io, 732, job.eventCount);
    TextField(io, 736, 16, job.order);
    TextField(io, 752, 40, job.uuid);
    Field<uint8_t>(io, 792, job.firingPresent);
    Field<uint8_t>(io, 793, job.fireDensity);
    Field<uint8_t>(io, 794, job.firePulses);
    // From here the 16-bit fields sit at odd offsets, packed without padding, so a plainly aligned
    // struct could not be laid over these bytes. The last field ends at 801; the rest of the 1024
    // bytes stays zero when written and is ignored when read.
    Field<uint16_t>(io, 795, job.shadedSize);
    Field<uint16_t>(io, 797, job.fireCount);
    Field<uint16_t>(io, 799, job.fireDistance);
};

// An ink usage record.
constexpr auto kInkUsageFields = [](auto& io, auto& ink) {
    TextField(io, 0, 32, ink.name);
    Field<uint8_t>(io, 32, ink.color);
    Field<uint8_t>(io, 33, ink.channel);
    // Bytes 34 to 67 belong to no field: they are written as zeros and not looked at when parsing.
    Field<int32_t>(io, 68, ink.firstSeen);
    Field<int32_t>(io, 72, ink.lastSeen);
    Field<uint32_t>(io, 76, ink.soft);
    Field<uint32_t>(io, 80, ink.normal);
    Field<uint32_t>(io, 84, ink.strong);
    Field<double>(io, 88, ink.total);
};

// The machine counters; the bytes between the fields are kept as read.
constexpr auto kCounterFields = [](auto& io, auto& c) {
    Field<int32_t>(io, 0, c.powerCycles);
    Field<int32_t>(io, 4, c.powerOnTime);
    Field<int32_t>(io, 8, c.carriageScans);
    Field<double>(io, 16, c.scannedLength);
    Field<int32_t>(io, 24, c.cappingMotions);
    Field<double>(io, 32, c.printedMetres);
    Field<double>(io, 40, c.printedSquareMetres);
    // Bytes 48 to 2095 have no member here and live on only in the record's raw copy.
    Field<float>(io, 2096, c.meterCounter);
    for (size_t i = 0; i < c.inkPressure.size(); ++i) Field<uint32_t>(io, 2100 + 4 * i, c.inkPressure[i]);
};

// A head record; the bytes between the fields are kept as read.
constexpr auto kHeadFields = [](auto& io, auto& head) {
    // The fields between serialText and inkText2 end at 56, so bytes 56 to 91 come from the raw
    // copy alone.
    Field<int32_t>(io, 0, head.serial);
    Field<int32_t>(io, 4, head.firstSeen);
    Field<int32_t>(io, 8, head.lastSeen);
    TextField(io, 12, HeadRecord::kInkTextSize, head.inkText);
    TextField(io, 44, HeadRecord::kSerialTextSize, head.serialText);
    Field<uint8_t>(io, 54, head.listed);
    Field<uint8_t>(io, 55, head.compatible);
    TextField(io, 92, HeadRecord::kInkTextSize, head.inkText2);
};

// A record's fields written into `out`, which holds its other bytes (zeros, or those kept from reading it),
// and read from `bytes` into `record`.
template <class Record, class Fields>
void WriteFields(const Record& record, std::span<uint8_t> out, Fields fields) {
    // Touches only the listed fields, so the caller must have filled the rest of `out` beforehand.
    RecordWriter w(out.data(), out.size());
    fields(w, record);
}
template <class Record, class Fields>
Record ReadFields(std::span<const uint8_t> bytes, Record record, Fields fields) {
    // The record comes in by value, so a caller can hand over one whose raw bytes are already
    // filled; members the list does not name pass through unchanged.
    const RecordReader r(bytes.data(), bytes.size());
    fields(r, record);
    return record;
}

}  // namespace

void PrintJobRecord::Serialize(std::span<uint8_t, kSize> out) const {
    // Clears what the caller's buffer held, since the bytes after the last field would otherwise
    // reach the record.
    std::fill(out.begin(), out.end(), 0);
    WriteFields(*this, out, kJobFields);
}

PrintJobRecord PrintJobRecord::Parse(std::span<const uint8_t, kSize> bytes) {
    return ReadFields(bytes, PrintJobRecord{}, kJobFields);
}
// Eight entries of 60 bytes: 224 + 480 = 704, where the status byte follows. Changing the ink
// count or entry size would shift every later offset, and this stops the build first.
static_assert(224 + PrintJobRecord::kInkCount * JobInkEntry::kSize == 704);
static_assert(PrintJobRecord::kSize == 1024);

// Members this layout lacks, such as media, headGap, the pause data, order and uuid, keep the
// defaults of a fresh PrintJobRecord.
PrintJobRecord oldjobs::ParseVersion2(std::span<const uint8_t, kVersion2Size> bytes) {
    const RecordReader r(bytes.data(), bytes.size());
    PrintJobRecord job;
    job.name = r.Text(0, 82);
    job.user = r.Text(82, 23);
    JobHeadFields(r, job, 105, 108, 128);
    // Entries are 32 bytes apart: the last starts at 144 + 7 * 32 = 368 and ends at 400, where
    // foldDetected begins.
    for (size_t i = 0; i < PrintJobRecord::kInkCount; ++i) job.inks[i] = GetOldInk(r, 144 + i * 32, 20);
    job.foldDetected = r.Get<uint8_t>(400);
    job.status = r.Get<uint8_t>(401);
    job.errorCode = r.Get<int16_t>(402);
    job.errorSub1 = r.Get<int16_t>(404);
    job.errorSub2 = r.Get<int16_t>(406);
    job.inkCount = r.Get<uint8_t>(440);
    job.reserved = r.Get<uint8_t>(441);
    job.activeRows = r.Get<uint8_t>(442);
    return job;
}

PrintJobRecord oldjobs::ParseVersion34(std::span<const uint8_t, kVersion34Size> bytes, int version) {
    const RecordReader r(bytes.data(), bytes.size());
    PrintJobRecord job;
    job.name = r.Text(0, 128);
    job.user = r.Text(128, 31);
    JobHeadFields(r, job, 159, 160, 176);
    for (size_t i = 0; i < PrintJobRecord::kInkCount; ++i) job.inks[i] = GetOldInk(r, 192 + i * 44, 32);
    job.status = r.Get<uint8_t>(544);
    job.inkCount = r.Get<uint8_t>(545);
    job.reserved = r.Get<uint8_t>(546);
    job.activeRows = r.Get<uint8_t>(547);
    job.foldDetected = r.Get<uint8_t>(548);
    // For version 3 these bytes are not interpreted and the pause members keep their defaults;
    // everything else is at the same offset in both versions.
    if (version >= 4) {
        job.pauseCounter = r.Get<uint8_t>(549);
        job.pauseTime = r.Get<int32_t>(552);
    }
    job.errorCode = r.Get<int32_t>(556);
    job.errorSub1 = r.Get<int32_t>(560);
    job.errorSub2 = r.Get<int32_t>(564);
    return job;
}
static_assert(192 + PrintJobRecord::kInkCount * 44 == 544);

void InkUsageRecord::Serialize(std::span<uint8_t, kSize> out) const {
    std::fill(out.begin(), out.end(), 0);
    WriteFields(*this, out, kInkUsageFields);
}

InkUsageRecord InkUsageRecord::Parse(std::span<const uint8_t, kSize> bytes) {
    return ReadFields(bytes, InkUsageRecord{}, kInkUsageFields);
}
static_assert(88 + 8 == InkUsageRecord::kSize);

void MachineCounters::Serialize(std::span<uint8_t, kSize> out) const {
    // The raw copy must come before the fields. In the other order the bytes as once read would
    // overwrite counters changed since. It also means an edit in raw at a field's offset has no
    // effect.
    std::copy(raw.begin(), raw.end(), out.begin());
    WriteFields(*this, out, kCounterFields);
}

MachineCounters MachineCounters::Parse(std::span<const uint8_t, kSize> bytes) {
    MachineCounters c;
    // Keeps the whole record, field bytes included, before the members are read from the same
    // input.
    std::copy(bytes.begin(), bytes.end(), c.raw.begin());
    return ReadFields(bytes, std::move(c), kCounterFields);
}
// Four pressures of 4 bytes and 12 trailing bytes give 2128. The field list loops over the array's
// own size, so resizing that array means revisiting this sum.
static_assert(2100 + 4 * 4 + 12 == MachineCounters::kSize);

MachineCounters MachineCounters::ParseLegacy(std::span<const uint8_t, kLegacySize> bytes) {
    constexpr double kScanLength = 1200;  // millimetres a scan of the old counters stood for
    const RecordReader r(bytes.data(), bytes.size());
    MachineCounters c;
    c.powerCycles = r.Get<int32_t>(0);
    c.powerOnTime = r.Get<int32_t>(4);
    c.carriageScans = r.Get<int32_t>(40);
    // The old record holds no length, so it is derived: 10 scans give 12000 mm. The product is
    // computed in double and cannot overflow an integer.
    c.scannedLength = c.carriageScans * kScanLength;
    c.cappingMotions = r.Get<int32_t>(48);
    c.printedMetres = r.Get<float>(56);
    c.printedSquareMetres = r.Get<float>(60);
    // The meter counter, ink pressures and raw bytes keep their defaults, because nothing in the
    // old record is mapped to them.
    return c;
}

void MachineInfo::Serialize(std::span<uint8_t, kSize> out) const {
    std::fill(out.begin(), out.end(), 0);
    RecordWriter w(out.data(), out.size());
    // These offsets are repeated in Parse rather than shared through a field list, so a change
    // must be made in both.
    w.Text(0, 16, manufacturingId);
    w.Put<int32_t>(16, installationDate);
    w.Text(20, 16, orderNumber);
}

MachineInfo MachineInfo::Parse(std::span<const uint8_t, kSize> bytes) {
    const RecordReader r(bytes.data(), bytes.size());
    // The braces fill the members by position, so the order here has to follow their declaration.
    return {r.Text(0, 16), r.Get<int32_t>(16), r.Text(20, 16)};
}
static_assert(20 + 16 == MachineInfo::kSize);

void EnvLogSample::Serialize(std::span<uint8_t, kSize> out) const {
    std::fill(out.begin(), out.end(), 0);
    RecordWriter w(out.data(), out.size());
    w.Put<int32_t>(0, time);
    w.Put<uint8_t>(4, first);
    w.Put<uint8_t>(5, second);
}

EnvLogSample EnvLogSample::Parse(std::span<const uint8_t, kSize> bytes) {
    const RecordReader r(bytes.data(), bytes.size());
    // Positional as well: time, then the two one-byte readings.
    return {r.Get<int32_t>(0), r.Get<uint8_t>(4), r.Get<uint8_t>(5)};
}

void EnvLogDay::Serialize(std::span<uint8_t, kSize> out) const {
    // No clearing is needed: the day and the slots cover the record completely, as the assertion
    // below checks.
    RecordWriter w(out.data(), out.size());
    w.Put<int32_t>(0, day);
    for (int i = 0; i < kSlots; ++i) {
        // Each slot is a pair of bytes after the 4-byte day; slot 3 lands at 10 and 11.
        w.Put<uint8_t>(4 + 2 * i, readings[i][0]);
        w.Put<uint8_t>(5 + 2 * i, readings[i][1]);
    }
}
static_assert(4 + 2 * EnvLogDay::kSlots == EnvLogDay::kSize);

void HeadRecord::Serialize(std::span<uint8_t, kSize> out) const {
    // As with the counters, the kept bytes go first so that the current members win.
    std::copy(raw.begin(), raw.end(), out.begin());
    WriteFields(*this, out, kHeadFields);
}

HeadRecord HeadRecord::Parse(std::span<const uint8_t, kSize> bytes) {
    HeadRecord head;
    std::copy(bytes.begin(), bytes.end(), head.raw.begin());
    return ReadFields(bytes, std::move(head), kHeadFields);
}
// Ties the text widths to the literal offsets: a longer ink text would run into serialText at 44,
// a longer serial into the listed flag at 54.
static_assert(12 + HeadRecord::kInkTextSize == 44 && 44 + HeadRecord::kSerialTextSize == 54);
