/*
 * Tests RSA key generation, encryption and signatures, both through round trips in the manager and
 * against the openssl command line. Two 1024-bit pairs are made on first use and shared by the
 * tests; the second pair serves as the wrong key. A small DER reader takes the generated encodings
 * apart element by element, and a fixture writes the first pair and a message to files for
 * openssl. The remaining tests cover size limits, damaged input, unsuitable keys and what a
 * failure leaves in the output buffers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corelib/crypt/crypt_manager.h"
#include "corelib/tests/crypt_tools.h"

namespace {

using koa_test::contents;
using koa_test::manager;
using koa_test::size32;

using zr::crypt::CryptManager;
using zr::io::Buffer;

// Both halves are stored in their DER encodings, the form in which the manager's calls take them.
struct KeyPair {
    Buffer privateKey, publicKey;
};

// Generating keys is the slow part: each suite makes its pairs once.
const KeyPair& pair(int which) {
    // The static vector is filled on the first call and never changed afterwards, so the returned
    // references stay valid for the rest of the run.
    static const std::vector<KeyPair> pairs = [] {
        std::vector<KeyPair> made(2);
        for (KeyPair& p : made) {
            // EXPECT is used because ASSERT needs a function that returns void. Both pairs get the
            // same seed text, yet they must differ, since tests use pair 1 as a key that does not
            // match pair 0.
            EXPECT_TRUE(manager().rsaGenerateKeys(1024, p.privateKey, p.publicKey, "seed text"));
        }
        return made;
    }();
    // The index is not checked; 0 and 1 are the valid values.
    return pairs[which];
}

// One DER element: tag, content and the bytes after it.
struct Der {
    // Tag 0 marks an element that could not be read, so the tag checks in the tests fail on it.
    uint8_t tag = 0;
    std::string content;
    std::string rest;
};

// Reads the first element and leaves the bytes after it in rest, so callers walk siblings through
// rest and go down a level through content. Fewer than two bytes, or a length beyond the end of
// the input, give an empty element.
Der readDer(const std::string& bytes) {
    Der d;
    if (bytes.size() < 2) return d;
    d.tag = static_cast<uint8_t>(bytes[0]);
    size_t length = static_cast<uint8_t>(bytes[1]);
    size_t at = 2;
    // With the top bit set, the low seven bits count the length bytes that follow, highest first.
    // For example 82 01 00 means two length bytes and 256 bytes of content, while a plain 03 is
    // the length itself.
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        length = 0;
        for (size_t i = 0; i < count && at < bytes.size(); ++i)
            length = (length << 8) | static_cast<uint8_t>(bytes[at++]);
    }
    if (at + length > bytes.size()) return {};
    d.content = bytes.substr(at, length);
    d.rest = bytes.substr(at + length);
    return d;
}

// The content bytes of OID 1.2.840.113549.1.1.1, without tag and length. The first byte packs two
// numbers: 1 * 40 + 2 = 42 = 0x2A.
const std::string kRsaEncryptionOid = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";

// The AlgorithmIdentifier { rsaEncryption, NULL } at the start of the bytes; returns what follows.
std::string expectRsaAlgorithm(const std::string& bytes) {
    const Der algorithm = readDer(bytes);
    EXPECT_EQ(algorithm.tag, 0x30);
    const Der oid = readDer(algorithm.content);
    EXPECT_EQ(oid.tag, 0x06);
    EXPECT_EQ(oid.content, kRsaEncryptionOid);
    // DER NULL is tag 5 with length 0. The explicit size is needed to keep the zero byte in the
    // string.
    EXPECT_EQ(oid.rest, std::string("\x05\x00", 2));
    return algorithm.rest;
}

TEST(CryptRsaKeys, DerEncodingsHaveTheStandardStructure) {
    const KeyPair& keys = pair(0);
    // PrivateKeyInfo ::= SEQUENCE { version 0, AlgorithmIdentifier, OCTET STRING RSAPrivateKey }
    const Der info = readDer(contents(keys.privateKey));
    ASSERT_EQ(info.tag, 0x30);
    EXPECT_TRUE(info.rest.empty());
    const Der version = readDer(info.content);
    EXPECT_EQ(version.tag, 0x02);
    EXPECT_EQ(version.content, std::string(1, '\0'));
    // expectRsaAlgorithm checks the identifier on the way and returns what follows it, which here
    // is the OCTET STRING.
    const Der wrapped = readDer(expectRsaAlgorithm(version.rest));
    EXPECT_EQ(wrapped.tag, 0x04);
    EXPECT_TRUE(wrapped.rest.empty());
    const Der rsaPrivate = readDer(wrapped.content);
    EXPECT_EQ(rsaPrivate.tag, 0x30);
    // RSAPrivateKey ::= SEQUENCE { version, modulus, publicExponent, ... }
    const Der modulus = readDer(readDer(rsaPrivate.content).rest);
    // DER integers are signed. The top bit of a 1024-bit modulus is set, so a zero byte goes
    // before its 128 bytes to keep the number positive.
    EXPECT_EQ(modulus.content.size(), 129u) << "1024 bits with a leading zero byte";
    const Der exponent = readDer(modulus.rest);
    EXPECT_EQ(exponent.content, "\x11");

    // SubjectPublicKeyInfo ::= SEQUENCE { AlgorithmIdentifier, BIT STRING RSAPublicKey }
    const Der spki = readDer(contents(keys.publicKey));
    ASSERT_EQ(spki.tag, 0x30);
    const Der bits = readDer(expectRsaAlgorithm(spki.content));
    EXPECT_EQ(bits.tag, 0x03);
    // The first content byte of a BIT STRING counts the unused bits at its end. It must exist
    // before it is read, and it is skipped to reach the nested key.
    ASSERT_FALSE(bits.content.empty());
    EXPECT_EQ(bits.content[0], '\0') << "no unused bits";
    const Der rsaPublic = readDer(bits.content.substr(1));
    const Der publicModulus = readDer(rsaPublic.content);
    // Both encodings have to carry the same modulus and exponent, or the halves would not belong
    // together.
    EXPECT_EQ(publicModulus.content, modulus.content);
    EXPECT_EQ(readDer(publicModulus.rest).content, "\x11");
}

// Puts the key files and the message in place before each test, so that a test can pass their
// paths straight to openssl.
class CryptRsaOpenssl : public ::testing::Test {
  protected:
    void SetUp() override {
        koa_test::writeFile(privatePath, contents(pair(0).privateKey));
        koa_test::writeFile(publicPath, contents(pair(0).publicKey));
        koa_test::writeFile(messagePath, message);
    }
    // The arguments are taken by value, so putting the program name in front does not change the
    // caller's list.
    koa_test::ToolResult openssl(std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        return koa_test::runTool(args);
    }

    // The directory has to stay declared before the paths: members are initialised in declaration
    // order, and the path initialisers call dir.file.
    koa_test::ScratchDir dir;
    const std::string privatePath = dir.file("private.der");
    const std::string publicPath = dir.file("public.der");
    const std::string messagePath = dir.file("message");
    const std::string message = "firmware image 7.78.4";
};

TEST_F(CryptRsaOpenssl, ReadsTheGeneratedKeys) {
    const koa_test::ToolResult privateText =
        openssl({"pkey", "-inform", "DER", "-in", privatePath, "-noout", "-text"});
    ASSERT_EQ(privateText.exitCode, 0) << privateText.output;
    EXPECT_NE(privateText.output.find("1024 bit"), std::string::npos) << privateText.output;
    EXPECT_NE(privateText.output.find("publicExponent: 17 (0x11)"), std::string::npos);
    // With -check, openssl also tests that the numbers in the private key fit together, which goes
    // further than parsing them.
    const koa_test::ToolResult check =
        openssl({"pkey", "-inform", "DER", "-in", privatePath, "-check", "-noout"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const koa_test::ToolResult publicText =
        openssl({"pkey", "-pubin", "-inform", "DER", "-in", publicPath, "-noout", "-text"});
    ASSERT_EQ(publicText.exitCode, 0) << publicText.output;
    // openssl labels the exponent differently for public and private keys, hence the two search
    // texts.
    EXPECT_NE(publicText.output.find("Exponent: 17 (0x11)"), std::string::npos) << publicText.output;
}

TEST_F(CryptRsaOpenssl, SignaturesVerifyBothWays) {
    Buffer signature;
    ASSERT_TRUE(manager().rsaSign(pair(0).privateKey, message.data(), size32(message), signature));
    // A signature is as long as the modulus: 1024 / 8 = 128 bytes.
    EXPECT_EQ(signature.size(), 128u) << "the signature alone";
    ASSERT_TRUE(signature.save(dir.file("ours.sig")));
    const koa_test::ToolResult verified = openssl({"dgst", "-sha1", "-verify", publicPath, "-keyform", "DER",
                                                   "-signature", dir.file("ours.sig"), messagePath});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos);

    const koa_test::ToolResult signedByTool = openssl({"dgst", "-sha1", "-sign", privatePath, "-keyform",
                                                       "DER", "-out", dir.file("theirs.sig"), messagePath});
    ASSERT_EQ(signedByTool.exitCode, 0) << signedByTool.output;
    Buffer theirs;
    ASSERT_TRUE(theirs.load(dir.file("theirs.sig")));
    // This padding contains no random part, so the same key and message must give identical bytes
    // from both implementations.
    EXPECT_EQ(theirs, signature) << "PKCS #1 v1.5 signatures are deterministic";
    EXPECT_TRUE(manager().rsaVerify(pair(0).publicKey, message.data(), size32(message), theirs));
}

TEST_F(CryptRsaOpenssl, DecryptsOaepCiphertextOfOpenssl) {
    const koa_test::ToolResult encrypted =
        openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", publicPath, "-keyform", "DER", "-pkeyopt",
                 "rsa_padding_mode:oaep", "-in", messagePath, "-out", dir.file("cipher")});
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.output;
    Buffer cipher, plain;
    ASSERT_TRUE(cipher.load(dir.file("cipher")));
    EXPECT_EQ(cipher.size(), 128u);
    // openssl uses SHA-1 for OAEP unless told otherwise, so this succeeds only if the manager uses
    // the same hash and an empty label.
    ASSERT_TRUE(manager().rsaDecrypt(pair(0).privateKey, cipher.data(), cipher.size(), plain));
    EXPECT_EQ(contents(plain), message);

    // and the other way round
    ASSERT_TRUE(manager().rsaEncrypt(pair(0).publicKey, message.data(), size32(message), cipher));
    ASSERT_TRUE(cipher.save(dir.file("ours.cipher")));
    const koa_test::ToolResult decrypted =
        openssl({"pkeyutl", "-decrypt", "-inkey", privatePath, "-keyform", "DER", "-pkeyopt",
                 "rsa_padding_mode:oaep", "-in", dir.file("ours.cipher")});
    EXPECT_EQ(decrypted.exitCode, 0);
    // Without -out the tool writes the plaintext to its output, which must match exactly, with no
    // line break added.
    EXPECT_EQ(decrypted.output, message);
}

TEST(CryptRsa, EncryptionLimitsAndRandomisedCiphertexts) {
    const KeyPair& keys = pair(0);
    // OAEP with SHA-1 costs 2 * 20 + 2 = 42 bytes, so a 128-byte modulus takes up to 86 bytes of
    // message. 87 bytes are refused below.
    const std::string longest(128 - 42, 'm');
    Buffer first, second, plain;
    ASSERT_TRUE(manager().rsaEncrypt(keys.publicKey, longest.data(), size32(longest), first));
    ASSERT_TRUE(manager().rsaEncrypt(keys.publicKey, longest.data(), size32(longest), second));
    EXPECT_EQ(first.size(), 128u);
    // OAEP mixes a fresh random seed into each encryption, so equal messages give different
    // ciphertexts, and both must decrypt.
    EXPECT_NE(first, second);
    for (const Buffer* cipher : {&first, &second}) {
        ASSERT_TRUE(manager().rsaDecrypt(keys.privateKey, cipher->data(), cipher->size(), plain));
        EXPECT_EQ(contents(plain), longest);
    }
    const std::string tooLong(128 - 41, 'm');
    EXPECT_FALSE(manager().rsaEncrypt(keys.publicKey, tooLong.data(), size32(tooLong), first));
    ASSERT_TRUE(manager().rsaEncrypt(keys.publicKey, "", 0, first));
    ASSERT_TRUE(manager().rsaDecrypt(keys.privateKey, first.data(), first.size(), plain));
    // An empty message is valid and succeeds with an empty result, so the return value, not the
    // size, separates success from failure.
    EXPECT_EQ(plain.size(), 0u);

    std::string corrupted = contents(second);
    // One changed bit gives an unrelated block after the private key operation, and its padding
    // check fails. The other pair's key fails in the same way on the intact ciphertext.
    corrupted[60] ^= 0x40;
    EXPECT_FALSE(manager().rsaDecrypt(keys.privateKey, corrupted.data(), size32(corrupted), plain));
    EXPECT_FALSE(manager().rsaDecrypt(pair(1).privateKey, second.data(), second.size(), plain));
}

TEST(CryptRsa, SignaturesAndKeyChecks) {
    const KeyPair& keys = pair(0);
    const std::string message = "message";
    Buffer signature;
    ASSERT_TRUE(manager().rsaSign(keys.privateKey, message.data(), size32(message), signature));
    EXPECT_TRUE(manager().rsaVerify(keys.publicKey, message.data(), size32(message), signature));
    EXPECT_FALSE(manager().rsaVerify(keys.publicKey, "messagE", 7, signature));
    EXPECT_FALSE(manager().rsaVerify(pair(1).publicKey, message.data(), size32(message), signature));
    Buffer shorter;
    // A signature one byte short of the modulus length must be refused, not padded.
    shorter.assign(signature.data(), signature.size() - 1);
    EXPECT_FALSE(manager().rsaVerify(keys.publicKey, message.data(), size32(message), shorter));

    EXPECT_TRUE(manager().rsaCheckKeys(pair(0).privateKey, pair(0).publicKey));
    EXPECT_TRUE(manager().rsaCheckKeys(pair(1).privateKey, pair(1).publicKey));
    // Two keys that are each valid still fail the check when they come from different pairs.
    EXPECT_FALSE(manager().rsaCheckKeys(pair(0).privateKey, pair(1).publicKey));
}

TEST(CryptRsa, KeysOfTheWrongKindOrFormatFailAndLeaveOut) {
    const KeyPair& keys = pair(0);
    Buffer der;
    // This is well-formed DER, a SEQUENCE holding the INTEGER 0, but it is no key, so the refusal
    // has to come from the structure and not just from broken encoding. The length is given
    // because the bytes end in zero.
    der.assign("\x30\x03\x02\x01\x00", 5);
    const Buffer& garbage = der;
    const Buffer empty;
    Buffer out;
    for (const Buffer* wrongPublic : {&keys.privateKey, &garbage, &empty}) {
        out.assign("keep", 4);
        EXPECT_FALSE(manager().rsaEncrypt(*wrongPublic, "x", 1, out));
        EXPECT_EQ(contents(out), "keep");
        // Here out is an input: its four bytes stand in as the signature.
        EXPECT_FALSE(manager().rsaVerify(*wrongPublic, "x", 1, out));
    }
    for (const Buffer* wrongPrivate : {&keys.publicKey, &garbage}) {
        out.assign("keep", 4);
        EXPECT_FALSE(manager().rsaDecrypt(*wrongPrivate, "x", 1, out));
        EXPECT_FALSE(manager().rsaSign(*wrongPrivate, "x", 1, out));
        EXPECT_EQ(contents(out), "keep");
    }
    // The keys are passed in swapped order; each one is valid, but in the wrong role.
    EXPECT_FALSE(manager().rsaCheckKeys(keys.publicKey, keys.privateKey));
}

TEST(CryptRsaGeneration, SeedTextIsOnlyExtraEntropy) {
    Buffer privateA, publicA, privateB, publicB;
    ASSERT_TRUE(manager().rsaGenerateKeys(512, privateA, publicA, "same seed"));
    ASSERT_TRUE(manager().rsaGenerateKeys(512, privateB, publicB, "same seed"));
    // If the seed text alone decided the result, the two runs would give the same pair. An empty
    // seed text must work too.
    EXPECT_NE(publicA, publicB) << "the operating system's randomness comes first";
    ASSERT_TRUE(manager().rsaGenerateKeys(512, privateB, publicB, ""));
    EXPECT_TRUE(manager().rsaCheckKeys(privateB, publicB));

    Buffer privateKey, publicKey;
    privateKey.assign("old", 3);
    // Sizes of 8 bits and of one above the maximum are refused. Unlike encryption and signing, a
    // failed generation does not keep the old output, so callers must not pass a buffer whose key
    // they still need.
    EXPECT_FALSE(manager().rsaGenerateKeys(8, privateKey, publicKey, ""));
    EXPECT_FALSE(manager().rsaGenerateKeys(CryptManager::kMaxModulusBits + 1, privateKey, publicKey, ""));
    EXPECT_EQ(privateKey.size(), 0u) << "emptied before the refusal";
}

}  // namespace
