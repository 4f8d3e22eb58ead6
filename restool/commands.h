// restool's commands. Each command file adds its subcommands to the
// application with AddCommand; a command's run gives the process's exit code.
#pragma once
#include <CLI/CLI.hpp>
#include <functional>
#include <string>

// Exit codes of every command.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;  // a message on standard error says why
constexpr int kExitUsage = 2;   // the arguments do not fit the command

using CommandRun = std::function<int()>;

// Adds a subcommand whose run is called when it is the one named on the
// command line (after every option has been parsed).
CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description, CommandRun run);
// The run of a command that AddCommand added, or nullptr.
const CommandRun* FindRun(const CLI::App* command);

// Writes "restool: " and the message on standard error; gives kExitFailed.
int Fail(const std::string& message);

// Writes the text on standard output; kExitDone, or kExitFailed with a
// message when it cannot be written.
int Print(const std::string& text);

// The command files. main() calls each of these once.
void AddWritingCommands(CLI::App& app);  // add-icon, add-button, add-cursor, remove, compact
void AddReadingCommands(CLI::App& app);  // list, check, extract
void AddExportCommands(CLI::App& app);   // export, show, gallery
void AddBuildCommand(CLI::App& app);     // build
void AddUnpackCommand(CLI::App& app);    // unpack
