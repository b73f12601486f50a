#pragma once
// Progress notifier that draws a bar of `width` characters on the standard error stream (only when it
// is a terminal), redrawn when the whole percentage changes. Cancellation: the optional flag, then
// the given cancel source.

#include <cstdio>

#include "kxSystem/kxProgressNotifier.h"

namespace kx {

class kxProgressNotifierConsoleView : public kxProgressNotifierBase {
public:
    // flag may be null; cancel must outlive the view.
    kxProgressNotifierConsoleView(const bool* flag, int width, const kxCancelInterfaceReadOnly& cancel);
    // cancel may be null (no parent); when given it must outlive the view.
    kxProgressNotifierConsoleView(const bool* flag, int width, const kxCancelInterfaceReadOnly* cancel);
    // Ends the bar's line when one was drawn.
    ~kxProgressNotifierConsoleView() override;

protected:
    void onProgressChanged(double progress) override;

private:
    int mWidth;
    int mLastPercent = -1;  // percentage drawn last, -1 before the first
    bool mTerminal;         // standard error is a terminal
};

}  // namespace kx
