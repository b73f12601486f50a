/*
 * Draws progress as a bar with a percentage on stderr, going back to the start of the line for
 * each redraw. Nothing is written unless stderr is a terminal, and a redraw needs a change in the
 * whole percent. The destructor ends the line once a bar was drawn.
 */
#include "kxSystem/kxProgressNotifierConsoleView.h"

#include <unistd.h>

#include <string>

namespace kx {

kxProgressNotifierConsoleView::kxProgressNotifierConsoleView(const bool* flag, int width,
                                                             const kxCancelInterfaceReadOnly& cancel)
    : kxProgressNotifierConsoleView(flag, width, &cancel) {}

kxProgressNotifierConsoleView::kxProgressNotifierConsoleView(const bool* flag, int width,
                                                             const kxCancelInterfaceReadOnly* cancel)
    : mWidth(width < 1 ? 1 : width), mTerminal(isatty(STDERR_FILENO) == 1) {
    setSharedCancelFlag(flag);
    setParentCancelInterface(cancel);
}

kxProgressNotifierConsoleView::~kxProgressNotifierConsoleView() {
    if (mTerminal && mLastPercent >= 0) {
        std::fputc('\n', stderr);
    }
}

void kxProgressNotifierConsoleView::onProgressChanged(double progress) {
    if (progress < 0.0) progress = 0.0;
    if (progress > 1.0) progress = 1.0;
    const int percent = static_cast<int>(progress * 100.0);
    if (!mTerminal || percent == mLastPercent) {
        return;
    }
    mLastPercent = percent;
    // With progress within 0 to 1 and mWidth at least 1, filled cannot exceed mWidth, so the
    // unsigned count of blanks below does not wrap.
    const int filled = static_cast<int>(progress * mWidth);
    std::string bar = "\r[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(mWidth - filled), ' ');
    bar += "] " + std::to_string(percent) + "%";
    std::fputs(bar.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace kx
