#pragma once
// The system's MIME database: extension to MIME type and back. It reads the shared-mime-info
// glob list ("weight:type:glob[:flags]", highest weight first) and the classic "/etc/mime.types"
// ("type ext ext ..."); the first file read wins where they disagree.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zr::system {

class MimeDatabase {
  public:
    // The database of this machine: shared-mime-info's globs2 files first, then /etc/mime.types.
    // Missing files are skipped.
    static MimeDatabase loadSystem();

    void addGlobs2(std::string_view text);
    void addMimeTypes(std::string_view text);

    // Extensions are given and answered with their leading dot (".html"); an extension without
    // it is not found. Extensions match without regard to letter case, MIME types too.
    std::optional<std::string> typeOfExtension(std::string_view extension) const;
    std::optional<std::string> extensionOfType(std::string_view mimeType) const;

  private:
    void add(std::string_view type, std::string_view extension);

    std::unordered_map<std::string, std::string> typeByExtension_;  // lower-case extension, no dot
    std::unordered_map<std::string, std::string> extensionByType_;  // type -> extension, no dot
};

}  // namespace zr::system
