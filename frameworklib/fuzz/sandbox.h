#pragma once
// A folder of the fuzz targets that write files: emptied for every input, with the working folder
// inside it while the code under test runs, and a check that nothing appeared outside the folders
// that may be written.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace fuzz {

namespace fs = std::filesystem;

inline const fs::path& Sandbox(const std::string& name) {
    static const fs::path sandbox = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    return sandbox;
}

inline void ResetSandbox(const fs::path& sandbox, std::initializer_list<fs::path> folders) {
    fs::remove_all(sandbox);
    for (const fs::path& folder : folders) fs::create_directories(sandbox / folder);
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
