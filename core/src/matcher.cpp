#include "tressel/matcher.h"

#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <wctype.h>

#include <cstdint>
#include <vector>

namespace tressel {

namespace {

// The LC_CTYPE locale used for case mapping: the user's when it is UTF-8,
// otherwise C.UTF-8. Made once per process.
locale_t caseLocale()
{
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (l != static_cast<locale_t>(0)) {
            const char* cs = nl_langinfo_l(CODESET, l);
            if (cs != nullptr && (strcmp(cs, "UTF-8") == 0 || strcmp(cs, "utf8") == 0))
                return l;
            freelocale(l);
        }
        return newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    }();
    return loc;
}

// A character of the text: a code point, or a byte outside valid UTF-8,
// kept apart from every code point.
constexpr std::int32_t kInvalidBase = 0x110000;

struct Unit {
    std::int32_t value;
    std::size_t length;
};

Unit decodeAt(const unsigned char* s, std::size_t n)
{
    const unsigned char b0 = s[0];
    if (b0 < 0x80)
        return {b0, 1};
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < n && s[i] >= lo && s[i] <= hi;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1))
        return {static_cast<std::int32_t>(((b0 & 0x1F) << 6) | (s[1] & 0x3F)), 2};
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        if (cont(1, lo, hi) && cont(2))
            return {static_cast<std::int32_t>(((b0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F)), 3};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (cont(1, lo, hi) && cont(2) && cont(3))
            return {static_cast<std::int32_t>(((b0 & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) |
                                              (s[3] & 0x3F)),
                    4};
    }
    return {kInvalidBase + b0, 1};
}

std::int32_t fold(std::int32_t c)
{
    if (c >= kInvalidBase)
        return c;
    const locale_t loc = caseLocale();
    if (loc == static_cast<locale_t>(0))
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return static_cast<std::int32_t>(towlower_l(towupper_l(static_cast<wint_t>(c), loc), loc));
}

}  // namespace

struct Matcher::Impl {
    std::string needle;
    bool matchCase;
    std::vector<std::int32_t> folded;  // the needle's characters, folded (case ignored only)
};

Matcher::Matcher(std::string_view needle, bool matchCase) : impl_(std::make_unique<Impl>())
{
    impl_->needle = std::string(needle);
    impl_->matchCase = matchCase;
    if (!matchCase) {
        const auto* s = reinterpret_cast<const unsigned char*>(needle.data());
        for (std::size_t i = 0; i < needle.size();) {
            const Unit u = decodeAt(s + i, needle.size() - i);
            impl_->folded.push_back(fold(u.value));
            i += u.length;
        }
    }
}

Matcher::~Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;

const std::string& Matcher::needle() const
{
    return impl_->needle;
}

bool Matcher::matchCase() const
{
    return impl_->matchCase;
}

std::optional<Match> Matcher::find(std::string_view hay) const
{
    const std::string& needle = impl_->needle;
    if (needle.empty())
        return std::nullopt;
    if (impl_->matchCase) {
        const void* p = memmem(hay.data(), hay.size(), needle.data(), needle.size());
        if (p == nullptr)
            return std::nullopt;
        return Match{static_cast<std::size_t>(static_cast<const char*>(p) - hay.data()), needle.size()};
    }
    const auto* s = reinterpret_cast<const unsigned char*>(hay.data());
    const std::size_t n = hay.size();
    const std::vector<std::int32_t>& folded = impl_->folded;
    for (std::size_t start = 0; start < n;) {
        const Unit first = decodeAt(s + start, n - start);
        std::size_t q = start;
        std::size_t k = 0;
        for (; k < folded.size() && q < n; ++k) {
            const Unit u = decodeAt(s + q, n - q);
            if (fold(u.value) != folded[k])
                break;
            q += u.length;
        }
        if (k == folded.size())
            return Match{start, q - start};
        start += first.length;
    }
    return std::nullopt;
}

}  // namespace tressel
