// Signatures of update packages in minisign's format, checked with libsodium. The key and the
// signature are each the base64 of their whole file; any shape other than the documented one is
// refused, never guessed at.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::framework {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct PackageSignature {
    bool prehashed = false; // "ED": over the file's BLAKE2b-512; "Ed": over the file itself
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{}; // over `signature` followed by the comment
};

// The base64 of a public-key file: an untrusted comment line, then base64 of "Ed" + key id + key.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_base64);
// The base64 of a signature file.
std::expected<PackageSignature, std::string> parse_signature(std::string_view file_base64);

// Checks a package as its bytes arrive, so a large one is hashed while it downloads. Refuses a
// signature of another key before any byte is read.
class SignatureCheck {
  public:
    static std::expected<SignatureCheck, std::string> start(std::string_view pubkey_base64,
                                                            std::string_view signature_base64);
    SignatureCheck(SignatureCheck&&) noexcept;
    SignatureCheck& operator=(SignatureCheck&&) noexcept;
    ~SignatureCheck();

    void update(std::span<const std::uint8_t> bytes);
    // Both signatures good: the package and then the trusted comment.
    std::expected<void, std::string> finish();
    const std::string& trusted_comment() const { return signature_.trusted_comment; }

  private:
    SignatureCheck(PublicKey key, PackageSignature signature);
    PublicKey key_;
    PackageSignature signature_;
    struct Hash;
    std::unique_ptr<Hash> hash_;      // "ED"
    std::vector<std::uint8_t> whole_; // "Ed" signs the whole file, so it is kept
};

// The whole check over bytes in memory.
std::expected<void, std::string> verify_package(std::string_view pubkey_base64,
                                                std::string_view signature_base64,
                                                std::span<const std::uint8_t> package);

inline constexpr std::string_view SIGNATURE_REFUSED_TEXT = "the update package's signature does not verify";

} // namespace tavrin::framework
