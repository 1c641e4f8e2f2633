#pragma once
// The printer models the program can run as: the option that selects each on the command line, its
// name, its model id, its boot picture and its configuration group.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ModelInfo {
    const char* option;
    const char* name;
    int32_t id;
    const char* bootImage;
    const char* group;
};

// The rows in their order.
const std::array<ModelInfo, 15>& ModelTable();
// The model id the command line selects: every row whose option occurs anywhere in it selects its id,
// the last such row winning ("-vq3evo" contains "-vq3" and selects 14); 0 when none does.
int8_t ModelFromCommandLine(std::string_view commandLine);
// The model names, entry i naming model i.
std::vector<std::string> ModelNames();
