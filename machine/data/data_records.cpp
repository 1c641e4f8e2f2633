#include "machine/data/data_records.h"

#include <algorithm>

#include "machine/data/record_bytes.h"

using machinedata::RecordReader;
using machinedata::RecordWriter;

namespace {

constexpr size_t kJobInks = 224;

void PutInk(RecordWriter& w, size_t at, const JobInkEntry& ink) {
    w.Text(at, 32, ink.name);
    w.Text(at + 32, 16, ink.partNumber);
    w.Put<uint8_t>(at + 48, ink.color);
    w.Put<uint8_t>(at + 49, ink.soft);
    w.Put<uint8_t>(at + 50, ink.normal);
    w.Put<uint8_t>(at + 51, ink.strong);
    w.Put<float>(at + 52, ink.toPrint);
    w.Put<float>(at + 56, ink.toClean);
}

// An ink entry of the older layouts: name, colour, three cleaning counts, then the two volumes.
JobInkEntry GetOldInk(const RecordReader& r, size_t at, size_t nameSize) {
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

// Direction, the four sizes of a job and its start and end, where the older layouts keep them.
void GetJobHead(const RecordReader& r, PrintJobRecord& job, size_t direction, size_t sizes, size_t times) {
    job.direction = r.Get<uint8_t>(direction);
    job.printMode = r.Get<int32_t>(sizes);
    job.width = r.Get<int32_t>(sizes + 4);
    job.requestedLength = r.Get<int32_t>(sizes + 8);
    job.printedLength = r.Get<int32_t>(sizes + 12);
    job.startTime = r.Get<int64_t>(times);
    job.endTime = r.Get<int64_t>(times + 8);
}

}  // namespace

void PrintJobRecord::Serialize(std::span<uint8_t, kSize> out) const {
    std::fill(out.begin(), out.end(), 0);
    RecordWriter w(out.data(), out.size());
    w.Text(0, 128, name);
    w.Text(128, 31, user);
    w.Put<uint8_t>(159, direction);
    w.Put<int32_t>(160, printMode);
    w.Put<int32_t>(164, width);
    w.Put<int32_t>(168, requestedLength);
    w.Put<int32_t>(172, printedLength);
    w.Put<int64_t>(176, startTime);
    w.Put<int64_t>(184, endTime);
    w.Text(192, 30, media);
    w.Put<int16_t>(222, headGap);
    for (size_t i = 0; i < kInkCount; ++i) PutInk(w, kJobInks + i * JobInkEntry::kSize, inks[i]);
    w.Put<uint8_t>(704, status);
    w.Put<uint8_t>(705, inkCount);
    w.Put<uint8_t>(706, reserved);
    w.Put<uint8_t>(707, activeRows);
    w.Put<uint16_t>(708, foldDetected);
    w.Put<uint16_t>(710, pauseCounter);
    w.Put<int32_t>(712, pauseTime);
    w.Put<int32_t>(716, errorCode);
    w.Put<int32_t>(720, errorSub1);
    w.Put<int32_t>(724, errorSub2);
    w.Put<int32_t>(728, firstEvent);
    w.Put<int32_t>(732, eventCount);
    w.Text(736, 16, order);
    w.Text(752, 40, uuid);
    w.Put<uint8_t>(792, firingPresent);
    w.Put<uint8_t>(793, fireDensity);
    w.Put<uint8_t>(794, firePulses);
    w.Put<uint16_t>(795, shadedSize);
    w.Put<uint16_t>(797, fireCount);
    w.Put<uint16_t>(799, fireDistance);
}

PrintJobRecord PrintJobRecord::Parse(std::span<const uint8_t, kSize> bytes) {
    const RecordReader r(bytes.data(), bytes.size());
    PrintJobRecord job;
    job.name = r.Text(0, 128);
    job.user = r.Text(128, 31);
    GetJobHead(r, job, 159, 160, 176);
    job.media = r.Text(192, 30);
    job.headGap = r.Get<int16_t>(222);
    for (size_t i = 0; i < kInkCount; ++i) {
        const size_t at = kJobInks + i * JobInkEntry::kSize;
        JobInkEntry& ink = job.inks[i];
        ink.name = r.Text(at, 32);
        ink.partNumber = r.Text(at + 32, 16);
        ink.color = r.Get<uint8_t>(at + 48);
        ink.soft = r.Get<uint8_t>(at + 49);
        ink.normal = r.Get<uint8_t>(at + 50);
        ink.strong = r.Get<uint8_t>(at + 51);
        ink.toPrint = r.Get<float>(at + 52);
        ink.toClean = r.Get<float>(at + 56);
    }
    job.status = r.Get<uint8_t>(704);
    job.inkCount = r.Get<uint8_t>(705);
    job.reserved = r.Get<uint8_t>(706);
    job.activeRows = r.Get<uint8_t>(707);
    job.foldDetected = r.Get<uint16_t>(708);
    job.pauseCounter = r.Get<uint16_t>(710);
    job.pauseTime = r.Get<int32_t>(712);
    job.errorCode = r.Get<int32_t>(716);
    job.errorSub1 = r.Get<int32_t>(720);
    job.errorSub2 = r.Get<int32_t>(724);
    job.firstEvent = r.Get<int32_t>(728);
    job.eventCount = r.Get<int32_t>(732);
    job.order = r.Text(736, 16);
    job.uuid = r.Text(752, 40);
    job.firingPresent = r.Get<uint8_t>(792);
    job.fireDensity = r.Get<uint8_t>(793);
    job.firePulses = r.Get<uint8_t>(794);
    job.shadedSize = r.Get<uint16_t>(795);
    job.fireCount = r.Get<uint16_t>(797);
    job.fireDistance = r.Get<uint16_t>(799);
    return job;
}
static_assert(224 + PrintJobRecord::kInkCount * JobInkEntry::kSize == 704);
static_assert(PrintJobRecord::kSize == 1024);

PrintJobRecord oldjobs::ParseVersion2(std::span<const uint8_t, kVersion2Size> bytes) {
    const RecordReader r(bytes.data(), bytes.size());
    PrintJobRecord job;
    job.name = r.Text(0, 82);
    job.user = r.Text(82, 23);
    GetJobHead(r, job, 105, 108, 128);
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
    GetJobHead(r, job, 159, 160, 176);
    for (size_t i = 0; i < PrintJobRecord::kInkCount; ++i) job.inks[i] = GetOldInk(r, 192 + i * 44, 32);
    job.status = r.Get<uint8_t>(544);
    job.inkCount = r.Get<uint8_t>(545);
    job.reserved = r.Get<uint8_t>(546);
    job.activeRows = r.Get<uint8_t>(547);
    job.foldDetected = r.Get<uint8_t>(548);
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
    RecordWriter w(out.data(), out.size());
    w.Text(0, 32, name);
    w.Put<uint8_t>(32, color);
    w.Put<uint8_t>(33, channel);
    w.Put<int32_t>(68, firstSeen);
    w.Put<int32_t>(72, lastSeen);
    w.Put<uint32_t>(76, soft);
    w.Put<uint32_t>(80, normal);
    w.Put<uint32_t>(84, strong);
    w.Put<double>(88, total);
}

InkUsageRecord InkUsageRecord::Parse(std::span<const uint8_t, kSize> bytes) {
    const RecordReader r(bytes.data(), bytes.size());
    InkUsageRecord ink;
    ink.name = r.Text(0, 32);
    ink.color = r.Get<uint8_t>(32);
    ink.channel = r.Get<uint8_t>(33);
    ink.firstSeen = r.Get<int32_t>(68);
    ink.lastSeen = r.Get<int32_t>(72);
    ink.soft = r.Get<uint32_t>(76);
    ink.normal = r.Get<uint32_t>(80);
    ink.strong = r.Get<uint32_t>(84);
    ink.total = r.Get<double>(88);
    return ink;
}
static_assert(88 + 8 == InkUsageRecord::kSize);

void MachineCounters::Serialize(std::span<uint8_t, kSize> out) const {
    std::copy(raw.begin(), raw.end(), out.begin());
    RecordWriter w(out.data(), out.size());
    w.Put<int32_t>(0, powerCycles);
    w.Put<int32_t>(4, powerOnTime);
    w.Put<int32_t>(8, carriageScans);
    w.Put<double>(16, scannedLength);
    w.Put<int32_t>(24, cappingMotions);
    w.Put<double>(32, printedMetres);
    w.Put<double>(40, printedSquareMetres);
    w.Put<float>(2096, meterCounter);
    for (size_t i = 0; i < inkPressure.size(); ++i) w.Put<uint32_t>(2100 + 4 * i, inkPressure[i]);
}

MachineCounters MachineCounters::Parse(std::span<const uint8_t, kSize> bytes) {
    const RecordReader r(bytes.data(), bytes.size());
    MachineCounters c;
    std::copy(bytes.begin(), bytes.end(), c.raw.begin());
    c.powerCycles = r.Get<int32_t>(0);
    c.powerOnTime = r.Get<int32_t>(4);
    c.carriageScans = r.Get<int32_t>(8);
    c.scannedLength = r.Get<double>(16);
    c.cappingMotions = r.Get<int32_t>(24);
    c.printedMetres = r.Get<double>(32);
    c.printedSquareMetres = r.Get<double>(40);
    c.meterCounter = r.Get<float>(2096);
    for (size_t i = 0; i < c.inkPressure.size(); ++i) c.inkPressure[i] = r.Get<uint32_t>(2100 + 4 * i);
    return c;
}
static_assert(2100 + 4 * 4 + 12 == MachineCounters::kSize);

MachineCounters MachineCounters::ParseLegacy(std::span<const uint8_t, kLegacySize> bytes) {
    constexpr double kScanLength = 1200;  // millimetres a scan of the old counters stood for
    const RecordReader r(bytes.data(), bytes.size());
    MachineCounters c;
    c.powerCycles = r.Get<int32_t>(0);
    c.powerOnTime = r.Get<int32_t>(4);
    c.carriageScans = r.Get<int32_t>(40);
    c.scannedLength = c.carriageScans * kScanLength;
    c.cappingMotions = r.Get<int32_t>(48);
    c.printedMetres = r.Get<float>(56);
    c.printedSquareMetres = r.Get<float>(60);
    return c;
}

void MachineInfo::Serialize(std::span<uint8_t, kSize> out) const {
    std::fill(out.begin(), out.end(), 0);
    RecordWriter w(out.data(), out.size());
    w.Text(0, 16, manufacturingId);
    w.Put<int32_t>(16, installationDate);
    w.Text(20, 16, orderNumber);
}

MachineInfo MachineInfo::Parse(std::span<const uint8_t, kSize> bytes) {
    const RecordReader r(bytes.data(), bytes.size());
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
    return {r.Get<int32_t>(0), r.Get<uint8_t>(4), r.Get<uint8_t>(5)};
}

void EnvLogDay::Serialize(std::span<uint8_t, kSize> out) const {
    RecordWriter w(out.data(), out.size());
    w.Put<int32_t>(0, day);
    for (int i = 0; i < kSlots; ++i) {
        w.Put<uint8_t>(4 + 2 * i, readings[i][0]);
        w.Put<uint8_t>(5 + 2 * i, readings[i][1]);
    }
}
static_assert(4 + 2 * EnvLogDay::kSlots == EnvLogDay::kSize);

void HeadRecord::Serialize(std::span<uint8_t, kSize> out) const {
    std::copy(raw.begin(), raw.end(), out.begin());
    RecordWriter w(out.data(), out.size());
    w.Put<int32_t>(0, serial);
    w.Put<int32_t>(4, firstSeen);
    w.Put<int32_t>(8, lastSeen);
    w.Text(12, kInkTextSize, inkText);
    w.Text(44, kSerialTextSize, serialText);
    w.Put<uint8_t>(54, listed);
    w.Put<uint8_t>(55, compatible);
    w.Text(92, kInkTextSize, inkText2);
}

HeadRecord HeadRecord::Parse(std::span<const uint8_t, kSize> bytes) {
    const RecordReader r(bytes.data(), bytes.size());
    HeadRecord head;
    std::copy(bytes.begin(), bytes.end(), head.raw.begin());
    head.serial = r.Get<int32_t>(0);
    head.firstSeen = r.Get<int32_t>(4);
    head.lastSeen = r.Get<int32_t>(8);
    head.inkText = r.Text(12, kInkTextSize);
    head.serialText = r.Text(44, kSerialTextSize);
    head.listed = r.Get<uint8_t>(54);
    head.compatible = r.Get<uint8_t>(55);
    head.inkText2 = r.Text(92, kInkTextSize);
    return head;
}
static_assert(12 + HeadRecord::kInkTextSize == 44 && 44 + HeadRecord::kSerialTextSize == 54);
