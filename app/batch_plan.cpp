// SPDX-License-Identifier: Apache-2.0
#include "batch_plan.h"

#include "tressel/rules.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace batch_plan {

namespace {

using tressel::Error;
using tressel::Result;

// Objects and arrays nested deeper are refused, so that the reader's stack stays small.
constexpr int kDeepest = 64;

// A recursive-descent reader over a text it views but does not own, so the text must outlive the
// parser. at_ is the index of the next unread byte and moves only forward. The reading methods
// return false on failure and their callers pass that straight up to whole(), which turns why_
// into the Error. Neither at_ nor why_ is ever reset, so take a fresh Parser for a new text.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Reads one value, then demands that nothing but white space is left. "1 2" is refused at byte
    // 3: at_ stops on index 2 and messages count bytes from 1. An empty or blank text fails
    // earlier, in value().
    Result<Json> whole() {
        Json v;
        if (!value(v, 0)) return Error{why_};
        space();
        if (at_ != s_.size()) return Error{"something after the JSON value at byte " + std::to_string(at_ + 1)};
        return v;
    }

private:
    // Keeps the first reason and its position; a later call leaves them alone. Returning false
    // lets a reader record and report a failure in one return statement.
    bool fail(std::string why) {
        if (why_.empty()) why_ = std::move(why) + " at byte " + std::to_string(at_ + 1);
        return false;
    }
    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    // substr shortens itself at the end of the text, so a cut "tru" compares unequal instead of
    // being read past its end. What follows the word is left to the caller: "nullx" passes here
    // and the x is refused by whole().
    bool word(std::string_view w) {
        if (s_.substr(at_, w.size()) != w) return fail("not JSON");
        at_ += w.size();
        return true;
    }

    // Chooses the reader by the first byte after white space. Pass a fresh Json: "null" leaves the
    // kind at its default, and the string and array readers append to what v holds. A minus sign
    // matches no branch, so negative numbers are refused at the end.
    bool value(Json& v, int depth) {
        space();
        if (at_ == s_.size()) return fail("the text ends where a value is wanted");
        const char c = s_[at_];
        if (c == '{' || c == '[') {
            // depth counts the containers around this value. The outermost is read at depth 0, so
            // 64 nested ones pass and the 65th, at depth 64, is refused. A plain number inside the
            // 64th still passes, as only '{' and '[' are tested.
            if (depth >= kDeepest) return fail("values nested too deep");
            return c == '{' ? object(v, depth) : array(v, depth);
        }
        if (c == '"') {
            v.kind = Json::Kind::String;
            return string(v.text);
        }
        if (c == 't' || c == 'f') {
            v.kind = Json::Kind::Bool;
            v.flag = c == 't';
            return word(c == 't' ? "true" : "false");
        }
        if (c == 'n') return word("null");
        if (c >= '0' && c <= '9') return number(v);
        return fail("not JSON");
    }

    bool number(Json& v) {
        v.kind = Json::Kind::Number;
        if (s_[at_] == '0' && at_ + 1 < s_.size() && s_[at_ + 1] >= '0' && s_[at_ + 1] <= '9')
            return fail("a number with a leading zero");
        std::uint64_t n = 0;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') {
            const auto d = static_cast<std::uint64_t>(s_[at_] - '0');
            // Tested before multiplying, because unsigned arithmetic wraps silently. For
            // 18446744073709551616 the last step has n = 1844674407370955161 and d = 6; the bound
            // is (UINT64_MAX - 6) / 10 = 1844674407370955160, so it is refused. The same number
            // ending in 5 just fits.
            if (n > (UINT64_MAX - d) / 10) return fail("a number too large");
            n = n * 10 + d;
            ++at_;
        }
        if (at_ < s_.size() && (s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E'))
            return fail("a number that is not a whole number");
        v.number = n;
        return true;
    }

    // Shifts in four digits, highest first: "00e9" gives 0xE9. The length test subtracts rather
    // than adds, which holds because at_ is never beyond s_.size().
    bool hex4(unsigned& out) {
        if (s_.size() - at_ < 4) return fail("a cut \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[at_++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<unsigned>(c - 'A' + 10);
            else return fail("a \\u escape that is not hexadecimal");
        }
        return true;
    }

    // Writes cp with six bits in each byte after the first: U+00E9 becomes 0xC0 | 3 and 0x80 |
    // 0x29, that is C3 A9. It does not check cp itself; string() has already ruled out lone
    // surrogates, and a joined pair cannot exceed U+10FFFF.
    static void putUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The length of the valid UTF-8 sequence at at_, or 0.
    std::size_t utf8At() const {
        const auto* p = reinterpret_cast<const unsigned char*>(s_.data()) + at_;
        const std::size_t left = s_.size() - at_;
        const unsigned c = p[0];
        std::size_t len = 0;
        unsigned cp = 0;
        // Bytes 80 to C1 and F5 to FF fall in no range and leave len at 0: they continue a
        // sequence, start an overlong two-byte form, or lead past U+10FFFF. cp starts as the lead
        // byte's own bits.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        if (len == 0 || len > left) return 0;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return 0;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // The right bit pattern is not enough. E0 80 AF decodes to 0x2F, which one byte can hold,
        // so it is refused as overlong.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return 0;
        return len;
    }

    // Appends the decoded text to out, which should come in empty. It starts with at_ on the
    // opening quote and leaves it just past the closing one. Object keys are read by the same
    // method.
    bool string(std::string& out) {
        ++at_;  // the opening quote
        for (;;) {
            if (at_ == s_.size()) return fail("a string that does not end");
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return fail("a control character in a string");
            if (c >= 0x80) {
                const std::size_t len = utf8At();
                if (len == 0) return fail("a string that is not UTF-8");
                out.append(s_.substr(at_, len));
                at_ += len;
                continue;
            }
            if (c != '\\') {
                out += static_cast<char>(c);
                ++at_;
                continue;
            }
            if (++at_ == s_.size()) return fail("a string that does not end");
            const char e = s_[at_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a lone surrogate");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (s_.substr(at_, 2) != "\\u") return fail("a lone surrogate");
                    at_ += 2;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("a lone surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                putUtf8(out, cp);
                break;
            }
            default: return fail("an unknown escape in a string");
            }
        }
    }

    // Elements are built in place at the end of v.items. After a comma the loop reads another
    // value, so "[1,]" fails in value() on the ']'.
    bool array(Json& v, int depth) {
        v.kind = Json::Kind::Array;
        ++at_;
        space();
        if (at_ < s_.size() && s_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            v.items.emplace_back();
            if (!value(v.items.back(), depth + 1)) return false;
            space();
            if (at_ == s_.size()) return fail("an array that does not end");
            if (s_[at_] == ']') {
                ++at_;
                return true;
            }
            if (s_[at_++] != ',') return fail("a ',' or ']' wanted");
        }
    }

    bool object(Json& v, int depth) {
        v.kind = Json::Kind::Object;
        ++at_;
        space();
        if (at_ < s_.size() && s_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            space();
            if (at_ == s_.size() || s_[at_] != '"') return fail("a key wanted");
            std::string key;
            if (!string(key)) return false;
            space();
            if (at_ == s_.size() || s_[at_++] != ':') return fail("a ':' wanted");
            Json member;
            if (!value(member, depth + 1)) return false;
            // emplace leaves the map as it was when the key is there already and reports that in
            // second, so a repeated key is refused rather than one of its values being picked.
            if (!v.members.emplace(std::move(key), std::move(member)).second) return fail("a key given twice");
            space();
            if (at_ == s_.size()) return fail("an object that does not end");
            if (s_[at_] == '}') {
                ++at_;
                return true;
            }
            if (s_[at_++] != ',') return fail("a ',' or '}' wanted");
        }
    }

    std::string_view s_;
    std::size_t at_ = 0;
    std::string why_;
};

// Decodes groups of four characters, so another length is refused at once, while an empty text
// decodes to empty bytes. '=' counts only in the third or fourth place of the last group.
std::optional<std::string> unbase64(std::string_view s) {
    if (s.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = s[i + k];
            unsigned d = 0;
            if (c >= 'A' && c <= 'Z') d = static_cast<unsigned>(c - 'A');
            else if (c >= 'a' && c <= 'z') d = static_cast<unsigned>(c - 'a' + 26);
            else if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0' + 52);
            else if (c == '+') d = 62;
            else if (c == '/') d = 63;
            else if (c == '=' && i + 4 == s.size() && k >= 2) ++pad;
            else return std::nullopt;
            // After the first '=' the rest of the group must be '=' too, which refuses "AA=A".
            if (pad > 0 && c != '=') return std::nullopt;
            v = (v << 6) | d;
        }
        // A '=' adds zero bits, and pad says how many of the three bytes to drop. "TWE=" gives v =
        // 0x4D6100 and pad = 1, so the two bytes "Ma" come out.
        out += static_cast<char>((v >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

// Digits only, the whole text, into a number.
bool parseUnsigned(std::string_view s, std::uint64_t& out, int base = 10) {
    // The largest 64-bit number has 20 decimal digits. The digit check below is needed because
    // strtoull alone would also take leading blanks, a sign or a "0x".
    if (s.empty() || s.size() > 20) return false;
    std::string text(s);
    for (const char c : text)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an older error
    // left there would look like one.
    errno = 0;
    out = std::strtoull(text.c_str(), &end, base);
    return errno == 0 && *end == '\0';
}

}  // namespace

// members is filled for objects only, so a lookup in another kind of value gives null. readPlan
// relies on that when it looks fields up before testing the kind. The pointer points into this
// Json and dies with it.
const Json* Json::find(std::string_view key) const {
    const auto it = members.find(std::string(key));
    return it == members.end() ? nullptr : &it->second;
}

tressel::Result<Json> parseJson(std::string_view text) { return Parser(text).whole(); }

// Reads back what jsonText writes. The object form must have "bytes" as its sole member, and the
// decoded bytes may be anything, since they stand for text that is not UTF-8.
tressel::Result<std::string> textOf(const Json& value) {
    if (value.kind == Json::Kind::String) return value.text;
    if (value.kind == Json::Kind::Object && value.members.size() == 1) {
        const Json* bytes = value.find("bytes");
        if (bytes != nullptr && bytes->kind == Json::Kind::String) {
            if (std::optional<std::string> raw = unbase64(bytes->text)) return *raw;
            return Error{"\"bytes\" is not base64"};
        }
    }
    return Error{"a text is neither a string nor {\"bytes\": ...}"};
}

std::string identityText(const tressel::FileIdentity& id) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%" PRIu64 ":%" PRIu64 ":%" PRId64 ":%" PRId64 ":%" PRId64 ":%" PRIu64, id.device,
                  id.inode, id.size, id.modifiedNs, id.changedNs, id.links);
    return buf;
}

// Five fields end at the next colon and the sixth takes the rest, so a seventh field leaves a
// colon that parseUnsigned refuses.
std::optional<tressel::FileIdentity> parseIdentity(std::string_view text) {
    std::uint64_t f[6];
    for (int i = 0; i < 6; ++i) {
        const std::size_t colon = i < 5 ? text.find(':') : text.size();
        if (colon == std::string_view::npos || !parseUnsigned(text.substr(0, colon), f[i])) return std::nullopt;
        text.remove_prefix(i < 5 ? colon + 1 : colon);
    }
    // These three go into signed fields, where a larger value would change its sign in the cast.
    if (f[2] > INT64_MAX || f[3] > INT64_MAX || f[4] > INT64_MAX) return std::nullopt;
    return tressel::FileIdentity{f[0], f[1], static_cast<std::int64_t>(f[2]), static_cast<std::int64_t>(f[3]),
                                 static_cast<std::int64_t>(f[4]), f[5]};
}

// Padded to eight hexadecimal digits: 0x1f becomes "crc32c:0000001f", the 15 characters
// parseChecksum insists on.
std::string checksumText(std::uint64_t checksum) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "crc32c:%08" PRIx64, checksum);
    return buf;
}

std::optional<std::uint64_t> parseChecksum(std::string_view text) {
    std::uint64_t v = 0;
    if (text.substr(0, 7) != "crc32c:" || text.size() != 15 || !parseUnsigned(text.substr(7), v, 16))
        return std::nullopt;
    return v;
}

std::string matchId(std::uint64_t offset, std::uint64_t length) {
    return std::to_string(offset) + ":" + std::to_string(length);
}

// One pass over the lines. paths, files and relative grow together, so one index means one file in
// the three. The summary may stand anywhere, and the preview prints it last, so relative names
// wait until the loop is over.
tressel::Result<Plan> readPlan(std::string_view text, const std::string& cwd) {
    Plan plan;
    bool summary = false;
    std::string folder;
    std::vector<bool> relative;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        const auto bad = [&](const std::string& why) {
            return Error{"the plan cannot be read: line " + std::to_string(lineNumber) + ": " + why};
        };
        // Blank lines are skipped but counted, so messages name the line an editor shows.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        Result<Json> parsed = parseJson(line);
        if (!parsed) return bad(parsed.error().message);
        const Json& o = *parsed;
        const Json* type = o.find("type");
        if (o.kind != Json::Kind::Object || type == nullptr || type->kind != Json::Kind::String)
            return bad("not an object with a \"type\"");
        if (type->text == "summary") {
            if (summary) return bad("a second summary");
            summary = true;
            const Json* version = o.find("version");
            const Json* settings = o.find("settings");
            const Json* where = o.find("folder");
            if (version == nullptr || version->kind != Json::Kind::Number || version->number < 2)
                return bad("the summary is not of a plan (version 2 or later of --preview --json)");
            if (settings == nullptr || settings->kind != Json::Kind::Object || where == nullptr)
                return bad("the summary has no \"settings\" or \"folder\"");
            Result<std::string> dir = textOf(*where);
            if (!dir || dir->empty() || (*dir)[0] != '/') return bad("\"folder\" is not an absolute path");
            folder = *dir;
            tressel::ReplaceSettings& s = plan.settings;
            for (auto [key, into] : {std::pair{"find", &s.findText}, std::pair{"replacement", &s.replacement},
                                     std::pair{"limit", &s.passLimitText}, std::pair{"encoding", &s.encoding}}) {
                // A missing setting is refused rather than left at its default, which could make
                // the run differ from the preview.
                const Json* v = settings->find(key);
                Result<std::string> t = v != nullptr ? textOf(*v) : Result<std::string>(Error{"missing"});
                if (!t) return bad(std::string("the settings' \"") + key + "\" is missing or not a text");
                *into = *t;
            }
            for (auto [key, into] : {std::pair{"match_case", &s.matchCase}, std::pair{"whole_words", &s.wholeWords},
                                     std::pair{"preserve_case", &s.preserveCase}, std::pair{"regex", &s.regex}}) {
                const Json* v = settings->find(key);
                if (v == nullptr || v->kind != Json::Kind::Bool)
                    return bad(std::string("the settings' \"") + key + "\" is missing or not true or false");
                *into = v->flag;
            }
            // Written by later versions only where in use.
            if (const Json* v = settings->find("any_line_end")) {
                if (v->kind != Json::Kind::Bool) return bad("the settings' \"any_line_end\" is not true or false");
                s.anyLineEnd = v->flag;
            }
            if (const Json* v = settings->find("encoding_automatic")) {
                if (v->kind != Json::Kind::Bool)
                    return bad("the settings' \"encoding_automatic\" is not true or false");
                s.utf8WhereValid = v->flag;
            }
            if (const Json* v = settings->find("regex_engine")) {
                Result<std::string> engine = textOf(*v);
                if (!engine || (*engine != "re2" && *engine != "pcre2"))
                    return bad("the settings' \"regex_engine\" is not \"re2\" or \"pcre2\"");
                s.regexEngine = *engine == "pcre2" ? tressel::RegexEngine::Pcre2 : tressel::RegexEngine::Re2;
            }
            if (const Json* v = settings->find("rules")) {
                Result<std::string> text = textOf(*v);
                if (!text) return bad("the settings' \"rules\" is not a text");
                Result<std::vector<tressel::Rule>> rules = tressel::parseRules(*text, tressel::Rule{}, "the plan's rules");
                if (!rules) return bad(rules.error().message);
                s.rules = std::move(*rules);
            }
            continue;
        }
        if (type->text != "entry") return bad("an object of type \"" + type->text + "\", which a plan does not hold");
        const Json* path = o.find("path");
        Result<std::string> p = path != nullptr ? textOf(*path) : Result<std::string>(Error{"missing"});
        if (!p || p->empty()) return bad("an entry without a \"path\"");
        const Json* sum = o.find("checksum");
        if (sum == nullptr) continue;  // not read: nothing to apply
        const Json* identity = o.find("identity");
        const Json* matches = o.find("matches");
        tressel::FilePlan file;
        std::optional<std::uint64_t> checksum =
            sum->kind == Json::Kind::String ? parseChecksum(sum->text) : std::nullopt;
        std::optional<tressel::FileIdentity> id = identity != nullptr && identity->kind == Json::Kind::String
                                                      ? parseIdentity(identity->text)
                                                      : std::nullopt;
        if (!checksum || !id) return bad("an entry whose \"identity\" or \"checksum\" cannot be read");
        if (matches == nullptr || matches->kind != Json::Kind::Array) return bad("an entry without \"matches\"");
        file.identity = *id;
        file.checksum = *checksum;
        for (const Json& m : matches->items) {
            const Json* offset = m.find("offset");
            const Json* length = m.find("length");
            const Json* replacement = m.find("replacement");
            const Json* mid = m.find("id");
            if (m.kind != Json::Kind::Object || offset == nullptr || offset->kind != Json::Kind::Number ||
                length == nullptr || length->kind != Json::Kind::Number || replacement == nullptr)
                return bad("a match without \"offset\", \"length\" and \"replacement\"");
            Result<std::string> with = textOf(*replacement);
            if (!with) return bad("a match's \"replacement\": " + with.error().message);
            // "id" may be absent. Where present it must equal the text rebuilt from offset and
            // length, so a plan edited in one place but not the other is caught.
            if (mid != nullptr && (mid->kind != Json::Kind::String || mid->text != matchId(offset->number, length->number)))
                return bad("a match whose \"id\" does not agree with its offset and length");
            // A match at 10 of length 3 ends before 13, so the next may start at 13 but not at 12.
            if (!file.matches.empty() && offset->number < file.matches.back().offset + file.matches.back().length)
                return bad("matches out of file order, or overlapping");
            file.matches.push_back({offset->number, length->number, std::move(*with)});
        }
        relative.push_back((*p)[0] != '/');  // made absolute once the folder is known
        plan.paths.push_back(std::move(*p));
        plan.files.push_back(std::move(file));
    }
    if (!summary) return Error{"the plan cannot be read: it has no summary line (version 2 or later of --preview --json)"};
    // When the plan was made in the current folder, relative names already lead to the same files
    // and stay as listed.
    for (std::size_t i = 0; i < plan.paths.size(); ++i)
        if (relative[i] && folder != cwd) plan.paths[i] = folder + "/" + plan.paths[i];
    return plan;
}

}  // namespace batch_plan
