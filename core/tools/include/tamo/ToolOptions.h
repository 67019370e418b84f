#pragma once
// The command-line conventions the tools share: an option's value as the next argument or after "="
// ("--format csv" and "--format=csv" alike), --help in its usual spellings, and --version.
#include <optional>
#include <string>
#include <string_view>

namespace tamo {

struct TToolArgument {
    std::string Name;                  // "--format"; the whole argument when it is no option
    std::optional<std::string> Value;  // after "=" in the same argument
};
// "--name=value" split at its first "="; any other argument as it is, with no value.
TToolArgument SplitToolArgument(std::string_view argument);

bool IsHelpArgument(std::string_view argument);  // --help, -h, /?
bool IsVersionArgument(std::string_view argument);

// "tamojournal 1.1.0 (TamoWatch)\n", for --version.
std::string VersionText(std::string_view tool, std::string_view version);

}  // namespace tamo
