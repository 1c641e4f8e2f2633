#pragma once
// Where this build's checkout and build tree are, and the programs, libraries and folders it built for
// a test program. The build writes them into one source of each test program (koa_test_paths in
// cmake/koa.cmake), not onto every test source's compile line: the compiler cache is shared between
// checkouts, and a folder on the compile line made each source that used it a miss in every new
// checkout.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace koa_test {

// Written by the build.
const char* SourceFolder();
const char* BuildFolder();
const char* BuiltFile(std::string_view name);  // nullptr: not built for this test program

inline std::string InFolder(const char* folder, std::string_view relative) {
    std::string path(folder);
    if (!relative.empty()) path.append("/").append(relative);
    return path;
}

// The checkout, or a path in it ("frameworklib/data").
inline std::string SourcePath(std::string_view relative = {}) {
    return InFolder(SourceFolder(), relative);
}

// The build tree, or a path in it.
inline std::string BuildPath(std::string_view relative = {}) {
    return InFolder(BuildFolder(), relative);
}

// A program, library or folder the build made for this test program, by its name in the build
// ("cansim"). A name the build does not give this test program is a fault of the test's set-up.
inline std::string Built(std::string_view name) {
    const char* file = BuiltFile(name);
    if (!file) {
        std::fprintf(stderr, "the build names no \"%.*s\" for this test program\n",
                     static_cast<int>(name.size()), name.data());
        std::abort();
    }
    return file;
}

}  // namespace koa_test
