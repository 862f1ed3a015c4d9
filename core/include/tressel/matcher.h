#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tressel {

// One occurrence: its start and its length in the searched bytes. With case
// ignored the length may differ from the needle's ('ſ' is two bytes, 's' one).
struct Match {
    std::size_t pos = 0;
    std::size_t length = 0;
};

// Finds a fixed needle in bytes.
//
// Case-sensitive: the needle's bytes exactly.
// Case ignored: the haystack and needle are read as UTF-8 (strict: overlong
// forms, surrogates and values past U+10FFFF are not valid) and two
// characters match when their folds agree, fold(c) = towlower(towupper(c))
// under the user's LC_CTYPE (from the environment, read once per process at
// the first Matcher; C.UTF-8 when that is not a UTF-8 locale). So 'café'
// matches 'CAFÉ', 'ΑΘΗΝΑ' matches 'αθηνα', σ, ς and Σ match each other and
// the Kelvin sign matches 'k'. Characters match one to one (no 'ß' = "ss").
// A byte that is not part of a valid UTF-8 sequence matches only itself. A
// match never starts or ends inside a UTF-8 sequence; the haystack's first
// byte counts as the start of a character.
//
// Cost: about the length of the haystack searched (up to the match), whatever
// the text; construction costs a few microseconds, plus about 15 ms once per
// process for the first Matcher that ignores case.
//
// An empty needle finds nothing. A Matcher is immutable after construction
// and may be shared between threads; a moved-from Matcher may only be
// assigned to or destroyed.
class Matcher {
public:
    Matcher(std::string_view needle, bool matchCase);
    ~Matcher();
    Matcher(Matcher&&) noexcept;
    Matcher& operator=(Matcher&&) noexcept;

    // The occurrence in hay that starts first; nullopt if none.
    std::optional<Match> find(std::string_view hay) const;

    const std::string& needle() const;
    bool matchCase() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tressel
