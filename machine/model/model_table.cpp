/*
 * Holds the fixed table of printer models and answers two lookups by scanning it: from a command
 * line to a model id, and the names put in id order.
 */
#include "machine/model/model_table.h"

const std::array<ModelInfo, 15>& ModelTable() {
    // Row order matters: an option contained in another must come before it, as -vq4 stands before
    // -vq4x, or the shorter match would override the longer.
    static const std::array<ModelInfo, 15> table = {{
        {"-vq3", "VQ3", 8, "BootGround+BootGround-VQ3", "VQ3--1"},
        {"-vq4", "VQ4", 7, "BootGround+BootGround-VQ4", "VQ4--1"},
        {"-vq4x", "VQ4x", 9, "BootGround+BootGround-VQ4x", "VQ4--2"},
        {"-vq4'16", "VQ4'16", 10, "BootGround+BootGround-VQ4'16", "VQ4--3"},
        {"-vq4e'17", "VQ4evo'17", 11, "BootGround+BootGround-VQ4e'17", "VQ4--4"},
        {"-vq5e", "VQ5evo", 4, "BootGround+BootGround-VQ5e", "VQ5--1"},
        {"-vq6", "VQ6", 1, "BootGround+BootGround-VQ6", "VQ6--1"},
        {"-vq6e", "VQ6evo", 5, "BootGround+BootGround-VQ6e", "VQ6--4"},
        {"-vq7", "VQ7", 6, "BootGround+BootGround-VQ7", "VQ7--4"},
        {"-vqk", "VQK", 0, "BootGround+BootGround-VQK", "VQK--1"},
        {"-vqk2", "VQK2", 2, "BootGround+BootGround-VQK", "VQK--2"},
        {"-vqk3", "VQKevo", 3, "BootGround+BootGround-VQK3", "VQK--3"},
        {"-vqkR8", "MiniVesto", 12, "BootGround+BootGround-VQKMV", "MNV--5"},
        {"-vqk4", "VQK'20", 13, "BootGround+BootGround-VQK4", "VQK--5"},
        {"-vq3evo", "VQ3evo", 14, "BootGround+BootGround-VQ3e", "VQ3--2"},
    }};
    return table;
}

int8_t ModelFromCommandLine(std::string_view commandLine) {
    int8_t model = 0;
    // The table's order decides, not the command line's: "-vq7 -vq4" sets 7 first, then 6, and
    // gives 6.
    for (const ModelInfo& row : ModelTable())
        if (commandLine.find(row.option) != std::string_view::npos) model = static_cast<int8_t>(row.id);
    return model;
}

std::vector<std::string> ModelNames() {
    std::vector<std::string> names(ModelTable().size());
    // Ids must cover 0 to 14 once each: at() throws for 15, and a missing id leaves an empty name.
    for (const ModelInfo& row : ModelTable()) names.at(static_cast<size_t>(row.id)) = row.name;
    return names;
}
