// SPDX-License-Identifier: Apache-2.0
// Benchmarks of files in other encodings than UTF-8: one large file holding
// the same English-like text (with a few accented words) in UTF-8, UTF-8 with
// a byte-order mark, UTF-16LE with one and windows-1252, searched as the
// preview does it (read, decode, search: nothing written) for a word that is
// absent and for a rare one, and rewritten by a run replacing the rare word.
// The UTF-16 file is 256 MiB (the text is 128 Mi characters); with
// TRESSEL_BENCH_LARGE=1 in the environment it is 1 GiB.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/encoding.h"
#include "tressel/preview.h"

namespace {

using tressel::EditBuffer;
using tressel::ReplaceSettings;

constexpr const char* kRareWord = "tesseract";
constexpr const char* kAbsentWord = "tarantella";
constexpr std::size_t kRareSpacing = 3 * 1000 * 1000;

constexpr const char* kWords[] = {
    "the",  "of",    "and",   "to",     "in",      "a",     "is",     "that",  "for",    "it",    "as",
    "was",  "with",  "be",    "by",     "on",      "not",   "he",     "this",  "are",    "or",    "his",
    "from", "at",    "which", "but",    "have",    "an",    "had",    "they",  "you",    "were",  "there",
    "one",  "all",   "we",    "can",    "her",     "has",   "been",   "if",    "more",   "when",  "will",
    "time", "people", "year", "way",    "day",     "man",   "thing",  "woman", "life",   "child", "world",
    "café", "naïve", "résumé", "façade", "déjà vu", "school", "state", "family", "system", "water", "room",
};

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ULL;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

std::size_t textChars() {
    const char* large = std::getenv("TRESSEL_BENCH_LARGE");
    const bool withLarge = large != nullptr && std::string_view(large) == "1";
    return (withLarge ? std::size_t{512} : std::size_t{128}) << 20;
}

// UTF-8 text of about `chars` characters in lines of about 70 bytes, with
// the rare word every kRareSpacing bytes.
std::string englishText(std::size_t chars) {
    Rng rng{0x9e3779b97f4a7c15ULL};
    std::string out;
    out.reserve(chars + chars / 16);
    std::size_t line = 0;
    std::size_t nextRare = 500 * 1000;
    std::size_t count = 0;  // characters so far
    while (count < chars) {
        std::string_view w = kWords[rng.below(std::size(kWords))];
        if (out.size() >= nextRare) {
            w = kRareWord;
            nextRare += kRareSpacing;
        }
        out += w;
        for (char c : w) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        line += w.size() + 1;
        out += line > 70 ? '\n' : ' ';
        if (line > 70) line = 0;
        ++count;
    }
    return out;
}

void check(bool ok, const char* what) {
    if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

void writeFile(const std::string& path, std::string_view s) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "open");
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        check(n > 0, "write");
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

struct Encoded {
    const char* name;      // of the benchmark
    const char* encoding;  // chosen for files without a mark
    tressel::EncodingKind kind;
    bool bom;
};
constexpr Encoded kEncodings[] = {
    {"utf8", "", tressel::EncodingKind::Utf8, false},
    {"utf8_bom", "", tressel::EncodingKind::Utf8, true},
    {"utf16le_bom", "", tressel::EncodingKind::Utf16LE, true},
    {"windows1252", "windows-1252", tressel::EncodingKind::SingleByte, false},
};

// The files, made once, in a folder removed at exit.
class Files {
public:
    Files() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tressel-bench-XXXXXX").string();
        check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        dir_ = tmpl;
        const std::string text = englishText(textChars());
        for (const Encoded& e : kEncodings) {
            std::string bytes;
            if (e.kind == tressel::EncodingKind::Utf8) {
                bytes = (e.bom ? "\xEF\xBB\xBF" : "") + text;
            } else {
                auto enc = e.kind == tressel::EncodingKind::SingleByte
                               ? tressel::TextEncoding::named(e.encoding)
                               : tressel::Result<tressel::TextEncoding>(tressel::TextEncoding::unicode(e.kind));
                check(enc.ok(), "encoding");
                const tressel::DecidedEncoding d{*enc, e.bom ? std::size_t{2} : 0};
                EditBuffer out;
                check(tressel::encodeText(*enc, {text, {}}, d.bom(), out).ok(), "encodeText");
                bytes = out.getText();
            }
            paths_.push_back(dir_ + "/" + e.name + ".txt");
            writeFile(paths_.back(), bytes);
            originals_.push_back(std::move(bytes));
        }
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path(std::size_t i) const { return paths_[i]; }
    std::size_t size(std::size_t i) const { return originals_[i].size(); }
    void restore(std::size_t i) const {
        writeFile(paths_[i], originals_[i]);
        ::sync();
    }

    static const Files& get() {
        static const Files files;
        return files;
    }

private:
    std::string dir_;
    std::vector<std::string> paths_;
    std::vector<std::string> originals_;
};

ReplaceSettings settingsFor(const char* find, const Encoded& e) {
    ReplaceSettings s;
    s.findText = find;
    s.replacement = "hypercube";
    s.passLimitText = "999999999999";
    s.encoding = e.encoding;
    return s;
}

void BM_Search(benchmark::State& state, std::size_t which, const char* find) {
    const Files& files = Files::get();
    const ReplaceSettings settings = settingsFor(find, kEncodings[which]);
    EditBuffer buffer;
    std::uint64_t found = 0;
    for (auto _ : state) {
        auto report = tressel::runPreview({files.path(which)}, settings, buffer);
        if (!report || !report->files[0].error.empty()) {
            state.SkipWithError(report ? report->files[0].error.c_str() : report.error().message.c_str());
            break;
        }
        found = report->files[0].replacements;
    }
    state.counters["matches"] = static_cast<double>(found);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(files.size(which)));
}

void BM_Replace(benchmark::State& state, std::size_t which) {
    const Files& files = Files::get();
    const ReplaceSettings settings = settingsFor(kRareWord, kEncodings[which]);
    EditBuffer buffer;
    for (auto _ : state) {
        auto report = tressel::runBatch({files.path(which)}, settings, buffer);
        if (!report || !report->files[0].ok) {
            state.SkipWithError(report ? report->files[0].error.c_str() : report.error().message.c_str());
            break;
        }
        state.PauseTiming();
        files.restore(which);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(files.size(which)));
}

void registerAll() {
    for (std::size_t i = 0; i < std::size(kEncodings); ++i) {
        const std::string name = kEncodings[i].name;
        benchmark::RegisterBenchmark(("Search/absent/" + name).c_str(), BM_Search, i, kAbsentWord)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
        benchmark::RegisterBenchmark(("Search/rare/" + name).c_str(), BM_Search, i, kRareWord)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
        benchmark::RegisterBenchmark(("Replace/rare/" + name).c_str(), BM_Replace, i)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
