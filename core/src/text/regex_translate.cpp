// SPDX-License-Identifier: Apache-2.0
// A single left-to-right scan that knows escapes, classes, groups and
// \Q...\E; what it does not rewrite it copies byte for byte, leaving the
// engine to judge the syntax.

#include "text/regex_translate.h"

#include <optional>
#include <vector>

namespace tressel::regex_translate {

namespace {

constexpr std::string_view kSpaceMembers =
    "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

// A class's set in Unicode mode: its members, and whether it stands for
// their complement.
struct ClassSet {
    std::string members;
    bool negated = false;
};

// The Unicode set of an escape letter (w, d, s and their capitals).
std::optional<ClassSet> escapeSet(char c)
{
    switch (c) {
    case 'w': return ClassSet{std::string(kWordMembers), false};
    case 'W': return ClassSet{std::string(kWordMembers), true};
    case 'd': return ClassSet{"\\p{Nd}", false};
    case 'D': return ClassSet{"\\P{Nd}", false};  // one property: its complement is one member
    case 's': return ClassSet{std::string(kSpaceMembers), false};
    case 'S': return ClassSet{std::string(kSpaceMembers), true};
    default: return std::nullopt;
    }
}

// The Unicode set of a named class ("alpha"), or nullopt for the ones that
// stay ASCII (blank, cntrl, graph, print, xdigit, ascii).
std::optional<ClassSet> namedSet(std::string_view name, bool negated)
{
    std::string members;
    std::string single;  // a class of one property, whose complement is \P{..}
    if (name == "alpha")
        members = "\\p{L}\\p{M}";
    else if (name == "alnum")
        members = "\\p{L}\\p{M}\\p{Nd}";
    else if (name == "digit")
        single = "Nd";
    else if (name == "upper")
        single = "Lu";
    else if (name == "lower")
        single = "Ll";
    else if (name == "space")
        members = kSpaceMembers;
    else if (name == "word")
        members = kWordMembers;
    else if (name == "punct")
        members = "\\p{P}$+<=>^`|~";
    else
        return std::nullopt;
    if (!single.empty())
        return ClassSet{(negated ? "\\P{" : "\\p{") + single + "}", false};
    return ClassSet{members, negated};
}

class Translator {
public:
    Translator(std::string_view pattern, RegexEngine engine) : p_(pattern), engine_(engine) {}

    Result<Translated> run()
    {
        scopes_.push_back(false);
        while (i_ < p_.size()) {
            const char c = p_[i_];
            const bool wasQuantifier = lastQuantifier_;
            lastQuantifier_ = false;
            if (c == '\\') {
                escape();
            } else if (c == '[') {
                if (Result<void> done = characterClass(); !done)
                    return done.error();
            } else if (c == '(') {
                group();
            } else if (c == ')') {
                if (scopes_.size() > 1)
                    scopes_.pop_back();
                copy(1);
            } else if (c == '*' || c == '+' || c == '?') {
                if (c == '+' && wasQuantifier)
                    note("a possessive quantifier (*+, ++, ?+, {n,m}+)");
                copy(1);
                // '?' after a quantifier makes it lazy; a '+' after that is no possessive.
                lastQuantifier_ = !(c == '?' && wasQuantifier) && !(c == '+' && wasQuantifier);
            } else if (c == '{' && repetitionAt(i_)) {
                const std::size_t close = p_.find('}', i_);
                copy(close + 1 - i_);
                lastQuantifier_ = true;
            } else {
                copy(1);
            }
        }
        return Translated{std::move(out_), std::move(pcre2Only_)};
    }

private:
    bool ascii() const { return scopes_.back(); }
    bool pcre2() const { return engine_ == RegexEngine::Pcre2; }

    void copy(std::size_t n)
    {
        n = std::min(n, p_.size() - i_);
        out_.append(p_.substr(i_, n));
        i_ += n;
    }
    void note(const char* what)
    {
        if (pcre2Only_.empty())
            pcre2Only_ = what;
    }

    // {n}, {n,} or {n,m} at `at`.
    bool repetitionAt(std::size_t at) const
    {
        std::size_t j = at + 1;
        const auto digits = [&] {
            const std::size_t from = j;
            while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9')
                ++j;
            return j > from;
        };
        if (!digits())
            return false;
        if (j < p_.size() && p_[j] == ',') {
            ++j;
            digits();
        }
        return j < p_.size() && p_[j] == '}';
    }

    // The length of the escape at i_ whose argument may be in braces
    // (\x{..}, \p{..}, \pL, \g{..}): through the closing brace, or 3.
    std::size_t bracedLength() const
    {
        if (i_ + 2 < p_.size() && p_[i_ + 2] == '{') {
            const std::size_t close = p_.find('}', i_ + 3);
            return close == std::string_view::npos ? p_.size() - i_ : close + 1 - i_;
        }
        return 3;
    }

    static std::string bracketed(const ClassSet& set)
    {
        return (set.negated ? "[^" : "[") + set.members + "]";
    }

    // \b or \B in Unicode mode for PCRE2: the edge between a word character
    // (isWordCharacter's) and anything else, the subject's ends counting as
    // not word characters.
    static std::string wordEdge(bool edge)
    {
        const std::string w = "[" + std::string(kWordMembers) + "]";
        if (edge)
            return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
        return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))";
    }

    void escape()
    {
        if (i_ + 1 >= p_.size()) {
            copy(1);
            return;
        }
        const char e = p_[i_ + 1];
        if (e == 'Q') {
            // Literal text up to \E (or the end), copied as it is.
            const std::size_t end = p_.find("\\E", i_ + 2);
            copy(end == std::string_view::npos ? p_.size() - i_ : end + 2 - i_);
            return;
        }
        if (e == 'x' || e == 'p' || e == 'P' || e == 'N' || e == 'o' || e == 'k') {
            if (e == 'k')
                note("a backreference (\\k<name>)");
            copy(bracedLength());
            return;
        }
        if (e == 'g') {
            note("a backreference (\\g{n})");
            copy(bracedLength());
            return;
        }
        if (e == 'K')
            note("a match start reset (\\K)");
        if (e == 'c') {
            copy(3);  // \cX: X is the control character's letter, whatever it is
            return;
        }
        if (e >= '1' && e <= '9') {
            note("a backreference (\\1 ... \\9)");
            copy(2);
            return;
        }
        if (!ascii()) {
            if (const std::optional<ClassSet> set = escapeSet(e)) {
                out_ += (e == 'D') ? set->members : bracketed(*set);
                i_ += 2;
                return;
            }
            if ((e == 'b' || e == 'B') && pcre2()) {
                out_ += wordEdge(e == 'b');
                i_ += 2;
                return;
            }
        }
        copy(2);
    }

    // A class from its '[' to its ']', its Unicode members rewritten.
    Result<void> characterClass()
    {
        const std::size_t start = i_;
        std::size_t j = i_ + 1;
        const bool negated = j < p_.size() && p_[j] == '^';
        if (negated)
            ++j;
        std::string members;
        std::vector<std::string> complements;  // members that are complements of several properties
        // A ']' right after the '[' (or '[^') is a member.
        if (j < p_.size() && p_[j] == ']') {
            members += ']';
            ++j;
        }
        bool closed = false;
        while (j < p_.size()) {
            const char c = p_[j];
            if (c == ']') {
                closed = true;
                ++j;
                break;
            }
            if (c == '[' && j + 1 < p_.size() && p_[j + 1] == ':') {
                const std::size_t close = p_.find(":]", j + 2);
                if (close != std::string_view::npos) {
                    std::string_view name = p_.substr(j + 2, close - j - 2);
                    const bool not_ = !name.empty() && name.front() == '^';
                    if (not_)
                        name.remove_prefix(1);
                    const std::optional<ClassSet> set = ascii() ? std::nullopt : namedSet(name, not_);
                    if (!set)
                        members.append(p_.substr(j, close + 2 - j));
                    else if (set->negated)
                        complements.push_back(set->members);
                    else
                        members += set->members;
                    j = close + 2;
                    continue;
                }
            }
            if (c == '\\' && j + 1 < p_.size()) {
                const char e = p_[j + 1];
                std::size_t length = 2;
                if ((e == 'x' || e == 'p' || e == 'P' || e == 'N' || e == 'o') && j + 2 < p_.size()) {
                    if (p_[j + 2] == '{') {
                        const std::size_t close = p_.find('}', j + 3);
                        length = close == std::string_view::npos ? p_.size() - j : close + 1 - j;
                    } else {
                        length = 3;
                    }
                }
                const std::optional<ClassSet> set = ascii() ? std::nullopt : escapeSet(e);
                if (!set)
                    members.append(p_.substr(j, length));
                else if (set->negated)
                    complements.push_back(set->members);
                else
                    members += set->members;
                j += length;
                continue;
            }
            members += c;
            ++j;
        }
        i_ = j;
        if (!closed || complements.empty()) {
            // Unclosed: copied as it is for the engine to refuse.
            out_ += closed ? ((negated ? "[^" : "[") + members + "]") : std::string(p_.substr(start));
            return {};
        }
        if (!negated) {
            // A union with complements: one branch each.
            if (members.empty() && complements.size() == 1) {
                out_ += "[^" + complements.front() + "]";
                return {};
            }
            out_ += "(?:";
            bool first = true;
            if (!members.empty()) {
                out_ += "[" + members + "]";
                first = false;
            }
            for (const std::string& c : complements) {
                out_ += first ? "" : "|";
                out_ += "[^" + c + "]";
                first = false;
            }
            out_ += ")";
            return {};
        }
        // Not (members or not C1 or not C2 ...): in every Ci and not in members.
        if (members.empty() && complements.size() == 1) {
            out_ += "[" + complements.front() + "]";
            return {};
        }
        if (!pcre2()) {
            const std::string written(p_.substr(start, j - start));
            return Error{.message = "The regular expression in the Find field holds the class " + written +
                                    ", a negated class with \\W, \\S or a negated named class beside other "
                                    "members, which RE2 cannot run with Unicode classes; the PCRE2 engine "
                                    "accepts it, or keep it ASCII with (?-u:...).",
                         .code = ErrorCode::RegexInvalid,
                         .field = Field::Find,
                         .subject = std::string(p_),
                         .libraryMessage = "negated class with a negated Unicode class: " + written};
        }
        out_ += "(?:";
        if (!members.empty())
            out_ += "(?![" + members + "])";
        for (std::size_t k = 1; k < complements.size(); ++k)
            out_ += "(?=[" + complements[k] + "])";
        out_ += "[" + complements.front() + "])";
        return {};
    }

    void group()
    {
        const std::string_view rest = p_.substr(i_);
        const auto starts = [&](std::string_view s) { return rest.substr(0, s.size()) == s; };
        if (starts("(?#")) {
            const std::size_t close = p_.find(')', i_);
            copy(close == std::string_view::npos ? p_.size() - i_ : close + 1 - i_);
            return;
        }
        if (starts("(?=") || starts("(?!"))
            note("a lookahead ((?=...) or (?!...))");
        else if (starts("(?<=") || starts("(?<!"))
            note("a lookbehind ((?<=...) or (?<!...))");
        else if (starts("(?>"))
            note("an atomic group ((?>...))");
        else if (starts("(?P=")) {
            note("a backreference ((?P=name))");
            const std::size_t close = p_.find(')', i_);
            copy(close == std::string_view::npos ? p_.size() - i_ : close + 1 - i_);
            return;
        } else if (starts("(?R)") || starts("(?&") || starts("(?P>") ||
                   (rest.size() > 2 && rest[1] == '?' && ((rest[2] >= '0' && rest[2] <= '9') || rest[2] == '+')))
            note("a recursion ((?R), (?1), (?&name))");
        else if (starts("(?|"))
            note("a branch reset group ((?|...))");
        if (starts("(?") && rest.size() > 2) {
            // Flags: (?flags) or (?flags:...), with or without u.
            std::size_t j = 2;
            bool valid = true;
            while (j < rest.size() && rest[j] != ')' && rest[j] != ':') {
                const char f = rest[j];
                if (!((f >= 'a' && f <= 'z') || (f >= 'A' && f <= 'Z') || f == '-')) {
                    valid = false;
                    break;
                }
                ++j;
            }
            if (valid && j < rest.size() && j > 2) {
                flags(rest.substr(2, j - 2), rest[j] == ':');
                i_ += j + 1;
                return;
            }
        }
        scopes_.push_back(ascii());
        copy(1);
    }

    // The flags of (?flags) or (?flags:, without u, which sets the scope.
    void flags(std::string_view letters, bool opensGroup)
    {
        std::string on;
        std::string off;
        bool negative = false;
        std::optional<bool> unicode;
        for (const char f : letters) {
            if (f == '-') {
                negative = true;
                continue;
            }
            if (f == 'u') {
                unicode = !negative;
                continue;
            }
            (negative ? off : on) += f;
        }
        std::string written = on;
        if (!off.empty() || (letters.find('-') != std::string_view::npos && !unicode))
            written += "-" + off;
        if (opensGroup) {
            scopes_.push_back(unicode ? !*unicode : ascii());
            out_ += "(?" + written + ":";
        } else {
            if (unicode)
                scopes_.back() = !*unicode;
            if (!written.empty())
                out_ += "(?" + written + ")";
        }
    }

    std::string_view p_;
    RegexEngine engine_;
    std::size_t i_ = 0;
    std::string out_;
    std::string pcre2Only_;
    // For each open group, whether classes are ASCII in it.
    std::vector<bool> scopes_;
    bool lastQuantifier_ = false;
};

}  // namespace

Result<Translated> translate(std::string_view pattern, RegexEngine engine)
{
    return Translator(pattern, engine).run();
}

}  // namespace tressel::regex_translate
