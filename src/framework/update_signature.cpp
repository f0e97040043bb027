#include "framework/update_signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace tavrin::framework {

namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment: ";
constexpr std::string_view TRUSTED = "trusted comment: ";
// A signed comment long enough for any real use; a longer one is not ours.
constexpr std::size_t MAX_COMMENT = 8192;
constexpr std::size_t MAX_FILE = 16384;

std::expected<std::vector<std::uint8_t>, std::string> from_base64(std::string_view text,
                                                                  std::string_view what) {
    if (sodium_init() < 0) return std::unexpected(std::string("no cryptography available"));
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::unexpected(std::string(what) + " is not base64");
    out.resize(len);
    return out;
}

// The lines of a small text file: each ends with "\n" (the last may lack it); "\r\n" is taken too.
std::expected<std::vector<std::string>, std::string> file_lines(std::string_view file_base64,
                                                                std::string_view what) {
    if (file_base64.size() > MAX_FILE) return std::unexpected(std::string(what) + " is too long");
    auto bytes = from_base64(file_base64, what);
    if (!bytes) return std::unexpected(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    if (text.find('\0') != std::string::npos) return std::unexpected(std::string(what) + " is not text");
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return lines;
}

} // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_base64) {
    auto lines = file_lines(file_base64, "the update key");
    if (!lines) return std::unexpected(lines.error());
    if (lines->size() != 2 || !(*lines)[0].starts_with(UNTRUSTED))
        return std::unexpected(std::string("the update key is not a minisign public key"));
    auto raw = from_base64((*lines)[1], "the update key");
    if (!raw) return std::unexpected(raw.error());
    if (raw->size() != 2 + 8 + 32 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("the update key is not an Ed25519 minisign key"));
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<PackageSignature, std::string> parse_signature(std::string_view file_base64) {
    auto lines = file_lines(file_base64, "the signature");
    if (!lines) return std::unexpected(lines.error());
    const auto& l = *lines;
    if (l.size() != 4 || !l[0].starts_with(UNTRUSTED) || !l[2].starts_with(TRUSTED))
        return std::unexpected(std::string("the signature is not a minisign signature"));
    auto raw = from_base64(l[1], "the signature");
    if (!raw) return std::unexpected(raw.error());
    if (raw->size() != 2 + 8 + 64) return std::unexpected(std::string("the signature has the wrong length"));
    PackageSignature sig;
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
        sig.prehashed = false;
    else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
        sig.prehashed = true;
    else
        return std::unexpected(std::string("the signature's algorithm is unknown"));
    std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
    sig.trusted_comment = l[2].substr(TRUSTED.size());
    if (sig.trusted_comment.size() > MAX_COMMENT)
        return std::unexpected(std::string("the signature's trusted comment is too long"));
    auto global = from_base64(l[3], "the signature");
    if (!global) return std::unexpected(global.error());
    if (global->size() != 64) return std::unexpected(std::string("the signature has the wrong length"));
    std::copy_n(global->begin(), 64, sig.global_signature.begin());
    return sig;
}

struct SignatureCheck::Hash {
    crypto_generichash_state state;
};

SignatureCheck::SignatureCheck(PublicKey key, PackageSignature signature)
    : key_(key), signature_(std::move(signature)) {
    if (signature_.prehashed) {
        hash_ = std::make_unique<Hash>();
        crypto_generichash_init(&hash_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
    }
}

SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

std::expected<SignatureCheck, std::string> SignatureCheck::start(std::string_view pubkey_base64,
                                                                 std::string_view signature_base64) {
    auto key = parse_public_key(pubkey_base64);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_signature(signature_base64);
    if (!sig) return std::unexpected(sig.error());
    if (sig->key_id != key->key_id)
        return std::unexpected(std::string("the update package was signed with another key"));
    return SignatureCheck(*key, std::move(*sig));
}

void SignatureCheck::update(std::span<const std::uint8_t> bytes) {
    if (hash_)
        crypto_generichash_update(&hash_->state, bytes.data(), bytes.size());
    else
        whole_.insert(whole_.end(), bytes.begin(), bytes.end());
}

std::expected<void, std::string> SignatureCheck::finish() {
    bool good = false;
    if (hash_) {
        std::uint8_t digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&hash_->state, digest, sizeof digest);
        good = crypto_sign_verify_detached(signature_.signature.data(), digest, sizeof digest,
                                           key_.key.data()) == 0;
    } else {
        good = crypto_sign_verify_detached(signature_.signature.data(), whole_.data(), whole_.size(),
                                           key_.key.data()) == 0;
    }
    if (!good) return std::unexpected(std::string(SIGNATURE_REFUSED_TEXT));
    std::vector<std::uint8_t> global(signature_.signature.begin(), signature_.signature.end());
    global.insert(global.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
    if (crypto_sign_verify_detached(signature_.global_signature.data(), global.data(), global.size(),
                                    key_.key.data()) != 0)
        return std::unexpected(std::string("the update package's trusted comment does not verify"));
    return {};
}

std::expected<void, std::string> verify_package(std::string_view pubkey_base64,
                                                std::string_view signature_base64,
                                                std::span<const std::uint8_t> package) {
    auto check = SignatureCheck::start(pubkey_base64, signature_base64);
    if (!check) return std::unexpected(check.error());
    check->update(package);
    return check->finish();
}

} // namespace tavrin::framework
