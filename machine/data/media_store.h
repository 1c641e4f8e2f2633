#pragma once
// The media profile store: one file per profile in the folder "Media" (made at start where it is
// missing), the current profile in the parameters 176 … 204 and its name in "Status.CurrentMediaName",
// the list of the profile names for that parameter's choice. "Default" always exists: the scan creates
// it.
//
// Runs on the boot thread at start, then on the UI thread; the name list and the spare bytes of the
// current record are read from any thread under the store's lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/data/media_profile.h"

class MediaStore {
  public:
    static constexpr const char* kDefault = "Default";
    static constexpr size_t kMaxNames = 511;  // "Default" included
    static constexpr size_t kMaxNameLength = 63;
    static constexpr int kInvalidDataError = 202;    // "<Invalid parameter data>"
    static constexpr float kSafeHeadHeight = 10.0f;  // the head lift after a damaged profile
    static constexpr float kDefaultHeadHeight = 1.0f;

    struct Host {
        // "Motion.Carriage.PrintingWidth".
        std::function<int()> printingWidth;
        // Raises an error with a detail text.
        std::function<void(int code, const std::string& detail)> raiseError;
        // The list changed (the name list of the current-name parameter).
        std::function<void(std::span<const std::string> names)> namesChanged;
        // The shown pages read the loaded profile.
        std::function<void()> updatePages;
        // A profile was not saved (its name and why): the operator is told, the log alone is not enough.
        std::function<void(const std::string& name, const std::string& reason)> saveFailed;
    };

    explicit MediaStore(Host host, std::filesystem::path folder = "Media");

    // Makes the folder where it is missing (a fresh working folder has none); false, logged, when it
    // cannot be made.
    bool MakeFolder();
    // Creates "Default" when it is missing (from a record of its own: head height 1.0, width = the
    // printing width; the current profile is not touched), with `convert` appends the checksum to
    // profiles of the older 104-byte format, falls back to "Default" when the current name has no file,
    // and builds the name list: "Default", then the other names in byte order.
    void Scan(bool convert);
    // Makes the profile current: 0, or -1 when it has no file (nothing changes) or is short or damaged
    // (error 202, the current profile and name stay and only the heads are lifted to 10 mm). Values are
    // corrected (tension below 10: 50, a negative head height: 10, a width above the printing width: that
    // width) and every value outside its parameter's range is brought into it.
    int Load(std::string_view name);
    // Writes the current profile under the name; false when the name is refused or the file could not
    // be written (logged and handed to the host's saveFailed).
    bool Save(std::string_view name);
    // A new profile of the current settings under `name` (an existing one is replaced), made current;
    // false for a refused name (logged) or a failed write.
    bool Create(std::string_view name);
    // Deletes the current profile and loads "Default"; false for "Default" or when the file stays.
    bool DeleteCurrent();

    // 1 when the file has its checksum (it is of `size` + 4 bytes) or it was appended (the file is of
    // exactly `size` bytes), else -1: a file of any other size is left as it is.
    static int AppendCrc(const std::filesystem::path& path, size_t size);
    // A name that can be a profile file: 1 to 63 characters, not beginning with '.', none of
    // "\?/@:><%*" and no control character.
    static bool IsValidName(std::string_view name);

    std::vector<std::string> Names() const;
    std::string CurrentName() const;
    // The current profile, from its parameters.
    media::MediaProfile Current() const;
    // The current head height in tenths of millimetres (the job records' head gap).
    static int16_t HeadGapTenths();

  private:
    std::filesystem::path FileOf(std::string_view name) const;
    bool WriteProfile(std::string_view name, const media::MediaProfile& profile);
    void Apply(const media::MediaProfile& profile);
    void SetCurrentName(std::string_view name);
    // The checked and corrected values of a loaded record.
    media::MediaProfile Corrected(std::string_view name, const media::MediaProfile& loaded) const;
    void Refused(std::string_view name, std::string detail);
    void SaveFailed(std::string_view name, const std::string& reason);

    Host host_;
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::vector<std::string> names_{kDefault};
    std::array<uint8_t, media::kRecordSize> stored_{};  // the spare bytes of the current profile
};
