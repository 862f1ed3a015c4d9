// SPDX-License-Identifier: Apache-2.0
// Benchmarks of the replacement core: the passes over an in-memory text, the
// literal search against memchr and memmem, and the batch over many small
// files, with a per-file fsync loop for comparison with the batch's shared
// syncs; the search modes (whole words, preserve case, regular expressions)
// beside the plain literal search, the edit in windows, and a pathological
// regular expression.
// After the run, a linearity table gives the time ratio of each input size
// to the size ten times smaller, per case.
//
// The 1 GB inputs need about 2.5 GB of memory and a few minutes; they run only
// with TRESSEL_BENCH_LARGE=1 in the environment.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/matcher.h"
#include "tressel/replace.h"

#include "bench_util.h"
#include "stream/stream_edit.h"

// For searching with a chosen number of threads.
#include "text/piece_search.h"

namespace {

using namespace tressel::bench;
using tressel::EditBuffer;
using tressel::ReplacePlan;
using tressel::ReplaceSettings;

constexpr std::int64_t kMB = 1000 * 1000;
constexpr std::int64_t kGB = 1000 * kMB;
constexpr const char* kAllLimit = "999999999999";

// The rare word appears once every kRareSpacing bytes, a quarter of the time
// capitalised; 'e' (the dense needle) is about one byte in ten.
constexpr const char* kRareWord = "tesseract";
constexpr const char* kRareReplacement = "hypercube";
constexpr const char* kAbsentWord = "tarantella";
constexpr std::size_t kRareSpacing = 3 * 1000 * 1000;

constexpr const char* kWords[] = {
    "the",     "of",      "and",    "to",      "in",      "a",       "is",      "that",   "for",
    "it",      "as",      "was",    "with",    "be",      "by",      "on",      "not",    "he",
    "this",    "are",     "or",     "his",     "from",    "at",      "which",   "but",    "have",
    "an",      "had",     "they",   "you",     "were",    "there",   "one",     "all",    "we",
    "can",     "her",     "has",    "been",    "if",      "more",    "when",    "will",   "would",
    "who",     "so",      "no",     "time",    "people",  "year",    "way",     "day",    "man",
    "thing",   "woman",   "life",   "child",   "world",   "school",  "state",   "family", "student",
    "group",   "country", "problem", "hand",   "part",    "place",   "case",    "week",   "company",
    "system",  "program", "question", "work",  "number",  "night",   "point",   "home",   "water",
    "room",    "mother",  "area",   "money",   "story",   "fact",    "month",   "lot",    "right",
    "study",   "book",    "eye",    "job",     "word",    "business", "issue",  "side",   "kind",
    "head",    "house",   "service", "friend", "father",  "power",   "hour",    "game",   "line",
    "end",     "member",  "law",    "car",     "city",    "name",    "team",    "minute", "idea",
    "kid",     "body",    "back",   "parent",  "face",    "others",  "level",   "office", "door",
    "health",  "person",  "art",    "war",     "history", "party",   "result",  "change", "morning",
    "reason",  "research", "girl",  "guy",     "moment",  "air",     "teacher", "force",  "education",
    "good",    "new",     "first",  "last",    "long",    "great",   "little",  "own",    "other",
    "old",     "big",     "high",   "different", "small", "large",   "next",    "early",  "young",
    "important", "few",   "public", "bad",     "same",    "able",    "quickly", "slowly", "never",
};

// About 1 MiB of sentences of random words, lines of about 70 bytes.
std::string wordBlock(Rng& rng) {
    constexpr std::size_t kBlock = 1 << 20;
    constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];
    std::string out;
    out.reserve(kBlock + 64);
    std::size_t lineLength = 0;
    bool sentenceStart = true;
    while (out.size() < kBlock) {
        std::string w = kWords[rng.below(kWordCount)];
        if (sentenceStart) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        sentenceStart = rng.below(12) == 0;
        if (sentenceStart) w += '.';
        out += w;
        lineLength += w.size() + 1;
        if (lineLength > 70) {
            out += '\n';
            lineLength = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

// English-like text of exactly n bytes: a word block repeated from varying
// offsets, with the rare word every kRareSpacing bytes (first at 500 kB).
std::string englishText(std::size_t n) {
    Rng rng{0x9e3779b97f4a7c15ULL};
    const std::string block = wordBlock(rng);
    std::string out;
    out.reserve(n + block.size());
    std::size_t nextRare = 500 * 1000;
    int rareCount = 0;
    while (out.size() < n) {
        const std::size_t from = rng.below(block.size() / 2);
        std::size_t take = block.size() - from;
        if (out.size() + take > nextRare) take = nextRare - out.size();
        out.append(block, from, take);
        if (out.size() == nextRare) {
            out += (rareCount++ % 4 == 3) ? " Tesseract " : " tesseract ";
            nextRare += kRareSpacing;
        }
    }
    out.resize(n);
    return out;
}

// Texts are built once per size and kept for the whole run.
const std::string& corpus(std::int64_t n) {
    static std::map<std::int64_t, std::unique_ptr<std::string>> cache;
    auto& slot = cache[n];
    if (!slot) slot = std::make_unique<std::string>(englishText(static_cast<std::size_t>(n)));
    return *slot;
}


// ---------------------------------------------------------------- passes

struct PassCase {
    const char* name;
    const char* find;
    const char* replacement;
    bool matchCase;
};

constexpr PassCase kPassCases[] = {
    {"sparse/case_on", kRareWord, kRareReplacement, true},
    {"sparse/case_off", kRareWord, kRareReplacement, false},
    {"dense/case_on", "e", "E", true},
    {"dense/case_off", "e", "E", false},
    // Each replacement adds a byte, so the buffer has to grow by about 10%.
    {"dense_grow/case_on", "e", "EE", true},
    {"absent/case_on", kAbsentWord, kRareReplacement, true},
    {"absent/case_off", kAbsentWord, kRareReplacement, false},
};

// Times the passes of `plan` over `text`, loaded afresh (untimed) before
// each iteration; returns how many replacements the last one made.
std::uint64_t timePasses(benchmark::State& state, const std::string& text, const ReplacePlan& plan) {
    EditBuffer buffer;
    std::uint64_t replaced = 0;
    for (auto _ : state) {
        state.PauseTiming();
        buffer.setText(text);
        state.ResumeTiming();
        replaced = tressel::runReplacePasses(buffer, plan);
        benchmark::DoNotOptimize(replaced);
    }
    return replaced;
}

void BM_Passes(benchmark::State& state, PassCase c) {
    const std::string& text = corpus(state.range(0));
    const auto plan = ReplacePlan::prepare({c.find, c.replacement, c.matchCase, kAllLimit});
    if (!plan) {
        state.SkipWithError(plan.error().message.c_str());
        return;
    }
    const std::uint64_t replaced = timePasses(state, text, *plan);
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
    state.counters["replaced"] = static_cast<double>(replaced);
}

// ---------------------------------------------------------------- modes

// Whole words, preserve case and regular expressions against the plain
// literal search on the same text, side by side. The plain search may use
// several threads on 64 MB and more; "one_thread" holds it to one, as the
// other modes are.
struct ModeCase {
    const char* name;
    const char* find;
    const char* replacement;
    bool matchCase;
    bool wholeWords;
    bool preserveCase;
    bool regex;
    bool oneThread;
    tressel::RegexEngine engine = tressel::RegexEngine::Re2;
};

constexpr ModeCase kModeCases[] = {
    {"sparse/literal", kRareWord, kRareReplacement, false, false, false, false, false},
    {"sparse/literal_one_thread", kRareWord, kRareReplacement, false, false, false, false, true},
    {"sparse/whole_words", kRareWord, kRareReplacement, false, true, false, false, false},
    {"sparse/preserve_case", kRareWord, kRareReplacement, false, false, true, false, false},
    {"sparse/regex_literal", kRareWord, kRareReplacement, false, false, false, true, false},
    {"sparse/regex_prefix", "tess\\w+", kRareReplacement, true, false, false, true, false},
    {"common/literal", "the", "a", false, false, false, false, false},
    {"common/literal_one_thread", "the", "a", false, false, false, false, true},
    {"common/whole_words", "the", "a", false, true, false, false, false},
    {"common/preserve_case", "the", "a", false, false, true, false, false},
    {"common/regex_whole_word", "\\bthe\\b", "a", true, false, false, true, false},
    // PCRE2 (JIT) beside RE2 on the same patterns, and a lookbehind only it runs.
    {"sparse/regex_literal_pcre2", kRareWord, kRareReplacement, false, false, false, true, false,
     tressel::RegexEngine::Pcre2},
    {"sparse/regex_prefix_pcre2", "tess\\w+", kRareReplacement, true, false, false, true, false,
     tressel::RegexEngine::Pcre2},
    {"common/regex_whole_word_pcre2", "\\bthe\\b", "a", true, false, false, true, false,
     tressel::RegexEngine::Pcre2},
    {"common/regex_lookbehind_pcre2", "(?<=t)he", "ha", true, false, false, true, false, tressel::RegexEngine::Pcre2},
};

void BM_ModePasses(benchmark::State& state, ModeCase c) {
    const std::string& text = corpus(state.range(0));
    ReplaceSettings settings{c.find, c.replacement, c.matchCase, kAllLimit};
    settings.wholeWords = c.wholeWords;
    settings.preserveCase = c.preserveCase;
    settings.regex = c.regex;
    settings.regexEngine = c.engine;
    const auto plan = ReplacePlan::prepare(settings);
    if (!plan) {
        state.SkipWithError(plan.error().message.c_str());
        return;
    }
    tressel::piece_search::Tuning tuning;
    if (c.oneThread) tuning.threads = 1;
    tressel::piece_search::setTuningForTesting(tuning);
    const std::uint64_t replaced = timePasses(state, text, *plan);
    tressel::piece_search::setTuningForTesting({});
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
    state.counters["replaced"] = static_cast<double>(replaced);
}

// ---------------------------------------------------------------- windows

// The edit in windows (4 MiB) over the same text, with a sink that only
// counts, so that the search and its rule are what is timed.
struct MemorySource final : tressel::stream::Source {
    std::string_view text;
    std::int64_t read(std::uint64_t offset, char* into, std::size_t n) override {
        if (offset >= text.size()) return 0;
        const std::size_t got = std::min<std::size_t>(n, text.size() - static_cast<std::size_t>(offset));
        std::memcpy(into, text.data() + offset, got);
        return static_cast<std::int64_t>(got);
    }
};

struct CountingSink final : tressel::stream::Sink {
    std::uint64_t bytes = 0;
    bool unchanged(std::uint64_t, std::string_view b) override {
        bytes += b.size();
        return true;
    }
    bool replacing(const tressel::stream::Batch& batch) override {
        bytes += batch.end() - batch.offset;
        return true;
    }
};

void BM_StreamPasses(benchmark::State& state, ModeCase c) {
    const std::string& text = corpus(state.range(0));
    ReplaceSettings settings{c.find, c.replacement, c.matchCase, kAllLimit};
    settings.wholeWords = c.wholeWords;
    settings.preserveCase = c.preserveCase;
    const auto plan = ReplacePlan::prepare(settings);
    if (!plan) {
        state.SkipWithError(plan.error().message.c_str());
        return;
    }
    std::uint64_t replaced = 0;
    for (auto _ : state) {
        MemorySource source;
        source.text = text;
        CountingSink sink;
        const auto done = tressel::stream::edit(source, 0, *plan, sink);
        replaced = done ? done->replacements : 0;
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["replaced"] = static_cast<double>(replaced);
}

constexpr ModeCase kStreamCases[] = {
    {"sparse/literal", kRareWord, kRareReplacement, false, false, false, false, true},
    {"sparse/whole_words", kRareWord, kRareReplacement, false, true, false, false, true},
    {"common/literal", "the", "a", false, false, false, false, true},
    {"common/whole_words", "the", "a", false, true, false, false, true},
    {"common/preserve_case", "the", "a", false, false, true, false, true},
    {"dense/case_on", "e", "E", true, false, false, false, true},
};

// A pattern that takes a backtracking engine exponential time, on n 'a's:
// RE2 takes time linear in n.
void BM_RegexPathological(benchmark::State& state, tressel::RegexEngine engine) {
    const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
    ReplaceSettings settings{"(a+)+$", "x", true, kAllLimit};
    settings.regex = true;
    settings.regexEngine = engine;
    const auto plan = ReplacePlan::prepare(settings);
    const std::uint64_t replaced = timePasses(state, text, *plan);
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
    state.counters["replaced"] = static_cast<double>(replaced);
}

// ---------------------------------------------------------------- scripts

// Prose in other scripts, to compare case ignored with case matching where
// most bytes belong to multi-byte characters: common words in sentences
// (cased scripts start a sentence with a capital), lines of about 70 bytes.
struct Script {
    const char* name;
    std::vector<const char*> words;
    const char* space;     // between words ("" for Chinese)
    const char* fullStop;  // ends a sentence
    const char* absent;    // a word that never occurs
    const char* dense;     // a common letter, and what replaces it (same length)
    const char* denseReplacement;
};

const std::vector<Script>& scripts() {
    static const std::vector<Script> all = {
        {"english",
         {"the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by",
          "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had",
          "they", "you", "were", "there", "one", "all", "we", "can", "her", "has", "been", "people", "time",
          "year", "world", "school", "family", "country", "question", "morning", "history"},
         " ", ".", "tarantella", "e", "E"},
        {"greek",
         {"και", "το", "να", "η", "της", "του", "είναι", "με", "που", "για", "ότι", "από", "τα", "στο", "τον",
          "θα", "δεν", "την", "σε", "οι", "μια", "ένα", "στην", "αλλά", "πολύ", "χρόνια", "άνθρωποι", "ζωή",
          "σήμερα", "πόλη", "σχολείο", "οικογένεια", "χώρα", "ερώτηση", "πρωί", "ιστορία", "θάλασσα",
          "ήλιος", "δρόμος", "σπίτι", "νερό", "φίλος", "μητέρα", "πατέρας", "γλώσσα", "βιβλίο", "κόσμος"},
         " ", ".", "ταραντέλα", "α", "Α"},
        {"cyrillic",
         {"и", "в", "не", "на", "я", "быть", "он", "с", "что", "а", "по", "это", "она", "этот", "к", "но",
          "они", "мы", "как", "из", "у", "который", "то", "за", "свой", "весь", "год", "от", "так", "о",
          "для", "ты", "же", "все", "тот", "мочь", "вы", "человек", "такой", "его", "сказать", "только",
          "или", "ещё", "время", "город", "школа", "семья", "страна", "вопрос", "утро", "история", "дом"},
         " ", ".", "тарантелла", "о", "О"},
        {"cjk",
         {"的", "一", "是", "不", "了", "人", "我", "在", "有", "他", "这", "中", "大", "来", "上", "国",
          "个", "到", "说", "们", "为", "子", "和", "你", "地", "出", "道", "也", "时", "年", "得", "就",
          "那", "要", "下", "以", "生", "会", "自", "着", "去", "之", "过", "家", "学", "对", "可", "她",
          "里", "后", "小", "么", "心", "多", "天", "而", "能", "好", "都", "然", "没", "日", "于", "起",
          "世界", "学校", "家庭", "国家", "问题", "早上", "历史", "时间", "人们", "朋友"},
         "", "。", "塔兰泰拉", "的", "地"},
        {"arabic",
         {"في", "من", "على", "أن", "إلى", "التي", "الذي", "عن", "مع", "هذا", "كان", "هذه", "ما", "لا",
          "قد", "كل", "بين", "ذلك", "بعد", "أو", "عند", "حتى", "إذا", "هو", "هي", "لم", "ثم", "أي", "غير",
          "منذ", "بل", "نحن", "كانت", "يكون", "العالم", "المدرسة", "العائلة", "البلد", "السؤال", "الصباح",
          "التاريخ", "الوقت", "الناس", "صديق", "البيت", "الماء", "الكتاب", "المدينة", "الشمس", "البحر"},
         " ", ".", "ترانتيلا", "ا", "ى"},
    };
    return all;
}

// A word with its first letter capitalised (Greek and Cyrillic letters are
// two bytes; other scripts have no case and come back as they are).
std::string capitalised(const char* word) {
    std::string w = word;
    const auto b0 = static_cast<unsigned char>(w[0]);
    if (b0 < 0x80) {
        if (w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
        return w;
    }
    if (b0 < 0xC2 || b0 > 0xDF || w.size() < 2) return w;
    const wint_t c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(w[1]) & 0x3F);
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    const wint_t u = towupper_l(c, utf8);
    if (u == c || u >= 0x800 || u < 0x80) return w;
    w[0] = static_cast<char>(0xC0 | (u >> 6));
    w[1] = static_cast<char>(0x80 | (u & 0x3F));
    return w;
}

// n bytes (cut at a character) of one script's prose, made of a 1 MiB block
// written again and again from varying offsets, like englishText.
std::string scriptText(const Script& script, std::size_t n) {
    Rng rng{0x2545F4914F6CDD1DULL};
    std::string block;
    std::size_t lineLength = 0;
    bool sentenceStart = true;
    while (block.size() < (std::size_t{1} << 20)) {
        const char* word = script.words[rng.below(script.words.size())];
        std::string w = sentenceStart ? capitalised(word) : std::string(word);
        sentenceStart = rng.below(12) == 0;
        if (sentenceStart) w += script.fullStop;
        block += w;
        lineLength += w.size() + 1;
        if (lineLength > 70) {
            block += '\n';
            lineLength = 0;
        } else {
            block += script.space;
        }
    }
    // Offsets at line starts, so that no character is cut.
    std::vector<std::size_t> lineStarts{0};
    for (std::size_t i = 0; i < block.size() / 2; ++i)
        if (block[i] == '\n') lineStarts.push_back(i + 1);
    std::string out;
    out.reserve(n + block.size());
    while (out.size() < n) out.append(block, lineStarts[rng.below(lineStarts.size())]);
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    return out;
}

const std::string& scriptCorpus(const Script& script, std::int64_t n) {
    static std::map<std::pair<std::string, std::int64_t>, std::unique_ptr<std::string>> cache;
    auto& slot = cache[{script.name, n}];
    if (!slot) slot = std::make_unique<std::string>(scriptText(script, static_cast<std::size_t>(n)));
    return *slot;
}

// The passes over one script's text: an absent word, or a common letter
// replaced everywhere, with case matching or ignored; the search on one
// thread.
void BM_ScriptPasses(benchmark::State& state, const Script* script, bool dense, bool matchCase) {
    const std::string& text = scriptCorpus(*script, state.range(0));
    const ReplaceSettings settings = dense ? ReplaceSettings{script->dense, script->denseReplacement, matchCase, kAllLimit}
                                           : ReplaceSettings{script->absent, kRareReplacement, matchCase, kAllLimit};
    const auto plan = ReplacePlan::prepare(settings);
    if (!plan) {
        state.SkipWithError(plan.error().message.c_str());
        return;
    }
    // One search thread, so that the filter's cost shows rather than the
    // memory's speed.
    tressel::piece_search::Tuning oneThread;
    oneThread.from = SIZE_MAX;
    tressel::piece_search::setTuningForTesting(oneThread);
    const std::uint64_t replaced = timePasses(state, text, *plan);
    tressel::piece_search::setTuningForTesting({});
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["replaced"] = static_cast<double>(replaced);
}

// ---------------------------------------------------------------- long texts

// The passes over 1 GiB with the search on one thread (as before long texts
// were searched in pieces) or on `threads` (0: one per usable processor),
// an absent word and the rare word (257 replacements), case matching.
void BM_LongText(benchmark::State& state, const char* find, unsigned threads) {
    const std::string& text = corpus(std::int64_t{1} << 30);
    const auto plan = ReplacePlan::prepare({find, kRareReplacement, true, kAllLimit});
    if (!plan) {
        state.SkipWithError(plan.error().message.c_str());
        return;
    }
    tressel::piece_search::Tuning tuning;
    if (threads == 1) tuning.from = SIZE_MAX;
    else tuning.threads = threads;
    tressel::piece_search::setTuningForTesting(tuning);
    const std::uint64_t replaced = timePasses(state, text, *plan);
    tressel::piece_search::setTuningForTesting({});
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["replaced"] = static_cast<double>(replaced);
}

// A find text across lines beside one on a single line, over 1 GiB, in
// memory (all threads) and in windows: absent both, so that the search alone
// is timed; with bytes matched as they are and with any line end.
void BM_LinesText(benchmark::State& state, const char* find, bool anyLineEnd, bool streamed) {
    const std::string& text = corpus(std::int64_t{1} << 30);
    ReplaceSettings settings{find, kRareReplacement, true, kAllLimit};
    settings.anyLineEnd = anyLineEnd;
    const auto plan = ReplacePlan::prepare(settings);
    if (!plan) {
        state.SkipWithError(plan.error().message.c_str());
        return;
    }
    std::uint64_t replaced = 0;
    if (streamed) {
        for (auto _ : state) {
            MemorySource source;
            source.text = text;
            CountingSink sink;
            const auto done = tressel::stream::edit(source, 0, *plan, sink);
            replaced = done ? done->replacements : 0;
            benchmark::DoNotOptimize(sink.bytes);
        }
    } else {
        replaced = timePasses(state, text, *plan);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["replaced"] = static_cast<double>(replaced);
}

// ---------------------------------------------------------------- search

enum class Finder { Matcher, MatcherIgnoreCase, Memmem, Memchr };

// Counts the non-overlapping occurrences of needle in the whole text.
void BM_Find(benchmark::State& state, Finder how, std::string needle) {
    const std::string& text = corpus(state.range(0));
    const tressel::Matcher matcher(needle, how != Finder::MatcherIgnoreCase);
    std::uint64_t found = 0;
    for (auto _ : state) {
        found = 0;
        std::string_view rest = text;
        switch (how) {
        case Finder::Matcher:
        case Finder::MatcherIgnoreCase:
            while (auto m = matcher.find(rest)) {
                ++found;
                rest.remove_prefix(m->pos + m->length);
            }
            break;
        case Finder::Memmem:
            while (const void* p = memmem(rest.data(), rest.size(), needle.data(), needle.size())) {
                ++found;
                rest.remove_prefix(static_cast<const char*>(p) - rest.data() + needle.size());
            }
            break;
        case Finder::Memchr:
            while (const void* p = memchr(rest.data(), needle[0], rest.size())) {
                ++found;
                rest.remove_prefix(static_cast<const char*>(p) - rest.data() + 1);
            }
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["found"] = static_cast<double>(found);
}

// ---------------------------------------------------------------- batch

// A directory of `count` files of 4 KiB; every second one holds the rare word.
// The files are restored to these bytes, and synced, before each iteration.
class SmallFiles {
public:
    explicit SmallFiles(int count) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tressel-bench-XXXXXX").string();
        check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        dir_ = tmpl;
        const std::string& text = corpus(8 * kMB);
        for (int i = 0; i < count; ++i) {
            std::string content = text.substr(static_cast<std::size_t>(i) * 4096 % (text.size() - 4096), 4096);
            const std::size_t at = content.find(kRareWord);
            if (at != std::string::npos) content.replace(at, 9, "spaceship");
            if (i % 2 == 0) content.replace(100 + static_cast<std::size_t>(i) % 3000, 9, kRareWord);
            char name[32];
            std::snprintf(name, sizeof name, "/f%05d.txt", i);
            paths_.push_back(dir_ + name);
            contents_.push_back(std::move(content));
        }
        restore();
    }
    ~SmallFiles() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void restore() const {
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            const int fd = ::open(paths_[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            check(fd >= 0, "open");
            writeAll(fd, contents_[i]);
            ::close(fd);
        }
        ::sync();  // nobody pays for the restore's write-back
    }

    const std::vector<std::string>& paths() const { return paths_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> paths_;
    std::vector<std::string> contents_;
};

enum class Rewrite { NoSync, FsyncEach, FsyncEachAndDir };

// The plain way to rewrite files one by one: read, replace, write a temporary
// file, (fsync it,) rename it over the original (and fsync the directory).
std::uint64_t rewriteEach(const SmallFiles& files, const ReplacePlan& plan, EditBuffer& buffer, Rewrite mode) {
    std::uint64_t replaced = 0;
    const int dirFd = ::open(files.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(dirFd >= 0, "open dir");
    for (const std::string& path : files.paths()) {
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        check(in >= 0, "open");
        const auto space = buffer.resetForFill(8192);
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(in, space.data() + got, space.size() - got);
            check(n >= 0, "read");
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(in);
        buffer.truncate(static_cast<EditBuffer::Pos>(got));
        const std::uint64_t n = tressel::runReplacePasses(buffer, plan);
        replaced += n;
        if (n == 0) continue;
        const std::string tmp = path + ".tmp";
        const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        check(out >= 0, "open tmp");
        const auto [front, back] = buffer.pieces();
        writeAll(out, front);
        writeAll(out, back);
        if (mode != Rewrite::NoSync) check(::fsync(out) == 0, "fsync");
        ::close(out);
        check(::rename(tmp.c_str(), path.c_str()) == 0, "rename");
        if (mode == Rewrite::FsyncEachAndDir) check(::fsync(dirFd) == 0, "fsync dir");
    }
    if (mode != Rewrite::NoSync) check(::fsync(dirFd) == 0, "fsync dir");
    ::close(dirFd);
    return replaced;
}

void BM_BatchRun(benchmark::State& state) {
    const SmallFiles files(static_cast<int>(state.range(0)));
    const ReplaceSettings settings{kRareWord, kRareReplacement, true, kAllLimit};
    EditBuffer buffer;
    std::size_t failed = 0;
    for (auto _ : state) {
        auto report = tressel::runBatch(files.paths(), settings, buffer);
        if (!report) {
            state.SkipWithError(report.error().message.c_str());
            break;
        }
        failed = report->failedCount();
        state.PauseTiming();
        files.restore();
        state.ResumeTiming();
    }
    if (failed != 0) state.SkipWithError("some files failed");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4096);
}

void BM_RewriteEach(benchmark::State& state, Rewrite mode) {
    const SmallFiles files(static_cast<int>(state.range(0)));
    const auto plan = ReplacePlan::prepare({kRareWord, kRareReplacement, true, kAllLimit});
    if (!plan) {
        state.SkipWithError(plan.error().message.c_str());
        return;
    }
    EditBuffer buffer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rewriteEach(files, *plan, buffer, mode));
        state.PauseTiming();
        files.restore();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4096);
}

// ---------------------------------------------------------------- report

// The console output, followed by the linearity table: per case, the time of
// each size divided by the time of the size ten times smaller.
class LinearityReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            const std::string& family = r.run_name.function_name;
            if (family.compare(0, 7, "Passes/") != 0) continue;
            const std::int64_t size = std::strtoll(r.run_name.args.c_str(), nullptr, 10);
            seconds_[family][size] = r.real_accumulated_time / static_cast<double>(r.iterations);
        }
    }

    void printLinearity() const {
        if (seconds_.empty()) return;
        std::printf("\nLinearity (time of 10x the input / time of the input; 10 is linear):\n");
        for (const auto& [family, bySize] : seconds_) {
            std::printf("  %-28s", family.c_str());
            for (const auto& [size, t] : bySize) {
                const auto small = bySize.find(size / 10);
                if (size % 10 == 0 && small != bySize.end())
                    std::printf("  %s/%s: %5.2f", label(size).c_str(), label(size / 10).c_str(), t / small->second);
            }
            std::printf("\n");
        }
    }

private:
    static std::string label(std::int64_t size) {
        return size >= kGB ? std::to_string(size / kGB) + "GB" : std::to_string(size / kMB) + "MB";
    }
    std::map<std::string, std::map<std::int64_t, double>> seconds_;
};

void registerAll() {
    const char* large = std::getenv("TRESSEL_BENCH_LARGE");
    const bool withLarge = large != nullptr && std::string_view(large) == "1";
    for (const PassCase& c : kPassCases) {
        auto* b = benchmark::RegisterBenchmark((std::string("Passes/") + c.name).c_str(), BM_Passes, c);
        b->Arg(1 * kMB)->Arg(10 * kMB)->Arg(100 * kMB);
        if (withLarge) b->Arg(1 * kGB);
        // At least a second of timed work, so the dense 100 MB cases get
        // several iterations for the linearity table.
        b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Complexity(benchmark::oN);
    }

    for (const ModeCase& c : kModeCases) {
        auto* b = benchmark::RegisterBenchmark((std::string("Modes/") + c.name).c_str(), BM_ModePasses, c);
        b->Arg(10 * kMB)->Arg(100 * kMB);
        if (withLarge) b->Arg(1 * kGB);
        b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Complexity(benchmark::oN);
    }
    for (const ModeCase& c : kStreamCases) {
        benchmark::RegisterBenchmark((std::string("Stream/") + c.name).c_str(), BM_StreamPasses, c)
            ->Arg(100 * kMB)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    for (const auto& [name, engine] : {std::pair{"Regex/pathological", tressel::RegexEngine::Re2},
                                       std::pair{"Regex/pathological_pcre2", tressel::RegexEngine::Pcre2}})
        benchmark::RegisterBenchmark(name, BM_RegexPathological, engine)
            ->Arg(100 * 1000)
            ->Arg(1000 * 1000)
            ->Arg(10 * 1000 * 1000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Complexity(benchmark::oN);

    // Case ignored against case matching in several scripts (absent word,
    // common letter), side by side in one run.
    for (const Script& script : scripts()) {
        for (bool dense : {false, true}) {
            for (bool matchCase : {true, false}) {
                const std::string name = std::string("Script/") + script.name + (dense ? "/dense/" : "/absent/") +
                                         (matchCase ? "case_on" : "case_off");
                benchmark::RegisterBenchmark(name.c_str(), BM_ScriptPasses, &script, dense, matchCase)
                    ->Arg(100 * kMB)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(0.5);
            }
        }
    }

    // One search thread against several, side by side.
    for (const char* find : {kAbsentWord, kRareWord}) {
        for (unsigned threads : {1u, 2u, 4u, 16u, 0u}) {
            const std::string name = std::string("LongText/") + (find == kRareWord ? "rare" : "absent") + "/" +
                                     (threads == 1 ? "one_thread" : threads == 0 ? "threads:auto" : "threads:" + std::to_string(threads));
            benchmark::RegisterBenchmark(name.c_str(), BM_LongText, find, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
    }

    struct LinesCase {
        const char* name;
        const char* find;
        bool anyLineEnd;
    };
    static constexpr LinesCase kLinesCases[] = {
        {"single", "tarantella", false},
        {"lines", "tarantella\nthe", false},
        {"lines_any_line_end", "tarantella\nthe", true},
    };
    for (bool streamed : {false, true}) {
        for (const LinesCase& c : kLinesCases) {
            const std::string name = std::string("LongText/lines/") + (streamed ? "windows/" : "memory/") + c.name;
            benchmark::RegisterBenchmark(name.c_str(), BM_LinesText, c.find, c.anyLineEnd, streamed)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(1.0);
        }
    }

    struct FindCase {
        const char* name;
        Finder how;
        const char* needle;
    };
    const FindCase finds[] = {
        {"Find/rare_word/Matcher", Finder::Matcher, kRareWord},
        {"Find/rare_word/Matcher_case_off", Finder::MatcherIgnoreCase, kRareWord},
        {"Find/rare_word/memmem", Finder::Memmem, kRareWord},
        {"Find/absent_word/Matcher", Finder::Matcher, kAbsentWord},
        {"Find/absent_word/Matcher_case_off", Finder::MatcherIgnoreCase, kAbsentWord},
        {"Find/absent_word/memmem", Finder::Memmem, kAbsentWord},
        {"Find/absent_byte/Matcher", Finder::Matcher, "#"},
        {"Find/absent_byte/Matcher_case_off", Finder::MatcherIgnoreCase, "#"},
        {"Find/absent_byte/memchr", Finder::Memchr, "#"},
        {"Find/dense_byte/Matcher", Finder::Matcher, "e"},
        {"Find/dense_byte/memchr", Finder::Memchr, "e"},
    };
    for (const FindCase& f : finds)
        benchmark::RegisterBenchmark(f.name, BM_Find, f.how, std::string(f.needle))
            ->Arg(1 * kMB)
            ->Arg(100 * kMB)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();

    // Few iterations: each one restores and syncs thousands of files, untimed.
    for (int count : {1000, 10000}) {
        const int iterations = count == 1000 ? 10 : 3;
        benchmark::RegisterBenchmark("Batch/runBatch", BM_BatchRun)
            ->Arg(count)->Iterations(iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("Batch/each_fsync_rename", BM_RewriteEach, Rewrite::FsyncEach)
            ->Arg(count)->Iterations(iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("Batch/each_fsync_rename_fsyncdir", BM_RewriteEach, Rewrite::FsyncEachAndDir)
            ->Arg(count)->Iterations(iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("Batch/each_rename_nosync", BM_RewriteEach, Rewrite::NoSync)
            ->Arg(count)->Iterations(iterations)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Writes the 100 MB corpus out, so another tool can be timed on the same text.
    if (const char* path = std::getenv("TRESSEL_BENCH_WRITE_CORPUS")) {
        const std::string& text = corpus(100 * kMB);
        std::FILE* out = std::fopen(path, "wb");
        if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "cannot write the corpus to %s: %s\n", path, strerror(errno));
            return 1;
        }
    }
    registerAll();
    // The linearity table needs the console output; another format is left to
    // the library's own reporters.
    bool console = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--benchmark_format=") && arg != "--benchmark_format=console") console = false;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (console) {
        LinearityReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                         : benchmark::ConsoleReporter::OO_Tabular);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.printLinearity();
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
