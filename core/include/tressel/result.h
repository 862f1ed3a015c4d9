// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tressel {

// Which refusal an Error is, so that a front end can word it in its own
// language and style. Other: nothing beyond the message.
enum class ErrorCode {
    Other,
    FindEmpty,                // the find text is empty
    LimitEmpty,               // subject: the limit as typed, blank
    LimitNotANumber,          // subject: the limit as typed
    LimitBelowOne,            // subject: the limit as typed
    ReplacementStrayDollar,   // offset: the "$" in the replacement
    ReplacementUnknownGroup,  // number: the group named; available: the groups the pattern has
    ReplacementGroupPast99,   // subject: the group's digits as typed; number: their value, 1000 for any more
    ReplacementUnknownName,   // subject: the group's name
    ReplacementBadEscape,     // subject: the escape as typed ("\q"); offset: its "\"
    RegexInvalid,             // subject: the pattern; libraryMessage: the regular expression library's reason
    RegexNeedsPcre2,          // subject: the pattern; libraryMessage: the construct only PCRE2 runs, in words
    EncodingByteOrderNeeded,  // subject: the encoding's name as given (UTF-16 without LE or BE)
    EncodingUnknown,          // subject: the name
    EncodingMultiByte,        // subject: the name
    EncodingNoMemory,         // subject: the name
    PreviewOutdated,          // number: the files to replace in; available: the files previewed
};

// The setting a refusal is about.
enum class Field { None, Find, Replace, Limit, Encoding, Files };

// Why an operation failed, in words fit to show the user.
struct Error {
    std::string message;
    // For a failed system call: its errno (0: none), and the path or name it
    // was about, when there is one. Not part of what is shown.
    int sysErrno = 0;
    std::string path{};

    // ---- A refused setting: what it is and where (message is its English
    // wording). Every member has a default so that Error{"text"} stays a
    // plain message.
    ErrorCode code = ErrorCode::Other;
    Field field = Field::None;
    std::string subject{};                      // the text at issue (see ErrorCode)
    std::optional<std::size_t> offset{};        // where in the field's text, in bytes
    std::optional<std::uint64_t> number{};      // a number at issue (see ErrorCode)
    std::optional<std::uint64_t> available{};   // what there is of it (see ErrorCode)
    std::string libraryMessage{};               // the underlying library's own words
    // For a rule of a rule list: its index in ReplaceSettings::rules (the
    // refusal is about that rule's find text or replacement).
    std::optional<std::size_t> rule{};
    // ---- end of the refused setting
};

// The value of a fallible call, or the reason it failed.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// A fallible call with nothing to return.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

}  // namespace tressel
