// SPDX-License-Identifier: Apache-2.0
#pragma once

// tressel-batch's plans: the output of --preview --json read back for
// --apply, with the small strict JSON reader that takes it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/batch.h"
#include "tressel/file_identity.h"
#include "tressel/replace.h"
#include "tressel/result.h"

namespace batch_plan {

// One JSON value. Numbers are kept as the unsigned integers the output
// holds; any other number is refused.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool flag = false;
    std::uint64_t number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    const Json* find(std::string_view key) const;
};

// Parses one JSON text (RFC 8259): no trailing commas, no comments, no key
// twice, strings of valid UTF-8 (lone surrogates refused), nothing after it.
tressel::Result<Json> parseJson(std::string_view text);

// A text written as jsonText writes it: a string, or {"bytes": base64}.
tressel::Result<std::string> textOf(const Json& value);

// The identity and checksum fields of an entry, as the preview writes them.
std::string identityText(const tressel::FileIdentity& id);
std::optional<tressel::FileIdentity> parseIdentity(std::string_view text);
std::string checksumText(std::uint64_t checksum);
std::optional<std::uint64_t> parseChecksum(std::string_view text);

// A match's "id": OFFSET:LENGTH, in the file's bytes.
std::string matchId(std::uint64_t offset, std::uint64_t length);

// A plan read back: the settings of the preview, the files (as listed;
// relative ones made absolute against the preview's folder unless that is
// the current one) and one plan per file.
struct Plan {
    tressel::ReplaceSettings settings;
    std::vector<std::string> paths;
    std::vector<std::optional<tressel::FilePlan>> files;
};

// Reads a --preview --json output: one object per line, "entry" objects and
// one "summary" of version 2 or later holding "settings" and "folder".
// Entries without "checksum" (not read, failed, the same file as another)
// are skipped; an entry's matches must be in file order. Fails, naming the
// line, on anything else.
tressel::Result<Plan> readPlan(std::string_view text, const std::string& cwd);

}  // namespace batch_plan
