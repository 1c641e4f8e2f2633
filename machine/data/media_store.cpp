/*
 * Keeps named media settings as checksummed files and makes one of them current by copying it into
 * parameters. Load reads a file, checks its length and CRC, corrects the values and applies them;
 * Save goes the other way, from the parameters to an atomically replaced file. Scan makes sure the
 * default profile exists and rebuilds the name list, so it follows each successful load, creation
 * or deletion. The lock covers just the name list and the stored record bytes, and is released
 * before any host callback runs.
 */
#include "machine/data/media_store.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/parm_files.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/files.h"
#include "frameworklib/system/write_filter.h"
#include "machine/data/record_bytes.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/whole_file.h"

namespace fs = std::filesystem;

namespace {

// Both slashes are here, so a name stays a single file name inside the folder.
constexpr std::string_view kRejected = "\\?/@:><%*";

// The static registers the log source once, on the first call.
int LogSource() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

// The value within its parameter's range; a value that is not a number takes the default.
double InRange(const media::MediaField& field, double value) {
    // Clamping alone would let NaN through, since its comparisons are all false. Infinity also
    // takes the default, not the nearer limit: a tension of 3 gives 10, but an infinite one gives
    // 50.
    if (!std::isfinite(value)) return field.def;
    return std::clamp(value, field.min, field.max);
}

}  // namespace

MediaStore::MediaStore(Host host, fs::path folder) : host_(std::move(host)), folder_(std::move(folder)) {}

bool MediaStore::MakeFolder() {
    std::error_code ec;
    if (fs::is_directory(folder_, ec)) return true;
    // create_directories can return false without setting an error, so success needs both tests,
    // and the message below has its own text for an empty error code.
    if (fs::create_directories(folder_, ec) && !ec) {
        LogPrintf(GetLog(), LogSource(), "Media folder %s made", folder_.string().c_str());
        return true;
    }
    LogPrintf(GetLog(), LogSource(), "Error: media folder %s not made: %s", folder_.string().c_str(),
              ec ? ec.message().c_str() : "a file of that name is in the way");
    return false;
}

void MediaStore::SaveFailed(std::string_view name, const std::string& reason) {
    LogPrintf(GetLog(), LogSource(), "Error: media %s not saved: %s", std::string(name).c_str(),
              reason.c_str());
    if (host_.saveFailed) host_.saveFailed(std::string(name), reason);
}

bool MediaStore::IsValidName(std::string_view name) {
    // The length counts bytes, so letters that take several bytes in UTF-8 use up the 63 sooner.
    // Refusing a leading dot also rules out "." and "..".
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '.') return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as control characters and names with accented letters would be refused.
        return static_cast<unsigned char>(c) < 0x20 || kRejected.find(c) != std::string_view::npos;
    });
}

fs::path MediaStore::FileOf(std::string_view name) const {
    return folder_ / std::string(name);
}

std::vector<std::string> MediaStore::Names() const {
    const std::lock_guard lock(mutex_);
    return names_;
}

std::string MediaStore::CurrentName() const {
    return ZRFparm::ById(media::kCurrentNameParameter).GetText();
}

void MediaStore::SetCurrentName(std::string_view name) {
    ZRFparm::ById(media::kCurrentNameParameter).SetText(std::string(name).c_str());
}

// The values are clamped before SetFieldValues because its casts need numbers in range. The stored
// bytes go along so that a later Save writes the spare bytes of the loaded profile back.
media::MediaProfile MediaStore::Current() const {
    std::array<double, media::kFieldCount> values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = InRange(media::kFields[i], ZRFparm::ById(media::kFields[i].parameter).Value());
    media::MediaProfile profile;
    media::SetFieldValues(profile, values);
    const std::lock_guard lock(mutex_);
    profile.stored = stored_;
    return profile;
}

int16_t MediaStore::HeadGapTenths() {
    const double mm = InRange(media::kFields[media::kHeadHeightField],
                              ZRFparm::ById(media::kFields[media::kHeadHeightField].parameter).Value());
    // Rounds to the nearest tenth, so 1.26 mm gives 13; the field's limit of 50 mm gives 500, well
    // within the type.
    return static_cast<int16_t>(std::lround(mm * 10));
}

// Expects a corrected profile, as nothing is checked here. Besides the parameters it replaces the
// stored bytes, which the next Save writes under whatever name it is given.
void MediaStore::Apply(const media::MediaProfile& profile) {
    const std::array<double, media::kFieldCount> values = media::FieldValues(profile);
    for (size_t i = 0; i < values.size(); ++i) ZRFparm::ById(media::kFields[i].parameter).SetValue(values[i]);
    const std::lock_guard lock(mutex_);
    stored_ = profile.stored;
}

bool MediaStore::WriteProfile(std::string_view name, const media::MediaProfile& profile) {
    const std::array<uint8_t, media::kFileSize> file = media::EncodeFile(profile);
    const fs::path path = FileOf(name);
    const std::string_view content(reinterpret_cast<const char*>(file.data()), file.size());
    // A set error code means failure, so this branch is the failed write.
    if (const std::error_code ec = os::replaceFileAtomically(path, content)) {
        SaveFailed(name, ec.message());
        return false;
    }
    CommitFile(path.string());  // a failed commit is logged there
    return true;
}

bool MediaStore::Save(std::string_view name) {
    LogPrintf(GetLog(), LogSource(), "saving media...");
    if (!IsValidName(name)) {
        SaveFailed(name, "not a profile name");
        return false;
    }
    // What is written is the current parameters, whatever the named file held before.
    return WriteProfile(name, Current());
}

void MediaStore::Scan(bool convert) {
    if (std::error_code ec; !fs::exists(FileOf(kDefault), ec)) {
        LogPrintf(GetLog(), LogSource(), "Creating Default Media File");
        // A record of its own: the current profile stays as it is.
        media::MediaProfile fresh;
        // Fields not set here stay zero. The file therefore holds a tension of 0, which Corrected
        // turns into 50 when the profile is loaded.
        fresh.headHeight = kDefaultHeadHeight;
        // The range check keeps the width within 0 to 5000, so the cast fits.
        fresh.width = static_cast<int16_t>(
            InRange(media::kFields[media::kWidthField], host_.printingWidth ? host_.printingWidth() : 0));
        LogPrintf(GetLog(), LogSource(), "saving media...");
        WriteProfile(kDefault, fresh);
    }
    // The default profile is converted here because the loop below leaves it out of the other
    // names.
    if (convert) AppendCrc(FileOf(kDefault), media::kRecordSize);
    // The name is tested before the file: an empty name would otherwise address the folder itself.
    // The default must have been created by now, since this falls back to it.
    if (std::error_code ec; !IsValidName(CurrentName()) || !fs::is_regular_file(FileOf(CurrentName()), ec))
        SetCurrentName(kDefault);

    std::vector<std::string> others;
    std::error_code ec;
    // Advancing with an error code ends the loop on a read failure instead of throwing; the names
    // found so far still make up the list.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.front() == '.' || name == kDefault || it->is_directory(typeError)) continue;
        if (!IsValidName(name)) {
            LogPrintf(GetLog(), LogSource(), "media \"%s\" left out: not a profile name", name.c_str());
            continue;
        }
        others.push_back(name);
    }
    if (ec) LogPrintf(GetLog(), LogSource(), "Error: media folder not read: %s", ec.message().c_str());
    // Sorting before the cut makes the dropped names the last in byte order, independent of the
    // directory's own order.
    std::sort(others.begin(), others.end());
    // One place is reserved for the default, leaving 510: with 515 other profiles, 5 are left out
    // of the list, though their files remain.
    if (others.size() > kMaxNames - 1) {
        LogPrintf(GetLog(), LogSource(), "%zu media left out of the list: it holds %zu",
                  others.size() - (kMaxNames - 1), kMaxNames);
        others.resize(kMaxNames - 1);
    }
    if (convert)
        for (const std::string& name : others) AppendCrc(FileOf(name), media::kRecordSize);
    others.insert(others.begin(), kDefault);
    {
        // The lock ends with this block, so the callback below may call Names() without
        // deadlocking on the non-recursive mutex.
        const std::lock_guard lock(mutex_);
        names_ = others;
    }
    if (host_.namesChanged) host_.namesChanged(others);
    if (convert) FlushVolume(folder_.string());
}

media::MediaProfile MediaStore::Corrected(std::string_view name, const media::MediaProfile& loaded) const {
    std::array<double, media::kFieldCount> values = media::FieldValues(loaded);
    double& tension = values[media::kTensionField];
    // The special corrections come before the general range check, which would give other results:
    // a tension of 7 becomes 50 here, where clamping would give 10, and a height of -2 becomes 10
    // instead of 0.
    if (tension < 10) tension = 50;
    double& height = values[media::kHeadHeightField];
    if (!(height >= 0)) height = kSafeHeadHeight;  // also a height that is not a number
    const int printingWidth = host_.printingWidth ? host_.printingWidth() : 0;
    double& width = values[media::kWidthField];
    // A width of 1800 with a printing width of 1600 becomes 1600. Without the callback the limit
    // is 0.
    if (width > printingWidth) width = printingWidth;
    for (size_t i = 0; i < values.size(); ++i) {
        const double checked = InRange(media::kFields[i], values[i]);
        // NaN equals nothing, so a feed compensation that is not a number also gets past this line
        // and is logged and replaced. The three corrections above are not logged.
        if (checked == values[i]) continue;
        LogPrintf(GetLog(), LogSource(), "media %s: parameter %d of %g is out of range, %g used",
                  std::string(name).c_str(), media::kFields[i].parameter, values[i], checked);
        values[i] = checked;
    }
    // Copying the loaded profile keeps its stored bytes, which SetFieldValues does not touch.
    media::MediaProfile profile = loaded;
    media::SetFieldValues(profile, values);
    return profile;
}

// Load comes here only for a file it has read but found too short or damaged; an invalid name or
// unreadable file returns -1 without an error raised or the head height changed.
void MediaStore::Refused(std::string_view name, std::string detail) {
    LogPrintf(GetLog(), LogSource(), "media %s not loaded", std::string(name).c_str());
    if (host_.raiseError) host_.raiseError(kInvalidDataError, detail);
    // The previous profile stays in use; only the heads go up, clear of whatever media is on the belt.
    ZRFparm::ById(media::kFields[media::kHeadHeightField].parameter).SetValue(double{kSafeHeadHeight});
}

int MediaStore::Load(std::string_view name) {
    if (!IsValidName(name)) return -1;
    // A profile is never larger than its file format: anything larger reads as its first bytes.
    const os::WholeFile read = os::readWholeFile(FileOf(name));
    if (read.status != os::FileRead::kOk) return -1;
    std::array<uint8_t, media::kFileSize> file{};
    const size_t got = std::min(read.content.size(), file.size());
    std::copy_n(read.content.begin(), got, file.begin());
    std::string detail = "Media: " + std::string(name) + "\n";
    if (got < media::kRecordSize) {
        Refused(name, detail + "Incomplete structure");
        return -1;
    }
    // This catches 104 to 107 bytes. A file of the older 104-byte format is refused here until
    // Scan has run with conversion and appended its checksum.
    if (got < media::kFileSize) {
        Refused(name, detail + "Missing CRC");
        return -1;
    }
    const std::span<const uint8_t, media::kRecordSize> record(file.data(), media::kRecordSize);
    const uint32_t stored =
        machinedata::RecordReader(file.data(), file.size()).Get<uint32_t>(media::kRecordSize);
    if (stored != media::RecordCrc(record)) {
        Refused(name, detail + "CRC mismatch");
        return -1;
    }
    // The CRC was taken over the raw bytes, so correction has to wait until after the check.
    // Corrected values reach only the parameters; the file keeps its own until the next Save.
    Apply(Corrected(name, media::Decode(record)));
    LogPrintf(GetLog(), LogSource(), "media %s loaded", std::string(name).c_str());
    SetCurrentName(name);
    Scan(false);
    if (host_.updatePages) host_.updatePages();
    return 0;
}

bool MediaStore::Create(std::string_view name) {
    if (!Save(name)) return false;
    // The file must exist before the name becomes current, or Scan would switch back to the
    // default. Load then reads the new file back, so its values pass through the same corrections
    // as any other profile.
    SetCurrentName(name);
    Scan(false);
    return Load(name) == 0;
}

bool MediaStore::DeleteCurrent() {
    const std::string name = CurrentName();
    if (name == kDefault || !IsValidName(name)) return false;
    // A file that is already gone makes remove return false without an error, and that counts as
    // deleted.
    if (std::error_code ec; !fs::remove(FileOf(name), ec) && ec) {
        LogPrintf(GetLog(), LogSource(), "Error: media %s not deleted: %s", name.c_str(),
                  ec.message().c_str());
        return false;
    }
    // The name changes first because a failing Load leaves it alone, and it must not go on
    // pointing at the deleted file. Load also returns before its own Scan when it fails, so the
    // Scan below is what then takes the deleted name off the list.
    SetCurrentName(kDefault);
    Load(kDefault);
    Scan(false);
    return true;
}

int MediaStore::AppendCrc(const fs::path& path, size_t size) {
    std::error_code ec;
    const uintmax_t length = fs::file_size(path, ec);
    if (ec) return -1;
    // A file of full length is accepted by its size alone; its checksum is compared in Load.
    // Running the conversion again therefore changes nothing.
    if (length == size + media::kCrcSize) return 1;
    // Only the older format, of exactly one record, takes a checksum: anything else stays as it is.
    if (length != size || size != media::kRecordSize) return -1;
    std::string content;
    // The size is tested again because the file may have changed since it was measured, and the
    // span below needs all 104 bytes.
    if (parmfiles::ReadWholeFile(path, content) != parmfiles::ReadStatus::kOk || content.size() != size)
        return -1;
    const std::span<const uint8_t, media::kRecordSize> record(
        reinterpret_cast<const uint8_t*>(content.data()), media::kRecordSize);
    std::array<uint8_t, media::kCrcSize> crc{};
    machinedata::RecordWriter(crc.data(), crc.size()).Put<uint32_t>(0, media::RecordCrc(record));
    content.append(reinterpret_cast<const char*>(crc.data()), crc.size());
    // The whole file is replaced instead of extended in place, so an interrupted write does not
    // leave a partial checksum, such as 106 bytes, which Load would refuse.
    if (os::replaceFileAtomically(path, content)) return -1;
    CommitFile(path.string());
    return 1;
}
