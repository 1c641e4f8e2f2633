#pragma once
// The program's global objects, made in their designed order rather than in the order in which the
// linker happens to place their files. Each module registers an initialiser under its row of that order;
// ConstructGlobalObjects runs them by row, once, on the main thread before InitInstance. The registries
// that the initialisers write to (the page table, the HTTP resource lists, the parameter registry, the
// log sources) are built on first use, so an initialiser may register itself at any place.
//
//   const GlobalObject startupPage(60, "UI_PAGE_StartupPage", [] { static UI_PAGE_StartupPage page; });
//
// A registrar must sit in a file that the program links (a static library drops a file that nothing
// refers to). The application object itself is the program's own global, constructed before all these.
#include <mutex>
#include <string>
#include <vector>

using GlobalConstructor = void (*)();

struct GlobalObjectRow {
    int row = 0;
    std::string name;
    bool operator==(const GlobalObjectRow&) const = default;
};

class GlobalObjectRegistry {
  public:
    void Register(int row, const char* name, GlobalConstructor construct);
    // Runs every initialiser not run yet, by row; rows registered with the same number keep their order.
    void ConstructAll();
    // The rows constructed so far, in the order they were constructed.
    std::vector<GlobalObjectRow> Constructed() const;

  private:
    struct Initializer {
        GlobalObjectRow row;
        GlobalConstructor construct;
    };
    mutable std::mutex mutex_;
    std::vector<Initializer> pending_;
    std::vector<GlobalObjectRow> constructed_;
};

// The process's registry, built on first use.
GlobalObjectRegistry& GlobalObjects();

// Registers an initialiser with the process's registry when the registrar itself is constructed.
class GlobalObject {
  public:
    GlobalObject(int row, const char* name, GlobalConstructor construct) {
        GlobalObjects().Register(row, name, construct);
    }
};

// The framework's own rows: the parameter store's handles, the monitor windows and the framework's HTTP
// resources.
void RegisterFrameworkGlobalObjects(GlobalObjectRegistry& registry);

// Adds the framework's rows to the process's registry and constructs every registered row, once.
void ConstructGlobalObjects();
