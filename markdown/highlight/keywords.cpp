/*
 * Answers whether a word is a keyword by looking it up in a hash set that the compiler builds from
 * one literal list. The list feeds the set's constructor, and two compile-time checks on the
 * result stop the build if a word repeats or the hash clusters. The three functions at the end
 * only read these constants, so they need no set-up call and can run from several threads at once.
 */
#include "markdown/highlight/keywords.h"

#include "markdown/highlight/word_set.h"

namespace inkfold::highlight::detail {
namespace {

// The length comes from kGenericKeywordCount, so change both together. One word too many does not
// compile, but one too few leaves an empty last entry, which still counts as distinct and makes
// the empty string a keyword.
constexpr std::array<std::string_view, kGenericKeywordCount> kWords = {
    "BEGIN",      "END",          "False",         "Infinity",
    "NaN",        "None",         "True",          "abstract",
    "alias",      "align_union",  "alignof",       "and",
    "append",     "as",           "asm",           "assert",
    "auto",       "axiom",        "begin",         "bool",
    "boolean",    "break",        "byte",          "caller",
    "case",       "catch",        "char",          "class",
    "concept",    "concept_map",  "const",         "const_cast",
    "constexpr",  "continue",     "debugger",      "decltype",
    "def",        "default",      "defined",       "del",
    "delegate",   "delete",       "die",           "do",
    "double",     "dump",         "dynamic_cast",  "elif",
    "else",       "elsif",        "end",           "ensure",
    "enum",       "eval",         "except",        "exec",
    "exit",       "explicit",     "export",        "extends",
    "extern",     "false",        "final",         "finally",
    "float",      "float32",      "float64",       "for",
    "foreach",    "friend",       "from",          "func",
    "function",   "generic",      "get",           "global",
    "goto",       "if",           "implements",    "import",
    "in",         "inline",       "instanceof",    "int",
    "int8",       "int16",        "int32",         "int64",
    "interface",  "is",           "lambda",        "last",
    "late_check", "local",        "long",          "make",
    "map",        "module",       "mutable",       "my",
    "namespace",  "native",       "new",           "next",
    "nil",        "no",           "nonlocal",      "not",
    "null",       "nullptr",      "operator",      "or",
    "our",        "package",      "pass",          "print",
    "private",    "property",     "protected",     "public",
    "raise",      "redo",         "register",      "reinterpret_cast",
    "require",    "rescue",       "retry",         "return",
    "self",       "set",          "short",         "signed",
    "sizeof",     "static",       "static_assert", "static_cast",
    "strictfp",   "struct",       "sub",           "super",
    "switch",     "synchronized", "template",      "then",
    "this",       "throw",        "throws",        "transient",
    "true",       "try",          "type",          "typedef",
    "typeid",     "typename",     "typeof",        "undef",
    "undefined",  "union",        "unless",        "unsigned",
    "until",      "use",          "using",         "var",
    "virtual",    "void",         "volatile",      "wantarray",
    "when",       "where",        "while",         "with",
    "yield",
};

// 512 slots keep the table a third full, so probe sequences stay short.
constexpr WordSet<kGenericKeywordCount, 512> kKeywordSet(kWords);
// The constructor skips a word it already holds, so a second "int" would give a size of 172
// against 173.
static_assert(kKeywordSet.size() == kGenericKeywordCount, "keyword list repeats a word");
// A limit of 4 means a lookup compares at most five slots. The slot count must stay a power of
// two, so the next size up is 1024.
static_assert(kKeywordSet.max_probe() <= 4, "keyword hash clusters; enlarge the table");

}  // namespace

// Length and first and last byte are tested before hashing: "If" fails at once, as no two-letter
// entry starts with "I".
bool IsGenericKeyword(std::string_view word) { return kKeywordSet.Contains(word); }

// The reference stays valid for the whole run; the set searches its own copy of the array.
const std::array<std::string_view, kGenericKeywordCount>& GenericKeywords() { return kWords; }

std::size_t GenericKeywordSetSize() { return kKeywordSet.size(); }

}  // namespace inkfold::highlight::detail
