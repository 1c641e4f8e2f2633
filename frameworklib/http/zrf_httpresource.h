#pragma once
// Base of every HTTP resource, as far as the registration of the resources goes: a resource registers
// its ';'-separated path patterns (a trailing '*' matches a prefix), its access level and its list at
// construction; the server searches list 0 before list 1. The server and the replies come with the web
// server; until then this is the part that the global objects need.
#include <mutex>
#include <string>
#include <vector>

class ZRFhttpresource {
  public:
    ZRFhttpresource() = default;
    // Leaves the resource list.
    virtual ~ZRFhttpresource();
    ZRFhttpresource(const ZRFhttpresource&) = delete;
    ZRFhttpresource& operator=(const ZRFhttpresource&) = delete;

    // Enters the resource at the end of list `list` (0 or 1; any other value counts as 1).
    void Register(const char* patterns, int level, int list);

    const std::string& Patterns() const { return patterns_; }
    int Level() const { return level_; }
    int List() const { return list_; }

    // The resources of a list in the order they registered.
    static std::vector<ZRFhttpresource*> Resources(int list);

  protected:
    std::mutex mutex_;  // serialises the replies of one resource

  private:
    std::string patterns_;
    int level_ = 0;
    int list_ = -1;  // -1 until registered
};
