#pragma once
// The printer program's global objects beside the framework's: the fieldbus manager, the printer's web
// resources and the operator pages, each list in its designed order.
#include "frameworklib/app/global_objects.h"

void RegisterPrinterGlobalObjects(GlobalObjectRegistry& registry);

// Adds the printer's rows to the process's registry and constructs every registered row (the
// framework's with them), once.
void ConstructPrinterGlobalObjects();
