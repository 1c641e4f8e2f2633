// Reads arbitrary bytes as an account file: every record must survive a round trip byte for byte,
// and the replacement-file test must answer without reading outside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frameworklib/app/accounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const std::vector<UserAccount> accounts = ParseAccountFile(bytes);
    if (accounts.size() != size / UserAccount::kSize) abort();
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const UserAccount::Bytes record = accounts[i].Serialize();
        if (std::memcmp(record.data(), data + i * UserAccount::kSize, UserAccount::kSize) != 0) abort();
        if (accounts[i].Name().size() > UserAccount::kNameSize) abort();
    }
    const uint32_t loaded = accounts.empty() ? 0 : AdminsRevision(accounts.front());
    IsNewerAdminsImage(bytes, loaded);
    IsNewerAdminsImage(bytes, 0);
    return 0;
}
