#pragma once
// The management-service calls the UWF filter makes, as a small interface of our own: COM start and
// end, the locator, the connection to a namespace, queries, property reads and method calls. The
// filter's logic runs on any provider; this system's provider finds no filter.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace zr::writefilter::uwf {

using HResult = int32_t;
constexpr HResult kOk = 0;
constexpr HResult kFalse = 1;  // success without a result, e.g. an enumerator with no further object

inline bool failed(HResult result) {
    return result < 0;
}

// A property or parameter value: empty, boolean, unsigned integer or text.
using WmiValue = std::variant<std::monostate, bool, uint32_t, std::wstring>;
using WmiParameters = std::map<std::wstring, WmiValue>;

class IWmiObject {
  public:
    virtual ~IWmiObject() = default;
    virtual HResult get(const std::wstring& property, WmiValue& value) = 0;
};

class IWmiEnumerator {
  public:
    virtual ~IWmiEnumerator() = default;
    // The next object, waiting as long as it takes; kFalse and no object at the end.
    virtual HResult next(std::unique_ptr<IWmiObject>& object) = 0;
};

class IWmiServices {
  public:
    virtual ~IWmiServices() = default;
    // Impersonating proxy security on the connection.
    virtual HResult setProxyBlanket() = 0;
    virtual HResult execQuery(const std::wstring& language, const std::wstring& query, int32_t flags,
                              std::unique_ptr<IWmiEnumerator>& enumerator) = 0;
    // Runs `method` of the class `className` on the object at `objectPath`; `out` receives the output
    // parameters, among them the method's "ReturnValue".
    virtual HResult execMethod(const std::wstring& objectPath, const std::wstring& className,
                               const std::wstring& method, const WmiParameters& in, WmiParameters& out) = 0;
};

class IWmiLocator {
  public:
    virtual ~IWmiLocator() = default;
    virtual HResult connectServer(const std::wstring& nameSpace, std::unique_ptr<IWmiServices>& services) = 0;
};

class IWmiProvider {
  public:
    virtual ~IWmiProvider() = default;
    virtual HResult initializeCom() = 0;  // multithreaded apartment
    virtual HResult initializeSecurity() = 0;
    virtual void uninitializeCom() = 0;
    virtual HResult createLocator(std::unique_ptr<IWmiLocator>& locator) = 0;
};

// This system's provider: it connects, but no query finds an object, so no filter is present.
std::shared_ptr<IWmiProvider> systemWmiProvider();

}  // namespace zr::writefilter::uwf
