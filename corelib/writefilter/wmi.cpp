/*
 * Supplies a provider that connects successfully but holds no objects. Provider, locator and
 * services each hand out the next stage and report success, and the chain ends in an enumerator
 * without content. UWFFilter::init() therefore gets as far as its probing query and fails there.
 */
#include "corelib/writefilter/wmi.h"

namespace zr::writefilter::uwf {
namespace {

class EmptyEnumerator : public IWmiEnumerator {
  public:
    HResult next(std::unique_ptr<IWmiObject>& object) override {
        // Clears whatever the caller's pointer held, because kFalse is not a failure and callers
        // recognise the end by the missing object.
        object.reset();
        return kFalse;
    }
};

// The highest bit is set, so the value is negative as a signed number and failed() answers true
// for it.
constexpr HResult kNotFound = static_cast<HResult>(0x80041002u);

class NoFilterServices : public IWmiServices {
  public:
    HResult setProxyBlanket() override { return kOk; }
    HResult execQuery(const std::wstring&, const std::wstring&, int32_t,
                      std::unique_ptr<IWmiEnumerator>& enumerator) override {
        enumerator = std::make_unique<EmptyEnumerator>();
        return kOk;
    }
    HResult execMethod(const std::wstring&, const std::wstring&, const std::wstring&, const WmiParameters&,
                       WmiParameters&) override {
        return kNotFound;
    }
};

class NoFilterLocator : public IWmiLocator {
  public:
    HResult connectServer(const std::wstring&, std::unique_ptr<IWmiServices>& services) override {
        services = std::make_unique<NoFilterServices>();
        return kOk;
    }
};

class NoFilterProvider : public IWmiProvider {
  public:
    HResult initializeCom() override { return kOk; }
    HResult initializeSecurity() override { return kOk; }
    void uninitializeCom() override {}
    HResult createLocator(std::unique_ptr<IWmiLocator>& locator) override {
        locator = std::make_unique<NoFilterLocator>();
        return kOk;
    }
};

}  // namespace

std::shared_ptr<IWmiProvider> systemWmiProvider() {
    return std::make_shared<NoFilterProvider>();
}

}  // namespace zr::writefilter::uwf
