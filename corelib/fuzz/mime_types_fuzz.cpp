// Feeds arbitrary text to both MIME database parsers and looks the result up.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corelib/system/mime_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    zr::system::MimeDatabase db;
    db.addGlobs2(text);
    db.addMimeTypes(text);
    db.typeOfExtension(".html");
    db.extensionOfType("text/html");
    return 0;
}
