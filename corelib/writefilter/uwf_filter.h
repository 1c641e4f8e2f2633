#pragma once
// The unified write filter, reached through the management service's classes "UWF_Filter" and
// "UWF_Volume" in the namespace "ROOT\standardcimv2\embedded".
#include <memory>

#include "corelib/writefilter/wmi.h"
#include "corelib/writefilter/write_filter.h"

namespace zr::writefilter::uwf {

constexpr const wchar_t* kNamespace = L"ROOT\\standardcimv2\\embedded";
constexpr const wchar_t* kFilterClass = L"UWF_Filter";
constexpr const wchar_t* kVolumeClass = L"UWF_Volume";
constexpr int32_t kQueryFlags = 48;  // forward-only and return-immediately

// Filters that hold COM initialised in this process (0 or 1 in practice).
int32_t comUserCount();

class UWFFilter : public IWriteFilter {
  public:
    explicit UWFFilter(std::shared_ptr<IWmiProvider> provider = systemWmiProvider(),
                       CurrentFolderFn currentFolder = processCurrentFolder);
    ~UWFFilter() override;

    void init(const WriteFilterSettings& settings) override;
    void release() override;
    WriteFilterState queryState() override;
    void enable() override;
    void disable() override;
    void commitFile(const char* utf8Path) override;

  private:
    void startCom();
    void stopCom();
    void connect();
    IWmiServices& services();
    std::unique_ptr<IWmiEnumerator> queryAll(const std::wstring& className);
    void runFilterMethod(const std::wstring& method);

    std::shared_ptr<IWmiProvider> provider_;
    CurrentFolderFn currentFolder_;
    std::unique_ptr<IWmiServices> services_;
    bool comHeld_ = false;
};

}  // namespace zr::writefilter::uwf
