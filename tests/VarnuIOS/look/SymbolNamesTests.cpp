// Every symbol name the app's code draws is in the window's symbol table (Platform/UI/web/
// symbols.json): a name missing there shows as a neutral circle. The names are found in the
// sources the way they travel: literals given to Image(name), Label(title, name) and
// tabItem(title, name); to a function, lambda or constructor whose parameter reaches one of
// those (followed through helpers, view<T>(...) and members a constructor fills); and in the
// brace tables of a struct whose field reaches one (a table of tabs or of settings sections, a
// `PlayerGestureHUD{...}` built anywhere the struct is seen).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/UI/Symbols.h"
#include "VarnuIOS/look/AppTab.h"

namespace symbol_names_tests {

using namespace varnu;

namespace {

// ---- a small reader of C++ text: comments gone, literals kept ---------------------------------------

std::string withoutComments(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (text.compare(i, 2, "/*") == 0) {
            const auto end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
            out += ' ';
        } else if (text.compare(i, 3, "R\"(") == 0 || (text[i] == 'R' && i + 1 < text.size() && text[i + 1] == '"')) {
            const auto open = text.find('(', i);
            const std::string delimiter = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const auto end = text.find(delimiter, open);
            i = end == std::string::npos ? text.size() : end + delimiter.size();
            out += "\"\"";  // raw strings hold page text, never a symbol name
        } else if (text[i] == '"' || text[i] == '\'') {
            const char quote = text[i];
            std::size_t j = i + 1;
            while (j < text.size() && text[j] != quote) j += text[j] == '\\' ? 2 : 1;
            out.append(text, i, j + 1 - i);
            i = j + 1;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool isWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The index just past the bracket that closes the one at `open` ('(', '[' or '{'), skipping literals.
std::size_t closing(const std::string& s, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != c) j += s[j] == '\\' ? 2 : 1;
            i = j;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) return i + 1;
        }
    }
    return s.size();
}

// The comma-separated parts inside the bracket at `open`, trimmed.
std::vector<std::string> parts(const std::string& s, std::size_t open) {
    const std::size_t end = closing(s, open) - 1;
    std::vector<std::string> out;
    std::size_t start = open + 1;
    auto push = [&](std::size_t to) {
        std::string part = s.substr(start, to - start);
        part.erase(0, part.find_first_not_of(" \t\n"));
        part.erase(part.find_last_not_of(" \t\n") + 1);
        if (!part.empty()) out.push_back(part);
    };
    for (std::size_t i = open + 1; i < end; ++i) {
        const char c = s[i];
        if (c == '"' || c == '\'' || c == '(' || c == '[' || c == '{') {
            i = c == '"' || c == '\'' ? [&] {
                std::size_t j = i + 1;
                while (j < s.size() && s[j] != c) j += s[j] == '\\' ? 2 : 1;
                return j;
            }()
                                      : closing(s, i) - 1;
        } else if (c == '<') {
            // template arguments hold no commas we split at (std::map<A, B> in a parameter)
            int depth = 1;
            std::size_t j = i + 1;
            while (j < end && depth > 0 && s[j] != ';' && s[j] != '(') {
                if (s[j] == '<') ++depth;
                if (s[j] == '>') --depth;
                ++j;
            }
            if (depth == 0) i = j - 1;
        } else if (c == ',') {
            push(i);
            start = i + 1;
        }
    }
    push(end);
    return out;
}

// `std::function<void(int)> f` as `std::function f`: what is left of a declaration once its
// template arguments are gone.
std::string withoutTemplateArguments(const std::string& text) {
    std::string out;
    int depth = 0;
    for (char c : text) {
        if (c == '<') ++depth;
        if (depth == 0) out += c;
        if (c == '>' && depth > 0) --depth;
    }
    return out;
}

// What a table field says as a symbol: a field that starts with a literal says its literals; a
// choice between two literals (`delta >= 0 ? "goforward" : "gobackward"`) says the two, never the
// literals of its condition; anything else (a variable, a call) says nothing here.
std::string tableLiterals(const std::string& field) {
    if (!field.empty() && field.front() == '"') return field;
    static const std::regex choice(R"re(^[^"]*\?\s*("(?:[^"\\]|\\.)*"\s*:\s*"(?:[^"\\]|\\.)*")\s*$)re");
    std::smatch m;
    return std::regex_match(field, m, choice) ? m[1].str() : std::string();
}

std::vector<std::string> literals(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') continue;
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        out.push_back(text.substr(i + 1, j - i - 1));
        i = j;
    }
    return out;
}

// What an argument names once wrappers are gone: `std::move(symbol)`, `std::string(symbol(tab))`,
// `*name`, `item.icon`, `info(tab).symbol`: the last name in it, and whether it is called.
struct Core {
    std::string name;
    bool call = false;
};
Core core(std::string text) {
    for (const char* wrapper : {"std::move(", "std::string(", "std::string_view(", "std::forward("}) {
        while (text.rfind(wrapper, 0) == 0 && text.back() == ')')
            text = text.substr(std::strlen(wrapper), text.size() - std::strlen(wrapper) - 1);
    }
    while (!text.empty() && (text.front() == '*' || text.front() == '&')) text.erase(0, 1);
    Core c;
    std::size_t end = text.size();
    if (end && text[end - 1] == ')') {
        // a call: its name is the word before its own brackets
        int depth = 0;
        std::size_t i = end;
        while (i-- > 0) {
            if (text[i] == ')') ++depth;
            if (text[i] == '(' && --depth == 0) break;
        }
        end = i;
        c.call = true;
    }
    std::size_t begin = end;
    while (begin > 0 && isWord(text[begin - 1])) --begin;
    c.name = text.substr(begin, end - begin);
    return c;
}

struct Definition {
    std::string name;    // a function, a named lambda or a constructor (its class's name)
    bool local = false;  // a lambda: its name means it only in its own file
    std::vector<std::string> parameters;
    std::size_t bodyBegin = 0, bodyEnd = 0;
    std::vector<std::pair<std::string, std::string>> initializers;  // member, expression
};

struct Source {
    std::filesystem::path path;
    std::string text;
    std::vector<Definition> definitions;
    std::map<std::string, std::vector<std::string>> structFields;  // aggregate tables' field order
};

const std::set<std::string> keywords{"if",        "for",      "while",    "switch",  "catch",
                                     "return",    "sizeof",   "decltype", "alignof", "static_assert",
                                     "co_return", "co_await", "requires", "noexcept"};

std::string parameterName(std::string parameter) {
    parameter = parameter.substr(0, parameter.find('='));
    while (!parameter.empty() && !isWord(parameter.back())) parameter.pop_back();
    std::size_t begin = parameter.size();
    while (begin > 0 && isWord(parameter[begin - 1])) --begin;
    return parameter.substr(begin);
}

void readDefinitions(Source& source) {
    const std::string& s = source.text;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '(' || i == 0) continue;
        std::size_t nameEnd = i;
        while (nameEnd > 0 && s[nameEnd - 1] == ' ') --nameEnd;
        std::size_t nameBegin = nameEnd;
        while (nameBegin > 0 && isWord(s[nameBegin - 1])) --nameBegin;
        Definition d;
        bool lambda = false;
        if (nameBegin > 0 && s[nameBegin - 1] == ']') {
            // `auto name = [captures](parameters) ... {`
            std::size_t open = nameBegin - 1;
            int depth = 0;
            while (open > 0) {
                if (s[open] == ']') ++depth;
                if (s[open] == '[' && --depth == 0) break;
                --open;
            }
            std::size_t eq = open;
            while (eq > 0 && s[eq - 1] == ' ') --eq;
            if (eq == 0 || s[eq - 1] != '=') continue;
            std::size_t wordEnd = eq - 1;
            while (wordEnd > 0 && s[wordEnd - 1] == ' ') --wordEnd;
            std::size_t wordBegin = wordEnd;
            while (wordBegin > 0 && isWord(s[wordBegin - 1])) --wordBegin;
            d.name = s.substr(wordBegin, wordEnd - wordBegin);
            lambda = true;
        } else {
            d.name = s.substr(nameBegin, nameEnd - nameBegin);
            if (d.name.empty() || keywords.count(d.name) || std::isdigit(static_cast<unsigned char>(d.name[0])))
                continue;
        }
        const std::size_t after = closing(s, i);
        std::size_t j = after;
        auto skipSpace = [&] {
            while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
        };
        skipSpace();
        for (bool more = true; more;) {
            more = false;
            for (const char* word : {"const", "override", "noexcept", "mutable", "final"}) {
                const std::size_t n = std::strlen(word);
                if (s.compare(j, n, word) == 0 && (j + n >= s.size() || !isWord(s[j + n]))) {
                    j += n;
                    skipSpace();
                    more = true;
                }
            }
        }
        if (s.compare(j, 2, "->") == 0) {
            while (j < s.size() && s[j] != '{' && s[j] != ';' && s[j] != ')') ++j;
        }
        if (!lambda && j < s.size() && s[j] == ':' && s.compare(j, 2, "::") != 0) {
            // a constructor's initializer list: member(expression), ... then the body
            ++j;
            while (j < s.size() && s[j] != '{') {
                skipSpace();
                std::size_t b = j;
                while (j < s.size() && isWord(s[j])) ++j;
                const std::string member = s.substr(b, j - b);
                skipSpace();
                if (j >= s.size() || (s[j] != '(' && s[j] != '{') || member.empty()) break;
                const std::size_t close = closing(s, j);
                d.initializers.emplace_back(member, s.substr(j + 1, close - j - 2));
                j = close;
                skipSpace();
                if (j < s.size() && s[j] == ',') ++j;
            }
        }
        if (j >= s.size() || s[j] != '{') continue;
        for (const auto& p : parts(s, i)) d.parameters.push_back(parameterName(p));
        d.local = lambda;
        d.bodyBegin = j;
        d.bodyEnd = closing(s, j);
        source.definitions.push_back(std::move(d));
    }
    // struct tables: `struct Name { type a; type b, c; };` (data members only)
    for (std::size_t at = s.find("struct "); at != std::string::npos; at = s.find("struct ", at + 7)) {
        std::size_t b = at + 7;
        std::size_t e = b;
        while (e < s.size() && isWord(s[e])) ++e;
        std::size_t open = e;
        while (open < s.size() && s[open] == ' ') ++open;
        if (open >= s.size() || s[open] != '{') continue;
        const std::string body = s.substr(open + 1, closing(s, open) - open - 2);
        std::vector<std::string> fields;
        std::istringstream statements(body);
        for (std::string statement; std::getline(statements, statement, ';');) {
            // a member function has a parameter list outside template arguments: a
            // `std::function<void()>` member is still a field and keeps the others' places
            if (withoutTemplateArguments(statement).find('(') != std::string::npos ||
                statement.find('{') != std::string::npos)
                continue;
            std::string declaration = statement.substr(0, statement.find('='));
            std::vector<std::string> names;
            std::istringstream declarators(declaration);
            for (std::string one; std::getline(declarators, one, ',');) names.push_back(parameterName(one));
            for (const auto& n : names) {
                if (!n.empty()) fields.push_back(n);
            }
        }
        if (!fields.empty()) source.structFields[s.substr(b, e - b)] = fields;
    }
}

struct Found {
    std::string symbol, where;
};

class SymbolScan {
public:
    explicit SymbolScan(const std::vector<std::filesystem::path>& roots) {
        for (const auto& root : roots) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                const auto ext = entry.path().extension();
                if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
                std::ifstream in(entry.path());
                std::stringstream text;
                text << in.rdbuf();
                Source source{entry.path(), withoutComments(text.str()), {}, {}};
                readDefinitions(source);
                sources_.push_back(std::move(source));
            }
        }
        // A struct of a header is seen by every file; one of a .cpp only by its own.
        for (const auto& source : sources_) {
            for (const auto& [type, fields] : source.structFields)
                tables_.push_back({type, fields, &source, source.path.extension() == ".h"});
        }
        sinks_["Image"] = {0};
        sinks_["Label"] = {1};
        sinks_["tabItem"] = {1};
        // Follow the names until nothing new turns out to carry a symbol.
        for (std::size_t before = 0; before != size();) {
            before = size();
            for (const auto& source : sources_) scan(source);
        }
    }

    const std::vector<Found>& found() const { return found_; }

private:
    std::size_t size() const {
        std::size_t n = fields_.size() + found_.size();
        for (const auto& [name, indices] : sinks_) n += indices.size();
        for (const auto& [key, indices] : localSinks_) n += indices.size();
        return n;
    }

    const Definition* enclosing(const Source& source, std::size_t at) const {
        const Definition* best = nullptr;
        for (const auto& d : source.definitions) {
            if (d.bodyBegin < at && at < d.bodyEnd && (!best || d.bodyBegin > best->bodyBegin)) best = &d;
        }
        return best;
    }

    void record(const Source& source, std::size_t at, const std::string& symbol) {
        const std::string where = source.path.filename().string() + ":" +
                                  std::to_string(std::count(source.text.begin(), source.text.begin() + at, '\n') + 1);
        for (const auto& f : found_) {
            if (f.symbol == symbol && f.where == where) return;
        }
        found_.push_back({symbol, where});
    }

    // An argument in a symbol's place: its literals are symbols; a parameter, member or field it
    // names carries symbols too.
    void carry(const Source& source, std::size_t at, const std::string& argument) {
        const auto names = literals(argument);
        for (const auto& name : names) {
            if (!name.empty()) record(source, at, name);
        }
        const Core c = core(argument);
        if (c.name.empty() || !names.empty()) return;
        if (const Definition* d = enclosing(source, at); d && !c.call) {
            const auto p = std::find(d->parameters.begin(), d->parameters.end(), c.name);
            if (p != d->parameters.end()) {
                const int index = static_cast<int>(p - d->parameters.begin());
                if (d->local) localSinks_[source.path.string() + "|" + d->name].insert(index);
                else sinks_[d->name].insert(index);
                return;
            }
        }
        fields_.insert(c.name);
    }

    void scan(const Source& source) {
        const std::string& s = source.text;
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i] != '(') continue;
            std::size_t end = i;
            if (s[end - 1] == '>') {
                // view<T>(...), std::make_shared<T>(...): the constructor of T
                std::size_t open = s.rfind('<', end - 1);
                if (open == std::string::npos) continue;
                const std::string type = s.substr(open + 1, end - 1 - open - 1);
                std::size_t b = open;
                while (b > 0 && isWord(s[b - 1])) --b;
                const std::string maker = s.substr(b, open - b);
                if (maker != "view" && maker != "make_shared" && maker != "make_unique") continue;
                check(source, i, type.substr(type.rfind(':') == std::string::npos ? 0 : type.rfind(':') + 1));
                continue;
            }
            std::size_t b = end;
            while (b > 0 && isWord(s[b - 1])) --b;
            if (b == end) continue;
            check(source, i, s.substr(b, end - b));
        }
        // members a constructor fills from a parameter that reaches a symbol's place
        for (const auto& d : source.definitions) {
            for (const auto& [member, expression] : d.initializers) {
                if (!fields_.count(member)) continue;
                const Core c = core(expression);
                const auto p = std::find(d.parameters.begin(), d.parameters.end(), c.name);
                if (p != d.parameters.end()) sinks_[d.name].insert(static_cast<int>(p - d.parameters.begin()));
            }
        }
        // brace tables of a struct whose field reaches a symbol's place
        for (const auto& table : tables_) {
            std::vector<std::size_t> places;
            for (std::size_t k = 0; k < table.fields.size(); ++k) {
                if (fields_.count(table.fields[k])) places.push_back(k);
            }
            if (places.empty()) continue;
            const bool home = table.home == &source;
            if (!home && !table.shared) continue;  // a struct of a .cpp is seen in that file alone
            for (std::size_t i = 0; i < s.size(); ++i) {
                if (s[i] != '{') continue;
                // `T{...}` names its struct, and its trailing fields may keep their defaults. A bare
                // `{...}` row (in `std::array<T, N> rows{{...}}`, after `return`) is read in the
                // struct's own file, by its arity; a brace after a name is that name's table, so
                // `GlassBackButton{title, action}` is never read as `KindLook{symbol, color}`.
                const bool named = namesType(s, i, table.type);
                const auto row = parts(s, i);
                if (named ? row.size() > table.fields.size()
                          : !home || !bare(s, i) || row.size() != table.fields.size())
                    continue;
                for (std::size_t k : places) {
                    if (k >= row.size()) continue;
                    if (const std::string said = tableLiterals(row[k]); !said.empty()) carry(source, i, said);
                }
            }
        }
    }

    // Whether the brace at `open` stands where a value without a type name goes: in a list, after
    // `=` or `return`.
    static bool bare(const std::string& s, std::size_t open) {
        std::size_t end = open;
        while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
        if (end == 0) return false;
        const char before = s[end - 1];
        if (before == '{' || before == ',' || before == '(' || before == '=') return true;
        return end >= 6 && s.compare(end - 6, 6, "return") == 0 && (end == 6 || !isWord(s[end - 7]));
    }

    // Whether the brace at `open` follows the name `type` itself (`PlayerGestureHUD{`,
    // `varnu::PlayerGestureHUD {`), not a longer name that ends in it.
    static bool namesType(const std::string& s, std::size_t open, const std::string& type) {
        std::size_t end = open;
        while (end > 0 && s[end - 1] == ' ') --end;
        if (end < type.size() || s.compare(end - type.size(), type.size(), type) != 0) return false;
        return end == type.size() || !isWord(s[end - type.size() - 1]);
    }

    void check(const Source& source, std::size_t open, const std::string& name) {
        std::set<int> indices;
        if (auto it = sinks_.find(name); it != sinks_.end()) indices = it->second;
        if (auto it = localSinks_.find(source.path.string() + "|" + name); it != localSinks_.end()) {
            indices.insert(it->second.begin(), it->second.end());
        }
        if (indices.empty()) return;
        const auto arguments = parts(source.text, open);
        for (int index : indices) {
            if (index < static_cast<int>(arguments.size())) carry(source, open, arguments[index]);
        }
    }

    struct Table {
        std::string type;
        std::vector<std::string> fields;
        const Source* home;
        bool shared;  // defined in a header
    };
    std::vector<Source> sources_;
    std::vector<Table> tables_;
    std::map<std::string, std::set<int>> sinks_;       // function or constructor -> symbol parameters
    std::map<std::string, std::set<int>> localSinks_;  // file|lambda -> symbol parameters
    std::set<std::string> fields_;                     // members and fields that hold symbols
    std::vector<Found> found_;
};

}  // namespace

TEST(SymbolNames, EverySymbolTheAppDrawsHasAnIcon) {
    const std::filesystem::path root = VARNU_SOURCE_DIR;
    SymbolScan scan({root / "VarnuIOS"});
    std::set<std::string> names;
    for (const auto& f : scan.found()) {
        names.insert(f.symbol);
        EXPECT_TRUE(platform::ui::hasSymbolIcon(f.symbol))
            << "\"" << f.symbol << "\" (" << f.where << ") has no icon in Platform/UI/web/symbols.json";
    }
    // The scan sees every way a name travels here: straight in, through helpers, lambdas and
    // constructors into members, and through tables of a struct, in its own file or another
    // ("timer": `PlayerGestureHUD{"timer", ...}`; "goforward": a choice of two names in one).
    for (const char* expected : {"gamecontroller", "photo.badge.exclamationmark", "chevron.left", "ticket", "key.fill",
                                 "person.crop.circle.fill", "house.fill", "play.fill", "timer", "goforward"}) {
        EXPECT_TRUE(names.count(expected)) << "the scan lost \"" << expected << "\"";
    }
    EXPECT_GT(names.size(), 40u);
}

TEST(SymbolNames, EveryTabHasItsIcon) {
    for (AppTab tab : allAppTabs) EXPECT_TRUE(platform::ui::hasSymbolIcon(symbol(tab))) << rawValue(tab);
}

}  // namespace symbol_names_tests
