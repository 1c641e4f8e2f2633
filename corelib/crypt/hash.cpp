/*
 * Keeps digest bytes and their type number together in one object behind impl_. Copies duplicate
 * that object, while moves swap the pointers, so a moved-from Hash still has one and its methods
 * need no null test. The text readers decode through CryptManager into a buffer of their own and
 * call assign only after success.
 */
#include "corelib/crypt/hash.h"

#include "corelib/crypt/crypt_manager.h"

template <>
class zr::pimpl<zr::crypt::Hash> : public zr::Object {
  public:
    zr::io::Buffer digest;
    int32_t type = zr::crypt::DigestNone;
};

namespace zr::crypt {

Hash::Hash() : impl_(make_pimpl<Hash>()) {}

Hash::Hash(const io::Buffer& digest, int32_t type) : Hash() {
    assign(digest, type);
}

Hash::Hash(const Hash& other) : Object(), impl_(make_pimpl<Hash>(*other.impl_)) {}

Hash& Hash::operator=(const Hash& other) {
    if (this != &other) *impl_ = *other.impl_;
    return *this;
}

Hash::Hash(Hash&& other) noexcept : Hash() {
    std::swap(impl_, other.impl_);
}

// The other Hash ends up with this one's old digest and type, not empty as after the move
// constructor.
Hash& Hash::operator=(Hash&& other) noexcept {
    std::swap(impl_, other.impl_);
    return *this;
}

Hash::~Hash() = default;

void Hash::assign(const io::Buffer& digest, int32_t type) {
    impl_->digest = digest;
    impl_->type = type;
}

void Hash::clear() {
    impl_->digest.clear();
    impl_->type = DigestNone;
}

const io::Buffer& Hash::buffer() const {
    return impl_->digest;
}

int32_t Hash::type() const {
    return impl_->type;
}

bool Hash::fromBase64(const std::string& text, int32_t type) {
    io::Buffer decoded;
    if (!CryptManager::instance()->decodeBase64(text, decoded)) return false;
    assign(decoded, type);
    return true;
}

bool Hash::fromHex(const std::string& text, int32_t type) {
    io::Buffer decoded;
    if (!CryptManager::instance()->decodeHex(text, decoded)) return false;
    assign(decoded, type);
    return true;
}

}  // namespace zr::crypt
