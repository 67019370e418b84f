#include "tamo/ToolOptions.h"

namespace tamo {

TToolArgument SplitToolArgument(std::string_view argument) {
    const std::size_t equals = argument.find('=');
    if (argument.substr(0, 2) != "--" || equals == std::string_view::npos || equals < 3)
        return {std::string(argument), std::nullopt};
    return {std::string(argument.substr(0, equals)), std::string(argument.substr(equals + 1))};
}

bool IsHelpArgument(std::string_view argument) {
    return argument == "--help" || argument == "-h" || argument == "/?";
}

bool IsVersionArgument(std::string_view argument) {
    return argument == "--version";
}

std::string VersionText(std::string_view tool, std::string_view version) {
    return std::string(tool) + " " + std::string(version) + " (TamoWatch)\n";
}

}  // namespace tamo
