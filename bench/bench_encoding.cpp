// SPDX-License-Identifier: Apache-2.0
// Benchmarks of files in other encodings than UTF-8: large files holding the
// same text in UTF-8 and in UTF-16LE and UTF-16BE (each with a byte-order
// mark), side by side, searched as the preview does it (read, decode,
// search: nothing written) for a word that is absent and for a rare one.
// Three texts: English-like (a few accented words), Cyrillic and CJK
// (Chinese characters with full-width commas and line ends). The English
// text also comes as UTF-8 with a mark and as windows-1252, and every
// English file is rewritten by a run replacing the rare word. Each text has
// 128 Mi characters (a UTF-16 file of 256 MiB); with TRESSEL_BENCH_LARGE=1
// in the environment 512 Mi (1 GiB); with TRESSEL_BENCH_CHARS=N, N.
// Compare medians: --benchmark_repetitions=5 --benchmark_report_aggregates_only.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/encoding.h"
#include "tressel/preview.h"

#include "bench_util.h"

namespace {

using namespace tressel::bench;
using tressel::EditBuffer;
using tressel::ReplaceSettings;

constexpr std::size_t kRareSpacing = 3 * 1000 * 1000;

// One text of the benchmark: its words, the rare word put in every
// kRareSpacing bytes, an absent word, how words are joined and lines end.
struct Script {
    const char* name;
    std::vector<const char*> words;
    const char* rare;
    const char* absent;
    const char* space;
    std::size_t lineBytes;
    bool withLegacy;  // also UTF-8 with a mark and windows-1252, and the rewrites
};

const Script kScripts[] = {
    {"english",
     {"the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
      "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they", "you",
      "were", "there", "one", "all", "we", "can", "her", "has", "been", "if", "more", "when", "will", "time",
      "people", "year", "way", "day", "man", "thing", "woman", "life", "child", "world", "café", "naïve",
      "résumé", "façade", "déjà vu", "school", "state", "family", "system", "water", "room"},
     "tesseract", "tarantella", " ", 70, true},
    {"cyrillic",
     {"и", "в", "не", "на", "я", "быть", "он", "с", "что", "а", "по", "это", "она", "этот", "к", "но", "они",
      "мы", "как", "из", "у", "который", "то", "за", "свой", "весь", "год", "от", "так", "о", "для", "ты", "же",
      "все", "тот", "мочь", "вы", "человек", "такой", "его", "сказать", "только", "или", "ещё", "время", "если",
      "сам", "когда", "другой", "вот", "говорить", "наш", "мой", "знать", "стать", "дело", "жизнь", "кто",
      "первый", "очень", "день", "новый", "рука", "работа", "слово", "место"},
     "тессеракт", "тарантелла", " ", 120, false},
    {"cjk",
     {"的", "一", "是", "不", "了", "人", "我", "在", "有", "他", "这", "中", "大", "来", "上", "国", "个",
      "到", "说", "们", "为", "子", "和", "你", "时间", "世界", "生活", "工作", "问题", "学校", "国家", "家庭",
      "系统", "水", "房间", "孩子", "女人", "男人", "东西", "今天", "明天", "朋友", "城市", "地方", "历史",
      "文化", "经济", "社会", "发展", "技术", "科学", "音乐", "电影", "图书", "语言", "文字", "方法", "机会",
      "关系", "感觉"},
     "超立方体", "塔兰泰拉", "，", 105, false},
};

std::size_t textChars() {
    if (const char* chars = std::getenv("TRESSEL_BENCH_CHARS"); chars != nullptr)
        return static_cast<std::size_t>(std::strtoull(chars, nullptr, 10));
    const char* large = std::getenv("TRESSEL_BENCH_LARGE");
    const bool withLarge = large != nullptr && std::string_view(large) == "1";
    return (withLarge ? std::size_t{512} : std::size_t{128}) << 20;
}

// UTF-8 text of about `chars` characters of the script's words in lines of
// about script.lineBytes bytes, with the rare word every kRareSpacing bytes.
std::string scriptText(const Script& script, std::size_t chars) {
    Rng rng{0x9e3779b97f4a7c15ULL};
    std::string out;
    out.reserve(chars * 3 + chars / 8);
    std::size_t line = 0;
    std::size_t nextRare = 500 * 1000;
    std::size_t count = 0;  // characters so far
    const auto add = [&](std::string_view w) {
        out += w;
        for (char c : w) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        line += w.size();
    };
    while (count < chars) {
        std::string_view w = script.words[rng.below(script.words.size())];
        if (out.size() >= nextRare) {
            w = script.rare;
            nextRare += kRareSpacing;
        }
        add(w);
        if (line > script.lineBytes) {
            out += '\n';
            ++count;
            line = 0;
        } else {
            add(script.space);
        }
    }
    return out;
}

void writeFile(const std::string& path, std::string_view s) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "open");
    writeAll(fd, s);
    ::close(fd);
}

struct Encoded {
    const char* name;      // of the benchmark
    const char* encoding;  // chosen for files without a mark
    tressel::EncodingKind kind;
    bool bom;
    bool legacy;  // only for the English text
};
constexpr Encoded kEncodings[] = {
    {"utf8", "", tressel::EncodingKind::Utf8, false, false},
    {"utf16le_bom", "", tressel::EncodingKind::Utf16LE, true, false},
    {"utf16be_bom", "", tressel::EncodingKind::Utf16BE, true, false},
    {"utf8_bom", "", tressel::EncodingKind::Utf8, true, true},
    {"windows1252", "windows-1252", tressel::EncodingKind::SingleByte, false, true},
};

// The files of one script, made when a benchmark first asks for that
// script (the benchmarks of a script run together), in a folder removed
// when the next script's are made and at exit.
class Files {
public:
    explicit Files(const Script& script) : script_(script) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tressel-bench-XXXXXX").string();
        check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        dir_ = tmpl;
        const std::string text = scriptText(script, textChars());
        for (const Encoded& e : kEncodings) {
            std::string bytes;
            if (e.legacy && !script.withLegacy) {
                // none
            } else if (e.kind == tressel::EncodingKind::Utf8) {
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
            if (!bytes.empty()) writeFile(paths_.back(), bytes);
            originals_.push_back(script.withLegacy ? std::move(bytes) : std::string());
        }
    }
    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const Script& script() const { return script_; }
    const std::string& path(std::size_t i) const { return paths_[i]; }
    std::uint64_t size(std::size_t i) const { return std::filesystem::file_size(paths_[i]); }
    void restore(std::size_t i) const {
        writeFile(paths_[i], originals_[i]);
        ::sync();
    }

    static const Files& get(const Script& script) {
        static std::unique_ptr<Files> files;
        if (!files || &files->script() != &script) {
            files.reset();
            files = std::make_unique<Files>(script);
        }
        return *files;
    }

private:
    const Script& script_;
    std::string dir_;
    std::vector<std::string> paths_;
    std::vector<std::string> originals_;  // kept for the rewrites only
};

ReplaceSettings settingsFor(const char* find, const Encoded& e) {
    ReplaceSettings s;
    s.findText = find;
    s.replacement = "hypercube";
    s.passLimitText = "999999999999";
    s.encoding = e.encoding;
    return s;
}

void BM_Search(benchmark::State& state, const Script* script, std::size_t which, bool rare) {
    const Files& files = Files::get(*script);
    const ReplaceSettings settings = settingsFor(rare ? script->rare : script->absent, kEncodings[which]);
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

void BM_Replace(benchmark::State& state, const Script* script, std::size_t which) {
    const Files& files = Files::get(*script);
    const ReplaceSettings settings = settingsFor(script->rare, kEncodings[which]);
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

// Names as Search/WHICH/SCRIPT/ENCODING, so that a script's encodings
// stand together in the output.
void registerAll() {
    for (const Script& script : kScripts) {
        for (const bool rare : {false, true}) {
            for (std::size_t i = 0; i < std::size(kEncodings); ++i) {
                if (kEncodings[i].legacy && !script.withLegacy) continue;
                const std::string name = std::string(rare ? "Search/rare/" : "Search/absent/") + script.name + "/" +
                                         kEncodings[i].name;
                benchmark::RegisterBenchmark(name.c_str(), BM_Search, &script, i, rare)
                    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
            }
        }
        if (!script.withLegacy) continue;
        for (std::size_t i = 0; i < std::size(kEncodings); ++i)
            benchmark::RegisterBenchmark(("Replace/rare/" + std::string(script.name) + "/" + kEncodings[i].name).c_str(),
                                         BM_Replace, &script, i)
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
