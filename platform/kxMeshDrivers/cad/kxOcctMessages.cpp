/*
 * Sends the messages of Open CASCADE's default messenger to the process log. The messenger hands
 * each message to LogPrinter, which strips it, maps its gravity to a log level and writes one
 * line. The swap of printers happens once per process and changes the messenger shared by all
 * users of the library.
 */
#include "kxOcctMessages.h"

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <Message_PrinterOStream.hxx>
#include <TCollection_AsciiString.hxx>
#include <mutex>
#include <string>

#include "kxSystem/kxLogObject.h"

namespace kx {
namespace meshdrivers {

namespace {

kxLogType levelOf(Message_Gravity gravity) {
    switch (gravity) {
        case Message_Trace:
            return kxLogTrace;
        case Message_Info:
            return kxLogInfo;
        case Message_Warning:
        case Message_Alarm:
            return kxLogWarning;
        case Message_Fail:
            return kxLogCritical;
    }
    // Reached only by a gravity value outside the cases above.
    return kxLogWarning;
}

class LogPrinter : public Message_Printer {
public:
    // Message_Printer drops messages below its trace level, so the lowest level is needed to let
    // trace messages through.
    LogPrinter() { myTraceLevel = Message_Trace; }

protected:
    void send(const TCollection_AsciiString& text, const Message_Gravity gravity) const override {
        std::string line(text.ToCString(), static_cast<size_t>(text.Length()));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (line.empty()) {
            return;
        }
        const kxLogType level = levelOf(gravity);
        // The comparison relies on kxLogType being ordered by severity.
        kxLogObject(level, "cadkit", kxLog::msInstance, nullptr, level >= kxLogWarning) << line;
    }
};

}  // namespace

void routeKitMessagesToLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The console printers go; printers the process added itself stay.
        const Handle(Message_Messenger)& messenger = Message::DefaultMessenger();
        Message_SequenceOfPrinters& printers = messenger->ChangePrinters();
        // Runs from the back because Remove shifts the later entries down; positions start at 1.
        for (int i = printers.Length(); i >= 1; --i) {
            if (printers.Value(i)->IsKind(STANDARD_TYPE(Message_PrinterOStream))) printers.Remove(i);
        }
        messenger->AddPrinter(new LogPrinter());
    });
}

}  // namespace meshdrivers
}  // namespace kx
