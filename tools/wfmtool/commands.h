// The subcommands of wfmtool. Each file adds its own subcommand to the main
// command, with its options and the callback that runs it; the callback stores
// its exit status in the context's status.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/wfmtool/context.h"

namespace ostrel::wfmtool {

void addInfoCommand(CLI::App& app, ToolContext& context);
void addCheckCommand(CLI::App& app, ToolContext& context);
void addExportCommand(CLI::App& app, ToolContext& context);
void addPlotCommand(CLI::App& app, ToolContext& context);
void addSynthCommand(CLI::App& app, ToolContext& context);
void addMeasureCommand(CLI::App& app, ToolContext& context);
void addViewCommand(CLI::App& app, ToolContext& context);
void addSpectrumCommand(CLI::App& app, ToolContext& context);
void addDecodeCommand(CLI::App& app, ToolContext& context);

}  // namespace ostrel::wfmtool
