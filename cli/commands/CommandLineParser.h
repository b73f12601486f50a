#pragma once
// tq::CommandLineParser: the command tree of the tool, dispatch of one command line, help, and the
// argument extraction routines the generated bindings call.
//
// Command groups register documentation by path ("cli/conf/init") and handlers by word list
// ({"cli", "conf", "init"}); parseCommandLine runs the handler whose words follow the program name
// (the longest match) with the whole argument vector and the context given at registration.
//
// Extraction routines check one argument text against its documented bounds and store the value;
// on refusal they write one CRITICAL line naming the argument (ArgumentName of its label) and the
// broken bound, never the refused text (arguments may be secrets).
//
// One parser per process, used on the main thread only. CommandLineHelp.cpp holds its help texts and
// the nearest-word suggestion.

#include <cstdint>
#include <string>
#include <vector>

#include "base/ProcessReturnCodes.h"
#include "base/kxCancelInterface.h"
#include "wendrel/HttpUrl.h"

namespace tq {

class CommandLineParser {
public:
    using Handler = ProcessReturnCodes (*)(const std::vector<std::string>& arguments, void* context);
    using CancellableHandler = ProcessReturnCodes (*)(const std::vector<std::string>& arguments,
                                                      void* context,
                                                      const kx::kxCancelInterfaceReadOnly& cancel);

    // Reads the process's own arguments.
    CommandLineParser();
    // Uses the given arguments (program name first) instead of the process's.
    explicit CommandLineParser(std::vector<std::string> arguments);
    ~CommandLineParser();
    CommandLineParser(const CommandLineParser&) = delete;
    CommandLineParser& operator=(const CommandLineParser&) = delete;

    // Records the documentation of one path; the texts are copied. Inner nodes have an empty usage
    // line and documentation. flag is kept for the interface and changes nothing.
    void registerUsage(const char* path, const char* usageLine, const char* optionDoc,
                       const char* description, bool flag);
    // Binds command words to a handler; the words are copied, the context is handed back unchanged.
    void registerCommandLine(const std::vector<std::string>& words, Handler handler, void* context);
    // As above; the handler also receives a cancel interface that turns true on SIGINT or SIGTERM
    // while it runs.
    void registerCommandLine(const std::vector<std::string>& words, CancellableHandler handler,
                             void* context);

    // Runs the matching handler and returns its result, unless "--help" or "-h" stands after its
    // words where the command's usage line expects a positional or a switch (never as a switch's
    // value: "-c --help" gives the value "--help"; an undeclared element counts as a switch without
    // value): then the command's documentation goes to standard output instead, and no argument is
    // read (PRC_Success; PRC_Failed when standard output cannot be written). Without a handler:
    // "--help" or "-h" in place of the command runs the help command, "--version" the version
    // command (the other arguments follow them); "--help" or "-h" after the words of an inner node
    // ("zelvorix --help") prints the documentation of every command under it on standard output.
    // Otherwise (no command, an unknown one, the path of an inner node) it logs why, suggests the
    // nearest command word, prints the matching command list on standard error and returns
    // PRC_InvalidArguments. When a handler answers PRC_InvalidArguments, the command's
    // documentation follows on standard error.
    ProcessReturnCodes parseCommandLine();

    // Prints helpText on standard output.
    void printHelp(bool withDescription, bool withOptions) const;
    // Every registered path in registration order: command lines with their usage line; with
    // withDescription the descriptions below them, with withOptions the option documentation.
    std::string helpText(bool withDescription, bool withOptions) const;
    // The documentation of one command path: usage, description and option documentation. Empty
    // for an unregistered path.
    std::string commandHelpText(const std::string& path) const;
    // The documentation of every command under an inner node ("zelvorix"), after the node's own.
    std::string nodeHelpText(const std::string& nodePath) const;
    // The command word under nodePath ("" for the top level) nearest to typed: one or two edits
    // away, or typed its beginning; empty when none or two are as near.
    std::string nearestWord(const std::string& nodePath, const std::string& typed) const;

    const std::vector<std::string>& getArguments() const { return mArguments; }

    // Text or enumerated text. Length bounds count UTF-8 characters; -1 is no bound. pattern (may
    // be null) must match the whole text; enumValues (null-terminated, may be null) lists the
    // allowed texts (exact comparison). The text must be valid UTF-8.
    static bool ExtractArgString(std::string& value, const std::string& text, int64_t minLength,
                                 int64_t maxLength, const char* pattern, const char* const* enumValues,
                                 const std::string& label);
    // A file-system path: the checks of ExtractArgString; the path is taken as given (UTF-8).
    static bool ExtractArgFileSystemPath(std::string& value, const std::string& text, int64_t minLength,
                                         int64_t maxLength, const char* pattern,
                                         const char* const* enumValues, const std::string& label);
    // An absolute http or https URL (percent-encoded UTF-8): the checks of ExtractArgString on the
    // text, then the URL must parse. value is replaced (its authenticators and policies dropped).
    static bool ExtractArgHttpUrl(kx::http::HttpUrl& value, const std::string& text, int64_t minLength,
                                  int64_t maxLength, const char* pattern, const char* const* enumValues,
                                  const std::string& label);
    // A decimal integer (optional sign, digits only) within [minimum, maximum].
    static bool ExtractArgInt(int64_t& value, const std::string& text, int64_t minimum, int64_t maximum,
                              const std::string& label);

    // The argument a label names, as the user sees it on the command line: `for arg "name" @3` is
    // "<name> (argument 3)", `arg "__worker_count"` is "--worker-count", `arg "name"` is "<name>";
    // any other text is kept.
    static std::string ArgumentName(const std::string& label);
    // Logs the CRITICAL line "Invalid value for <argument> : <reason>" and returns false.
    static bool RefuseArgument(const std::string& label, const std::string& reason);

    // While one lives, refusals on its thread name the argument by the switch spelling the user
    // typed ("-w") instead of by its label. The spelling must outlive the object.
    class TypedSwitch {
    public:
        explicit TypedSwitch(const std::string& spelling);
        ~TypedSwitch();
        TypedSwitch(const TypedSwitch&) = delete;
        TypedSwitch& operator=(const TypedSwitch&) = delete;

    private:
        const std::string* mPrevious;  // the one it hides, restored at its end
    };

private:
    struct Usage {
        std::string path;
        std::string usageLine;
        std::string optionDoc;
        std::string description;
    };
    struct CommandLine {
        std::vector<std::string> words;
        Handler handler = nullptr;
        CancellableHandler cancellableHandler = nullptr;
        void* context = nullptr;
    };

    const Usage* findUsage(const std::string& path) const;
    std::string programName() const;
    static std::vector<std::string> pathWords(const std::string& path);  // "cli/conf": {"cli", "conf"}
    const CommandLine* findCommandLine() const;       // the longest match of the arguments, or null
    bool asksForHelp(const CommandLine& line) const;  // "--help" or "-h" in an argument's place
    static ProcessReturnCodes run(const CommandLine& line, const std::vector<std::string>& arguments);
    ProcessReturnCodes answerWithoutCommand();
    std::vector<std::string> childWords(const std::string& nodePath) const;
    std::string nodeCommandList(const std::string& nodePath) const;  // usage lines, one a line
    // The help's lines of every path under nodePath ("": all), each with its documentation asked.
    void appendUsages(std::string& text, const std::string& nodePath, bool withDescription,
                      bool withOptions) const;
    bool isInnerNode(const std::string& path) const;  // documented without a handler

    std::vector<std::string> mArguments;     // program name first
    std::vector<Usage> mUsages;              // registration order
    std::vector<CommandLine> mCommandLines;  // registration order
};

// Writes text to standard output and flushes it; output that cannot be written is a failure, logged
// (PRC_Failed).
ProcessReturnCodes writeStandardOutput(const std::string& text);

}  // namespace tq
