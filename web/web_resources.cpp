#include "web/web_resources.h"

namespace {

// Each resource is one object for the life of the process. No printer resource exists yet.
constexpr std::span<const WebResourceRow> kResources{};

}  // namespace

std::span<const WebResourceRow> WebResourceRows() {
    return kResources;
}

void RegisterWebResources(GlobalObjectRegistry& registry) {
    for (const WebResourceRow& resource : kResources)
        registry.Register(resource.row, resource.className, resource.construct);
}
