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
// Case ignored: the haystack and needle are read as UTF-8 and two characters
// match when their simple case mappings under the user's locale (LC_CTYPE from
// the environment; C.UTF-8 when that is not a UTF-8 locale) agree, so 'café'
// matches 'CAFÉ' and 'ΑΘΗΝΑ' matches 'αθηνα'. A byte that is not part of a
// valid UTF-8 sequence matches only itself. A match never starts or ends
// inside a UTF-8 sequence.
//
// The needle must not be empty. A Matcher is immutable after construction and
// may be shared between threads.
class Matcher {
public:
    Matcher(std::string_view needle, bool matchCase);
    ~Matcher();
    Matcher(Matcher&&) noexcept;
    Matcher& operator=(Matcher&&) noexcept;

    // The first occurrence in hay, earliest start first; nullopt if none.
    std::optional<Match> find(std::string_view hay) const;

    const std::string& needle() const;
    bool matchCase() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tressel
