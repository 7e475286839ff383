// SPDX-License-Identifier: MIT
#include "platform/TextConv.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iconv.h>
#include <string>
#include <string_view>

namespace {

// Turns code page 932 and UTF-16 text into UTF-8, and measures UTF-8 text in code page 932 bytes.
// iconv does the code page work where it has the converter; without it, lengths follow the layout
// rule and conversion keeps only ASCII. Narrow text is first checked as UTF-8, and only what fails
// goes to the code page decoder. Both iconv loops step over a bad sequence by hand, then reset the
// descriptor before going on.
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Checks nothing: the caller must keep surrogates and values above U+10FFFF out. U+3042 takes the
// three-byte branch and becomes E3 81 82.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Owns one iconv descriptor. Copying is deleted because two owners would close it twice.
class CIconv {
public:
    CIconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~CIconv() {
        if (Ok())
            iconv_close(m_cd);
    }
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;
    // iconv_open reports failure as -1 cast to iconv_t, not as null.
    bool Ok() const noexcept { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const noexcept { return m_cd; }

private:
    iconv_t m_cd;
};

// Bytes of one character in code page 932 by the code page's layout, for a
// system without the converter.
std::size_t Cp932CharBytes(std::uint32_t c) {
    return c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F) ? 1 : 2;
}

// The UTF-8 sequence starting at p: its length (1 for a byte that begins
// none) and its code point.
std::size_t DecodeUtf8(const unsigned char* p, std::size_t left, std::uint32_t& c) {
    const unsigned lead = *p;
    std::size_t len = lead < 0x80                   ? 1
                      : lead >= 0xC2 && lead < 0xE0 ? 2
                      : lead >= 0xE0 && lead < 0xF0 ? 3
                      : lead >= 0xF0 && lead < 0xF5 ? 4
                                                    : 1;
    // A sequence cut off by the end of the text is taken as a single byte, so the loop below never
    // reads past left.
    if (len > left)
        len = 1;
    // The shift leaves the lead's payload bits: for length 3 the mask is 0x0F, so E3 gives 3.
    c = len == 1 ? lead : lead & (0x7Fu >> len);
    for (std::size_t i = 1; i < len; ++i)
        c = (c << 6) | (p[i] & 0x3Fu);
    return len;
}

std::size_t Cp932LengthByLayout(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t left = utf8.size(), n = 0;
    while (left > 0) {
        std::uint32_t c = 0;
        const std::size_t len = DecodeUtf8(p, left, c);
        n += len == 1 && c >= 0x80 ? 2 : Cp932CharBytes(c);
        p += len;
        left -= len;
    }
    return n;
}

}  // namespace

// Converts into a scratch buffer and keeps only the count of bytes written. The descriptor is per
// thread because it carries conversion state that two threads must not use at once.
std::size_t Cp932Length(std::string_view utf8) {
    // Opened once per thread: the editor asks again for every key typed.
    thread_local const CIconv conv("CP932", "UTF-8");
    if (!conv.Ok())
        return Cp932LengthByLayout(utf8);
    // The descriptor outlives the call, so any state left by the previous text is cleared first.
    iconv(conv.Get(), nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size(), n = 0;
    char buf[256];
    while (inLeft > 0) {
        char* out = buf;
        std::size_t outLeft = sizeof buf;
        const std::size_t r = iconv(conv.Get(), &in, &inLeft, &out, &outLeft);
        // Added before the result is looked at: a call that stops on an error has still written
        // the characters before it.
        n += static_cast<std::size_t>(out - buf);
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // A character the code page lacks, or bytes that are no character:
        // skip the sequence, count two.
        std::uint32_t c = 0;
        // iconv leaves in at the start of the sequence it refused. A cut-off tail E3 81 is skipped
        // byte by byte and counts 2 + 2 = 4, as in the layout count.
        const std::size_t len = DecodeUtf8(reinterpret_cast<const unsigned char*>(in), inLeft, c);
        in += len;
        inLeft -= len;
        n += 2;
        iconv(conv.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return n;
}

bool IsValidUtf8(std::string_view s) noexcept {
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    const auto end = p + s.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t len;
        // Narrowed below for four leads: E0 80 80 would spell U+0000 in three bytes, and ED A0 80
        // would be the surrogate U+D800.
        unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;  // overlong
            else if (c == 0xED)
                hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;  // overlong
            else if (c == 0xF4)
                hi = 0x8F;  // above U+10FFFF
        } else {
            // Continuation bytes without a lead, C0 and C1 (which could only start overlong
            // forms), and F5 upwards.
            return false;
        }
        // Must come before p[1] is read, since the lead may be the last byte.
        if (static_cast<std::size_t>(end - p) < len)
            return false;
        if (p[1] < lo || p[1] > hi)
            return false;
        for (std::size_t i = 2; i < len; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += len;
    }
    return true;
}

std::string Cp932ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 3);  // at most three bytes for each byte (half-width kana)
    CIconv conv("UTF-8", "CP932");
    if (!conv.Ok()) {
        // No converter on this system: keep the ASCII, mark the rest.
        for (const char ch : s) {
            if (static_cast<unsigned char>(ch) < 0x80)
                out += ch;
            else
                out += kReplacement;
        }
        return out;
    }
    char* in = const_cast<char*>(s.data());
    std::size_t inLeft = s.size();
    char buf[256];
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        const std::size_t r = iconv(conv.Get(), &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ: an undefined sequence; EINVAL: a lead byte at the very end.
        // Either way one byte is given up for U+FFFD and decoding goes on.
        out += kReplacement;
        // Only one byte is dropped, so the next gets its own chance: 81 31 becomes U+FFFD followed
        // by "1".
        ++in;
        --inLeft;
        iconv(conv.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// UTF-8 wins when the bytes fit both encodings: C2 B1 stays "±", though code page 932 would read
// two half-width katakana.
std::string NarrowToUtf8(std::string_view s) {
    if (IsValidUtf8(s))
        return std::string(s);
    return Cp932ToUtf8(s);
}

void NarrowToUtf8InPlace(std::string& s) {
    if (!IsValidUtf8(s))
        s = Cp932ToUtf8(s);
}

// Units are put together from single bytes, so p needs no alignment and the host's byte order does
// not matter.
std::string Utf16LeToUtf8(const unsigned char* p, std::size_t nUnits) {
    std::string out;
    // Enough for any input: a lone unit gives at most three bytes, a surrogate pair four for its
    // two units.
    out.reserve(nUnits * 3);
    for (std::size_t i = 0; i < nUnits; ++i) {
        const std::uint32_t u = p[2 * i] | (static_cast<std::uint32_t>(p[2 * i + 1]) << 8);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < nUnits) {
            const std::uint32_t v = p[2 * i + 2] | (static_cast<std::uint32_t>(p[2 * i + 3]) << 8);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra ++i steps over the
                // second unit.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        // A high surrogate without its partner uses up only itself; the unit after it is read
        // afresh.
        if (u >= 0xD800 && u <= 0xDFFF)
            out += kReplacement;
        else
            AppendUtf8(out, u);
    }
    return out;
}
