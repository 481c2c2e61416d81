#include "keys.h"

#include <algorithm>

#include "base/ed25519.h"
#include "base/failure.h"
#include "base/files.h"
#include "base/hex.h"

namespace quillora {

namespace {

constexpr const char* WHITE_SPACE = " \t\n\r\v\f";

std::string trimmed(const std::string& s) {
    std::size_t first = s.find_first_not_of(WHITE_SPACE);
    if (first == std::string::npos) return "";
    std::size_t last = s.find_last_not_of(WHITE_SPACE);
    return s.substr(first, last - first + 1);
}

int b64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The lines of a text, split at LF, CR LF and CR.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

// Strict: anything but the canonical encoding of some bytes is refused, so one
// signature or key has exactly one accepted text. That includes a last
// character whose unused low bits are not zero ("QR==" for the byte "A"),
// which lax decoders silently accept.
std::string b64decode(const std::string& text) {
    if (text.size() % 4 != 0) fail(BASE64_ERROR, "length " + std::to_string(text.size()) + " is not a multiple of four");
    std::size_t pads = 0;
    if (!text.empty() && text.back() == '=') pads = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::size_t body = text.size() - pads;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0, count = 0;
    for (std::size_t i = 0; i < body; ++i) {
        int v = b64_value(static_cast<unsigned char>(text[i]));
        if (v < 0) {
            if (text[i] == '=') fail(BASE64_ERROR, "padding before the end, at position " + std::to_string(i));
            fail(BASE64_ERROR, "invalid character at position " + std::to_string(i));
        }
        bits = ((bits << 6) | static_cast<unsigned>(v)) & 0xFFFFu;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    if ((bits & ((1u << count) - 1)) != 0) fail(BASE64_ERROR, "non-zero bits after the last byte (not the canonical encoding)");
    return out;
}

std::string b64encode(const std::string& bytes) {
    static const char* const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? ALPHABET[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::vector<PublicKey> load_pubkeys(const std::filesystem::path& path) {
    std::string text = read_file(path);
    if (!valid_utf8(text)) fail(UTF8_ERROR, path.string() + " is not valid UTF-8");
    std::vector<PublicKey> keys;
    const std::vector<std::string> lines = lines_of(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        line = trimmed(line);
        if (line.empty()) continue;
        std::string raw = b64decode(line);
        if (raw.size() != 32) fail(UPDATE_ERROR, "public key must be 32 bytes");
        // The key file is the root of trust: a key that is no point, or one of
        // small order, would let anyone sign an update.
        if (std::string fault = ed25519_key_fault(raw); !fault.empty())
            fail(UPDATE_ERROR, "public key on line " + std::to_string(i + 1) + " " + fault);
        keys.push_back(PublicKey{raw});
    }
    if (keys.empty()) fail(UPDATE_ERROR, "no public key");
    return keys;
}

bool verify(const std::vector<PublicKey>& keys, const std::string& data, const std::string& sig_b64) {
    try {
        std::string sig = b64decode(trimmed(sig_b64));
        if (sig.size() != 64) return false;
        for (const PublicKey& key : keys)
            if (ed25519_verify(key.bytes, data, sig)) return true;
    } catch (...) {
    }
    return false;
}

std::size_t selfcheck(const std::filesystem::path& pubkey_path) {
    // RFC 8032, section 7.1, TEST 1: the empty message.
    static const char* const PUBLIC = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    static const char* const SIGNATURE =
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
    if (!ed25519_verify(*from_hex(PUBLIC), "", *from_hex(SIGNATURE))) fail(SIGNATURE_ERROR, "");
    return load_pubkeys(pubkey_path).size();
}

}  // namespace quillora
