#pragma once
// A folder of the fuzz targets that write files: emptied for every input, with the working folder
// inside it while the code under test runs, and a check that nothing appeared outside the folders
// that may be written.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace fuzz {

namespace fs = std::filesystem;

// In the temporary folder (the fuzz script points TMPDIR at the target's scratch folder); removed when
// the process ends normally.
inline const fs::path& Sandbox(const std::string& name) {
    static const fs::path sandbox = [&] {
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(Sandbox({}), ignored);
        });
        return fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    }();
    return sandbox;
}

inline void ResetSandbox(const fs::path& sandbox, std::initializer_list<fs::path> folders) {
    fs::remove_all(sandbox);
    fs::create_directories(sandbox);
    for (const fs::path& folder : folders) fs::create_directories(sandbox / folder);
}

// A file of the target's sandbox (emptied once) that each input is written to, for readers of files.
inline fs::path InputFile(const std::string& target, const std::string& name) {
    const fs::path& sandbox = Sandbox(target);
    ResetSandbox(sandbox, {});
    return sandbox / name;
}

inline void WriteInput(const fs::path& file, const uint8_t* data, size_t size) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline bool IsBelow(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Aborts when a file other than `input` lies outside every one of `allowed` (folders of the sandbox).
inline void CheckNothingOutside(const fs::path& sandbox, const fs::path& input,
                                std::initializer_list<fs::path> allowed) {
    for (const auto& item : fs::recursive_directory_iterator(sandbox)) {
        if (!item.is_regular_file() || item.path() == input) continue;
        bool inside = false;
        for (const fs::path& folder : allowed) inside = inside || IsBelow(item.path(), sandbox / folder);
        if (!inside) abort();
    }
}

// Runs the code under test inside a folder; libFuzzer's own files stay relative to the folder it
// started in.
class InFolder {
  public:
    explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    fs::path previous_;
};

}  // namespace fuzz
