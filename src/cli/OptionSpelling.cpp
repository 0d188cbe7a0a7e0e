#include "cli/OptionSpelling.h"

#include <algorithm>

namespace Varnok {

namespace {

// Lower case, without '-' and '_': the form in which spellings of one name compare equal.
std::string Folded(std::string_view text) {
    std::string folded;
    for (char c : text) {
        if (c == '-' || c == '_') continue;
        folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return folded;
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when a becomes b by one edit: a character inserted, deleted or changed, or two neighbours swapped.
bool OneEditApart(std::string_view a, std::string_view b) {
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1) return false;
    size_t first = 0;
    while (first < a.size() && a[first] == b[first])
        ++first;
    if (first == a.size()) return a.size() != b.size(); // equal strings are no edit apart
    if (a.size() < b.size()) return a.substr(first) == b.substr(first + 1);
    if (a.substr(first + 1) == b.substr(first + 1)) return true;
    return first + 1 < a.size() && a[first] == b[first + 1] && a[first + 1] == b[first] &&
           a.substr(first + 2) == b.substr(first + 2);
}

} // namespace

std::string OptionSpelling::Suggestion(const std::string& typed, const std::vector<KnownOption>& known) {
    const size_t noDashes = std::min<size_t>(typed.find_first_not_of('-'), typed.size());
    if (noDashes == 0 || noDashes == typed.size()) return {};
    const std::string dashes(std::min<size_t>(noDashes, 2), '-');
    const std::string_view name = std::string_view(typed).substr(noDashes);

    // The longest known name that starts the text in any case, followed by '=' or a digit: a value run into
    // its option. The value is shown as typed.
    const KnownOption* joined = nullptr;
    for (const KnownOption& option : known)
        if (option.takesValue && name.size() > option.name.size() &&
            Lowered(name.substr(0, option.name.size())) == option.name &&
            (name[option.name.size()] == '=' || IsDigit(name[option.name.size()])) &&
            (joined == nullptr || option.name.size() > joined->name.size()))
            joined = &option;
    if (joined != nullptr) {
        std::string_view value = name.substr(joined->name.size());
        if (value.front() == '=') value.remove_prefix(1);
        if (!value.empty()) return dashes + std::string(joined->name) + " " + std::string(value);
    }

    std::vector<std::string_view> names;
    for (const KnownOption& option : known)
        names.push_back(option.name);
    const std::string word = LikelyWord(name, names);
    return word.empty() ? std::string() : dashes + word;
}

std::string OptionSpelling::LikelyWord(std::string_view typed, const std::vector<std::string_view>& known) {
    const std::string folded = Folded(typed);
    for (std::string_view name : known)
        if (Folded(name) == folded) return std::string(name);

    std::string_view near;
    for (std::string_view name : known) {
        const std::string knownFolded = Folded(name);
        if (knownFolded.size() < 3 || !OneEditApart(folded, knownFolded)) continue;
        if (!near.empty()) return {};
        near = name;
    }
    return std::string(near);
}

std::string OptionSpelling::DidYouMean(const std::string& typed, const std::vector<KnownOption>& known) {
    const std::string suggestion = Suggestion(typed, known);
    return suggestion.empty() ? std::string() : ": did you mean " + suggestion + "?";
}

} // namespace Varnok
