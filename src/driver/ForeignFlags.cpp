#include "driver/ForeignFlags.h"

#include <string_view>

#include "driver/PlainText.h"

namespace Varnok {

namespace {

struct Habit {
    std::string_view flag; // lower case, one dash
    // true: flag is the whole option; false: it starts the option and what follows is its value run in
    // (-ci2), which must then be digits unless anyValue.
    bool whole;
    bool anyValue;
    // The hint, from the value run in (or the next argument for a whole flag; empty when none).
    std::string (*hint)(const std::string& value);
};

std::string MinimumCount(const std::string& value) {
    return "the minimum count here is -min " + (PlainText::AllDigits(value) ? value : std::string("N"));
}

const Habit habits[] = {
    {"-ci", false, false, MinimumCount},
    {"-l", true, false, MinimumCount},
    {"-lower-count", true, false, MinimumCount},
    {"-cs", false, true,
     [](const std::string&) { return std::string("counts here are 32-bit, with no cap to set"); }},
    {"-c", true, false,
     [](const std::string&) {
         return std::string(
             "canonical counting is the default here (-noncanonical counts each strand on its own)");
     }},
    {"-m", false, false,
     [](const std::string& value) {
         return "-m " + value + " is the minimum count here; memory is -mem " + value + "G";
     }},
    {"-o", true, false,
     [](const std::string& value) {
         const std::string name = value.empty() || value[0] == '-' ? std::string("OUTPUT") : value;
         return "the output base name is the first argument here (varnok " + name + " READS... -k K)";
     }},
    {"-output", true, false,
     [](const std::string& value) {
         const std::string name = value.empty() || value[0] == '-' ? std::string("OUTPUT") : value;
         return "the output base name is the first argument here (varnok " + name + " READS... -k K)";
     }},
    {"-fq", true, false,
     [](const std::string&) { return std::string("the read format is -f fq (or detected)"); }},
    {"-fa", true, false,
     [](const std::string&) { return std::string("the read format is -f fa (or detected)"); }},
};

} // namespace

std::string ForeignFlags::Hint(const std::vector<std::string>& args, size_t i) {
    const std::string& typed = args[i];
    // Two dashes are one, as for the options this counter knows.
    const std::string option =
        PlainText::Lowered(typed.size() > 2 && typed[1] == '-' && typed[2] != '-' ? typed.substr(1) : typed);
    const std::string next = i + 1 < args.size() ? args[i + 1] : std::string();
    for (const Habit& habit : habits) {
        if (habit.whole) {
            if (option == habit.flag) return ": " + habit.hint(next);
            continue;
        }
        if (!option.starts_with(habit.flag) || option.size() == habit.flag.size()) continue;
        std::string value = typed.substr(typed.size() - (option.size() - habit.flag.size()));
        if (value.size() > 1 && value.front() == '=') value.erase(0, 1); // -m=4 as -m4
        if (habit.anyValue || PlainText::AllDigits(value)) return ": " + habit.hint(value);
    }
    return {};
}

std::string ForeignFlags::SubCommandMessage(const std::string& first) {
    if (first != "count") return {};
    return "count: varnok has no sub-commands; the first argument is the output base name "
           "(varnok OUTPUT READS... -k K; ./count names an output called count)";
}

} // namespace Varnok
