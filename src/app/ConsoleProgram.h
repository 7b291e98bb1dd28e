#pragma once
// The console program: reads "syncconconfig.xml" beside the executable and
// "syncclientconfig.xml" in the home folder, sets up TLS and the data folder,
// builds the controller, logs in once while no account is stored, applies
// the selective-sync list and the offline folders, starts the workers and
// then idles. It talks to the user only through short lines on `out`.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/AppServices.h"

namespace Varmel {
namespace Sync {

class FSAppRunner;

struct ConsoleEnvironment
{
    // Where the program's lines go, one per message, each flushed.
    std::ostream* out = nullptr;
    // Asked every 50 ms from the start on; once it answers true the program
    // prints "Stopping Sync...", cuts the server requests under way, stops
    // the controller and ends (exit code 0), also in the middle of the start.
    // Empty: runs until the process ends.
    std::function<bool()> stopRequested;
    // Handed to the controller.
    AppServices services;
};

// What the console takes from "syncclientconfig.xml" before the controller
// exists. Missing locations are written back as "DEFAULT" (a missing file is
// created with them); a missing or mistyped key keeps its default. A file
// that cannot be parsed is never written.
struct ConsoleSettings
{
    std::string dataPath;      // "syncclientlocation", default <home>/QuellstorSyncData/client
    std::string syncPath;      // "syncfolderlocation", default <home>/Quellstor
    std::string logLevel;      // "loglevel", default "trace"
    std::string tlsLevel;      // "ssllevel", default "CLIENT_USE"
    std::string keyPassphrase; // "sslkeypassphrase", default the built-in one
    // Why a file that is there could not be read (the parse error with its
    // line and column); the file is then left untouched and the other
    // members keep their defaults.
    std::string unreadable;
    // One line per value that cannot be used (its default applies instead).
    std::vector<std::string> unusable;
};
ConsoleSettings readConsoleSettings(const std::string& configFile, const std::string& home);

// What the command line asks for, before anything is read or made: -1 when
// there are no arguments (run the program); otherwise the exit code, after
// "--help" printed the usage or "--version" the version (0 each), or one
// line on `err` refused anything else (2).
int answerArguments(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// Runs the program; 1 after any failure (one line says which, and a second
// one the cause where the first cannot), 0 when stopRequested ends it. A start
// that ends before it has stored an account removes the folders and
// the settings file it made.
int runConsole(ConsoleEnvironment& env);

} // namespace Sync
} // namespace Varmel
