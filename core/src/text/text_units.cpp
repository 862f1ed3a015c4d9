// SPDX-License-Identifier: Apache-2.0
// The text units: characters and word characters, case forms.

#include <wctype.h>

#include <unicode/uchar.h>

#include <array>

#include "text/matcher_impl.h"
#include "tressel/matcher.h"

namespace tressel {

using namespace matcher_detail;

namespace {

// Both markers are negative, so callers can test c < 0 for "no character here", whatever the
// cause.
constexpr std::int32_t kNone = -1;
constexpr std::int32_t kInvalid = -2;

std::array<bool, 128> asciiWordTable()
{
    std::array<bool, 128> t{};
    for (int c = 0; c < 128; ++c)
        t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return t;
}

enum class LetterCase { None, Lower, Upper };

// Negative markers fall into the ASCII branch and come out as None. Without a case locale,
// characters beyond ASCII count as having no case.
LetterCase letterCase(std::int32_t c)
{
    if (c < 0x80) {
        if (c >= 'a' && c <= 'z')
            return LetterCase::Lower;
        if (c >= 'A' && c <= 'Z')
            return LetterCase::Upper;
        return LetterCase::None;
    }
    const locale_t loc = caseLocale();
    if (loc == static_cast<locale_t>(0))
        return LetterCase::None;
    const auto w = static_cast<wint_t>(c);
    if (iswupper_l(w, loc))
        return LetterCase::Upper;
    if (iswlower_l(w, loc))
        return LetterCase::Lower;
    return LetterCase::None;
}

// Maps one character to one character; whatever has no counterpart, or no locale to look it up in,
// is returned unchanged.
std::int32_t mapCase(std::int32_t c, bool upper)
{
    if (c < 0x80) {
        if (upper && c >= 'a' && c <= 'z')
            return c - ('a' - 'A');
        if (!upper && c >= 'A' && c <= 'Z')
            return c + ('a' - 'A');
        return c;
    }
    const locale_t loc = caseLocale();
    if (loc == static_cast<locale_t>(0))
        return c;
    const auto w = static_cast<wint_t>(c);
    return static_cast<std::int32_t>(upper ? towupper_l(w, loc) : towlower_l(w, loc));
}

}  // namespace

bool isWordCharacter(std::int32_t c)
{
    static const std::array<bool, 128> ascii = asciiWordTable();
    if (c < 0)
        return false;
    if (c < 0x80)
        return ascii[static_cast<std::size_t>(c)];
    // Beyond ASCII, letters, marks, decimal digits and connector punctuation count as word
    // characters, going by the Unicode general category.
    constexpr std::uint32_t kWordMask = U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kWordMask) != 0;
}

// Reads backwards from end, giving kNone at the start of the text and kInvalid where no
// well-formed character ends exactly at end.
std::int32_t characterBefore(std::string_view s, std::size_t end)
{
    if (end == 0)
        return kNone;
    const auto* b = reinterpret_cast<const Byte*>(s.data());
    if (b[end - 1] < 0x80)
        return b[end - 1];
    // The sequence ending at end starts at the nearest byte before it that
    // is not a continuation byte, at most four bytes back.
    for (std::size_t k = end; k > 0 && end - k < 4;) {
        --k;
        if (!isContinuation(b[k])) {
            const Unit u = decodeAt(b + k, end - k);
            // The decoded length must reach end exactly. For C3 A9 the lead byte decodes to two
            // bytes and fits; for "a" followed by a stray 80 the "a" covers one byte of two, so
            // the result is kInvalid.
            return u.value < kInvalidBase && k + u.length == end ? u.value : kInvalid;
        }
    }
    return kInvalid;
}

// The length comes with the value even for malformed bytes, so that loops can step past them; only
// at or past the end is it 0.
std::pair<std::int32_t, std::size_t> characterAt(std::string_view s, std::size_t pos)
{
    if (pos >= s.size())
        return {kNone, 0};
    const Unit u = decodeAt(reinterpret_cast<const Byte*>(s.data()) + pos, s.size() - pos);
    return {u.value < kInvalidBase ? u.value : kInvalid, u.length};
}

// Characters without case are ignored: "foo 1" is Lower, "FOO" is Upper, "Foo bar" is Capitalised.
// "Foo Bar" and "fooBar" fit no form and give AsTyped, as does text without any cased letter.
CaseForm caseFormOf(std::string_view text)
{
    bool sawLower = false;
    bool sawUpper = false;
    bool firstUpper = false;    // the first letter with case is upper-case
    bool laterUpper = false;    // an upper-case letter after the first one
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = characterAt(text, i);
        i += length;
        const LetterCase lc = letterCase(c);
        if (lc == LetterCase::None)
            continue;
        const bool first = !sawLower && !sawUpper;
        if (lc == LetterCase::Upper) {
            if (first)
                firstUpper = true;
            else
                laterUpper = true;
            sawUpper = true;
        } else {
            sawLower = true;
        }
    }
    // The one-case tests come first, so a single capital such as "A" counts as Upper, not
    // Capitalised.
    if (sawLower && !sawUpper)
        return CaseForm::Lower;
    if (sawUpper && !sawLower)
        return CaseForm::Upper;
    if (firstUpper && !laterUpper && sawLower)
        return CaseForm::Capitalised;
    return CaseForm::AsTyped;
}

std::string withCaseForm(std::string_view text, CaseForm form)
{
    if (form == CaseForm::AsTyped)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 4);
    bool seenLetter = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = characterAt(text, i);
        // Malformed bytes are copied as they are, since there is no character to encode again.
        if (c < 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        i += length;
        bool upper = form == CaseForm::Upper;
        // Only the first letter with case is raised, and the rest are lowered: "fOO" becomes
        // "Foo". Leading digits or signs do not use up the capital, so "1st" becomes "1St".
        if (form == CaseForm::Capitalised && !seenLetter && letterCase(c) != LetterCase::None) {
            upper = true;
            seenLetter = true;
        }
        // The other case may take a different number of bytes in UTF-8, so each character is
        // encoded anew rather than changed in place.
        const Encoded e = encode(mapCase(c, upper));
        out.append(reinterpret_cast<const char*>(e.bytes), e.length);
    }
    return out;
}

}  // namespace tressel
