#include "app/printer_objects.h"

#include <mutex>

#include "fieldbus/access/acc_device_kinds.h"
#include "pages/shell/page_list.h"
#include "web/web_resources.h"

void RegisterPrinterGlobalObjects(GlobalObjectRegistry& registry) {
    RegisterWebResources(registry);
    RegisterPages(registry);
    // The fieldbus manager, with the kinds of access device the machine's drivers ask for.
    registry.Register(91, "ACC_MANAGER", ConstructFieldbusManager);
}

void ConstructPrinterGlobalObjects() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterPrinterGlobalObjects(GlobalObjects()); });
    ConstructGlobalObjects();
}
