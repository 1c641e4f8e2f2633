#pragma once
// The printer's web resources in the order the program constructs them, one row each (rows 14 to 39).
// A resource registers its patterns, access level and list when it is constructed. A new resource adds
// its row here, at its place in the order.
#include <span>

#include "frameworklib/app/global_objects.h"

struct WebResourceRow {
    int row;
    const char* className;
    GlobalConstructor construct;
};

std::span<const WebResourceRow> WebResourceRows();
// Adds the resource rows to a registry.
void RegisterWebResources(GlobalObjectRegistry& registry);
